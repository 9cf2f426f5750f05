#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/error.h"
#include "core/unique_fd.h"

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
  File(UniqueFd fd, std::string name) : fd_(std::move(fd)), name_(std::move(name)) {}

  const std::string& Name() const { return name_; }
  // The descriptor, or -1 once closed (for libraries that read from a descriptor).
  int Fd() const { return fd_.get(); }
  // Up to n bytes; 0 at the end of the file.
  Result<std::size_t> Read(void* buf, std::size_t n);
  // whence is SEEK_SET, SEEK_CUR or SEEK_END; returns the new offset.
  Result<int64_t> Seek(int64_t offset, int whence);
  Result<int64_t> Size() const;
  Status Close();

 private:
  UniqueFd fd_;
  std::string name_;
};

// The program's file operations over the operating system. Every operation logs its call and
// its outcome and returns the operating system's error unchanged ("open <path>: <reason>").
class FileSystemInterface {
 public:
  virtual ~FileSystemInterface() = default;

  // Copies originalPath's bytes into destPath in one streaming pass, creating destPath's folder
  // chain first. The bytes go to a temporary file beside destPath that is flushed and renamed
  // over it, so a failed copy leaves destPath as it was, and a link at destPath is replaced, not
  // followed. A new destination gets 0666 (before the umask); an existing one keeps its
  // permission and owner, and one that is not writable is refused. Source and destination being
  // the same file is a success that copies nothing. The source must be a regular file.
  virtual Status CopyFileFromURI(const std::string& originalPath, const std::string& destPath) = 0;
  // The same copy, for uploads into a shared folder: it never replaces anything. When destPath
  // already holds a different file (or a link, or anything but a regular file), the copy is
  // stored under the first free name "<stem>-<n><extension>" beside it (sounds/a.mp3 becomes
  // sounds/a-2.mp3). When destPath is the source itself or already holds the same bytes, it is
  // used as it is. Returns the path that now holds the bytes: destPath or the free name, with
  // destPath's folder text unchanged, so only the last element can differ. On failure (the
  // source unreadable or not a regular file, no room on the disk, ...) nothing is created or
  // changed and the error is returned.
  //
  // For the upload field: copy first, then store the path under the returned file name, e.g.
  //   auto used = fs.CopyFileToFreeName(picked, JoinPath({base, "sounds", <name of picked>}));
  //   if (!used) { show used.error(); keep the old path; }
  //   else store JoinPath({"sounds", <last element of *used>});
  virtual Result<std::string> CopyFileToFreeName(const std::string& originalPath,
                                                 const std::string& destPath) = 0;
  // Creates the folder and its missing parents (0755); an existing folder is success.
  virtual Status CreateDirectory(const std::string& dirPath) = 0;
  // isDir: removes the path and everything below it (a missing path is success); otherwise
  // removes one file or empty folder (a missing path is an error).
  virtual Status DeleteItem(const std::string& path, bool isDir) = 0;
  // The whole content, bytes unchanged. Regular files only, as OpenFile.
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
  // Opened for reading only. A pipe, a device or a socket is refused with "<path> is not a
  // regular file", without waiting for a writer; a folder opens, and reading it fails.
  virtual Result<std::unique_ptr<File>> OpenFile(const std::string& filePath) = 0;
  // An existing file at newPath is replaced; an existing folder there is an error.
  virtual Status RenameItem(const std::string& oldPath, const std::string& newPath) = 0;
  // Replaces the whole file with content. The new text is written to a temporary file in the same
  // folder, flushed and renamed over the target, and the folder is synced, so a failure leaves
  // the old file whole and a power cut does not undo the rename. A new file gets 0644 (before
  // the umask); an existing one keeps its permission, owner and group.
  // An existing file that is not writable is refused ("open <path>: permission denied"); for
  // root that is a file without any write bit. Where a rename would not keep the file what it
  // is (other hard links to it, a folder that cannot be written, an owner or a mode that cannot
  // be given to a new file) it is rewritten in place instead, which is logged. An in-place save
  // first keeps a whole, synced copy of the old text (beside the file when its folder is
  // writable, else in StateDir), with the new text beside it, and reserves the room the new
  // text needs, so a full disk or a file system
  // that cannot reserve refuses the save before the first byte changes (a copy that cannot be
  // made whole is not kept: "keep a copy of <path> in <folder>: <reason>"). A failure after that
  // puts the old text back where it can and keeps the copy, whose path the error and the log
  // name ("write <path>: <reason> (the previous text is kept in <copy>)"); a kill leaves the
  // copy too, for RepairInterruptedSave. The copy is removed once the new text is whole and
  // synced. Leftovers of writers that are gone are settled first, as RemoveStaleTempFiles does.
  // No folder is made. Two in-place saves of one file must not overlap: callers that may meet
  // another writer hold its ConfigLock.
  virtual Status WriteFile(const std::string& filePath, std::string_view content) = 0;
};

// A temporary file beside a target, for replacing the target whole. It is named
// ".<target name>.tmp-<pid>-<random>" and holds an exclusive flock while open, so that
// RemoveStaleTempFiles can tell a dead writer's leftover from a file still being written.
class TempFile {
 public:
  // Creates the file with mode (before the umask), open for writing.
  static Result<std::unique_ptr<TempFile>> Create(const std::string& target, unsigned mode);
  // The same with another name: "<pathPrefix><pid>-<random><suffix>", pathPrefix being a
  // folder and the start of a file name.
  static Result<std::unique_ptr<TempFile>> CreateNamed(const std::string& pathPrefix, std::string_view suffix,
                                                       unsigned mode);
  // The same at exactly path (EEXIST when something is there).
  static Result<std::unique_ptr<TempFile>> CreateAt(const std::string& path, unsigned mode);
  ~TempFile();  // removes the file unless it was committed
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;

  int Fd() const { return fd_.get(); }
  const std::string& Path() const { return path_; }
  // Flushes the file to disk and renames it over target (the lock is held until then), then
  // syncs the folder (a folder that cannot be synced is a Warn record: the file is in place).
  // Fails with the OsError of the "sync" or the "rename".
  Status Commit(const std::string& target);
  // The same, but fails with EEXIST rather than replace anything at target.
  Status CommitNew(const std::string& target);
  // Closes the file and leaves it where it is, for a file that must outlive a failed writer.
  void Keep() { Release(); }

 private:
  TempFile(UniqueFd fd, std::string path, std::string name)
      : fd_(std::move(fd)), path_(std::move(path)), name_(std::move(name)) {}
  void Release();

  UniqueFd fd_;
  std::string path_;
  std::string name_;  // the registered name
};

// Removes the temporary files TempFile left beside target when their writer died before it
// could rename or remove them: those whose lock is free (a writer holds it while it writes,
// whatever process now has the number in the name), and of this process those that none of its
// writers holds. A file being written is never touched.
// The copies of the old text that in-place saves of target keep are settled the same way, but
// one is removed only when it is worthless: unfinished (the save had not begun to overwrite),
// or target holds the copy's text or the whole text that save was writing. Any other copy may
// be the only whole version of the file: it stays, and a Warn record names it, at every call.
// Beside each copy, under its name and ".next", lies the text its save was writing; it goes
// with the copy.
void RemoveStaleTempFiles(const std::string& target);

// What a load does first, holding the exclusive ConfigLock: the leftovers of target's writers
// that are gone are settled as RemoveStaleTempFiles does, except a copy whose save was cut
// short while overwriting target, which target shows: each of its bytes is the old text's or
// the new one's at its place. Such a target is torn, so it gets the copy's text back, in place
// (its links stay), and the copy goes ("Restored the file from the copy of an interrupted
// save"). A target changed in any other way since (by hand, say) is kept as it is, and so is
// the copy, named in a Warn record. Returns the first copy that stays beside target, for an
// error of the load that follows to name (NamingKeptCopy). A restore that fails keeps the copy
// and is returned ("restore <file> from <copy>: <reason>").
Result<std::optional<std::string>> RepairInterruptedSave(const std::string& target);
// The same judgement for reads that must write nothing: nothing is changed or removed. A torn
// target gets a Warn record naming its copy. Returns the first copy left beside target.
std::optional<std::string> ReportInterruptedSave(const std::string& target);
// err, and after it "(a copy of the previous text is kept in <copy>)" where there is a copy.
Error NamingKeptCopy(Error err, const std::optional<std::string>& copy);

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

// Makes dir and its missing parents (0755) without a record: 0, or the reason, with failed
// naming the folder that could not be made.
int MakeFolders(const std::string& dir, std::string& failed);

}  // namespace quenlark::config
