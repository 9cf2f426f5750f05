#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/error.h"

namespace quenlark::config {

// One entry of a folder listing.
struct DirectoryItem {
  std::string Name;    // the entry's own name, without its folder
  bool IsDir = false;  // a symbolic link is never a folder here
};

// A file opened for reading by OpenFile. The holder owns it; it is closed by Close or on
// destruction, whichever comes first.
class File {
 public:
  File(int fd, std::string name) : fd_(fd), name_(std::move(name)) {}
  ~File();
  File(const File&) = delete;
  File& operator=(const File&) = delete;

  const std::string& Name() const { return name_; }
  // The descriptor, or -1 once closed (for libraries that read from a descriptor).
  int Fd() const { return fd_; }
  // Up to n bytes; 0 at the end of the file.
  Result<std::size_t> Read(void* buf, std::size_t n);
  // whence is SEEK_SET, SEEK_CUR or SEEK_END; returns the new offset.
  Result<int64_t> Seek(int64_t offset, int whence);
  Result<int64_t> Size() const;
  Status Close();

 private:
  int fd_;
  std::string name_;
};

// The program's file operations over the operating system. Every operation logs its call and
// its outcome and returns the operating system's error unchanged ("open <path>: <reason>").
class FileSystemInterface {
 public:
  virtual ~FileSystemInterface() = default;

  // Copies originalPath's bytes into destPath in one streaming pass, creating destPath's folder
  // chain first. A new destination gets 0666 (before the umask), an existing one is emptied and
  // keeps its permission. Source and destination being the same file is a success that copies
  // nothing.
  virtual Status CopyFileFromURI(const std::string& originalPath, const std::string& destPath) = 0;
  // Creates the folder and its missing parents (0755); an existing folder is success.
  virtual Status CreateDirectory(const std::string& dirPath) = 0;
  // isDir: removes the path and everything below it (a missing path is success); otherwise
  // removes one file or empty folder (a missing path is an error).
  virtual Status DeleteItem(const std::string& path, bool isDir) = 0;
  // The whole content, bytes unchanged.
  virtual Result<std::string> FileContent(const std::string& filePath) = 0;
  // False only when nothing exists at the path; a failing query for any other reason is true.
  virtual bool FileExists(const std::string& filePath) = 0;
  virtual Result<int64_t> GetFileSize(const std::string& filePath) = 0;
  // The parent of currentPath and true while it stays under rootPath (a plain text-prefix test of
  // the absolute forms); otherwise an empty path and false.
  virtual std::pair<std::string, bool> GetParentPath(const std::string& currentPath,
                                                     const std::string& rootPath) = 0;
  // Every entry, hidden ones included, sorted by name in byte order.
  virtual Result<std::vector<DirectoryItem>> ListDirectory(const std::string& dirPath) = 0;
  // Opened for reading only.
  virtual Result<std::unique_ptr<File>> OpenFile(const std::string& filePath) = 0;
  // An existing file at newPath is replaced; an existing folder there is an error.
  virtual Status RenameItem(const std::string& oldPath, const std::string& newPath) = 0;
  // Replaces the whole file with content. The new text is written to a temporary file in the same
  // folder, flushed and renamed over the target, so a failure leaves the old file whole. A new
  // file gets 0644 (before the umask); an existing one keeps its permission. No folder is made.
  virtual Status WriteFile(const std::string& filePath, std::string_view content) = 0;
};

// The operating-system file operations (logs "FileSystem initialized").
std::unique_ptr<FileSystemInterface> NewFileSystem();
// The same, for the configuration service's own use.
std::unique_ptr<FileSystemInterface> newFileSystem();

// Lexical path helpers with the usual slash-separated rules.
// CleanPath: shortest equivalent path ("a//b/./c/.." -> "a/b", "" -> ".").
std::string CleanPath(std::string_view path);
// DirPath: everything but the last element, cleaned ("/a/b/c" -> "/a/b", "a" -> ".").
std::string DirPath(std::string_view path);
// JoinPath: the elements joined with "/" and cleaned; empty elements are skipped.
std::string JoinPath(std::initializer_list<std::string_view> elements);
// AbsPath: path made absolute against the working directory, cleaned.
std::string AbsPath(std::string_view path);

}  // namespace quenlark::config
