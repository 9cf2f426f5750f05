#include "config/file_system.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <initializer_list>
#include <system_error>
#include <thread>

#include <fmt/format.h>

#include "logger/logger.h"

namespace quenlark::config {

namespace {

constexpr off_t kBackgroundReleaseSize = 256 * 1024;

void CloseInBackground(int fd) {
  try {
    std::thread([fd] { ::close(fd); }).detach();
  } catch (const std::system_error&) {
    ::close(fd);
  }
}

constexpr std::size_t kCopyChunk = 128 * 1024;

// Writes all of data, retrying short writes and interrupted calls.
bool WriteAll(int fd, const char* data, std::size_t n, int& err) {
  while (n > 0) {
    ssize_t w = ::write(fd, data, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      err = errno;
      return false;
    }
    data += w;
    n -= static_cast<std::size_t>(w);
  }
  return true;
}

int OpenRetry(const char* path, int flags, mode_t mode = 0) {
  int fd;
  do {
    fd = ::open(path, flags | O_CLOEXEC, mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

// mkdir -p with 0755; an existing folder is success, anything else in the way is ENOTDIR.
// On failure, failed names the path whose creation failed.
int MakeDirAll(const std::string& path, std::string& failed) {
  failed = path;
  struct stat st;
  if (::stat(path.c_str(), &st) == 0) {
    return S_ISDIR(st.st_mode) ? 0 : ENOTDIR;
  }
  // Parent first: strip trailing separators, then the last element.
  std::size_t i = path.size();
  while (i > 0 && path[i - 1] == '/') --i;
  std::size_t j = i;
  while (j > 0 && path[j - 1] != '/') --j;
  if (j > 1) {
    int perr = MakeDirAll(path.substr(0, j - 1), failed);
    if (perr != 0) return perr;
    failed = path;
  }
  if (::mkdir(path.c_str(), 0755) != 0) {
    int err = errno;
    // Lost a race with another creator, or "a/b/." style paths.
    if (::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return 0;
    return err;
  }
  return 0;
}

// A name for the temporary twin of target in the same folder.
std::string TempName(const std::string& target) {
  static std::atomic<uint64_t> counter{0};
  std::string dir = DirPath(target);
  std::size_t slash = target.find_last_of('/');
  std::string base = slash == std::string::npos ? target : target.substr(slash + 1);
  uint64_t n = counter.fetch_add(1, std::memory_order_relaxed);
  auto now = std::chrono::steady_clock::now().time_since_epoch().count();
  std::string name = fmt::format(".{}.tmp-{}-{:x}{:x}", base, ::getpid(), n,
                                 static_cast<uint64_t>(now) & 0xffffff);
  if (slash == std::string::npos) return name;
  return target.substr(0, slash + 1) + name;
}

class fileSystem final : public FileSystemInterface {
 public:
  Status CopyFileFromURI(const std::string& originalPath, const std::string& destPath) override;
  Status CreateDirectory(const std::string& dirPath) override;
  Status DeleteItem(const std::string& path, bool isDir) override;
  Result<std::string> FileContent(const std::string& filePath) override;
  bool FileExists(const std::string& filePath) override;
  Result<int64_t> GetFileSize(const std::string& filePath) override;
  std::pair<std::string, bool> GetParentPath(const std::string& currentPath,
                                             const std::string& rootPath) override;
  Result<std::vector<DirectoryItem>> ListDirectory(const std::string& dirPath) override;
  Result<std::unique_ptr<File>> OpenFile(const std::string& filePath) override;
  Status RenameItem(const std::string& oldPath, const std::string& newPath) override;
  Status WriteFile(const std::string& filePath, std::string_view content) override;
};

Result<std::string> fileSystem::FileContent(const std::string& filePath) {
  logger::Debug("Reading file content", "filePath", filePath);
  int fd = OpenRetry(filePath.c_str(), O_RDONLY);
  if (fd < 0) {
    Error err = OsError("open", filePath, errno);
    logger::Error("Failed to open file", "filePath", filePath, "error", err);
    return std::unexpected(err);
  }
  // Read straight into the result; the size is a hint only, the file may change meanwhile.
  std::string content;
  struct stat st;
  std::size_t chunk = 64 * 1024;
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) {
    chunk = static_cast<std::size_t>(st.st_size) + 1;
  }
  // Each step reads into fresh room at the end, so no byte is zero-filled first.
  int readErr = 0;
  bool atEnd = false;
  while (!atEnd && readErr == 0) {
    std::size_t used = content.size();
    content.resize_and_overwrite(used + std::max(chunk, used), [&](char* p, std::size_t n) {
      while (used < n) {
        ssize_t r = ::read(fd, p + used, n - used);
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) readErr = errno;
        if (r <= 0) {
          atEnd = true;
          break;
        }
        used += static_cast<std::size_t>(r);
      }
      return used;
    });
  }
  if (readErr != 0) {
    Error err = OsError("read", filePath, readErr);
    ::close(fd);
    logger::Error("Failed to read file content", "filePath", filePath, "error", err);
    return std::unexpected(err);
  }
  ::close(fd);
  logger::Debug("File content read successfully", "filePath", filePath, "contentLength",
                content.size());
  return content;
}

bool fileSystem::FileExists(const std::string& filePath) {
  struct stat st;
  bool exists = true;
  if (::stat(filePath.c_str(), &st) != 0 && errno == ENOENT) exists = false;
  logger::Debug("Checked file existence", "filePath", filePath, "exists", exists);
  return exists;
}

Status fileSystem::WriteFile(const std::string& filePath, std::string_view content) {
  logger::Debug("Writing file", "filePath", filePath, "contentLength", content.size());
  auto fail = [&](Error err) -> Status {
    logger::Error("Failed to write file", "filePath", filePath, "error", err);
    return std::unexpected(std::move(err));
  };

  // Written in place where a rename cannot stand in: through a dangling link (which creates its
  // target) and into something that is not a plain file (a device or a pipe).
  auto writeInPlace = [&]() -> Status {
    int fd = OpenRetry(filePath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0) return fail(OsError("open", filePath, errno));
    int err = 0;
    bool ok = WriteAll(fd, content.data(), content.size(), err);
    if (::close(fd) != 0 && ok) ok = false, err = errno;
    if (!ok) return fail(OsError("write", filePath, err));
    logger::Debug("File written successfully", "filePath", filePath);
    return {};
  };

  // Replace what a symbolic link points to, not the link itself.
  std::string target = filePath;
  struct stat lst;
  if (::lstat(filePath.c_str(), &lst) == 0 && S_ISLNK(lst.st_mode)) {
    char resolved[PATH_MAX];
    if (::realpath(filePath.c_str(), resolved) == nullptr) return writeInPlace();
    target = resolved;
  }

  struct stat old;
  bool existed = ::stat(target.c_str(), &old) == 0;
  if (existed && S_ISDIR(old.st_mode)) return fail(OsError("open", filePath, EISDIR));
  if (existed && !S_ISREG(old.st_mode)) return writeInPlace();

  std::string temp;
  int fd = -1;
  for (int attempt = 0; attempt < 16 && fd < 0; ++attempt) {
    temp = TempName(target);
    // 0644 here lets the umask apply to new files, as a plain create would.
    fd = OpenRetry(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
    if (fd < 0 && errno != EEXIST) break;
  }
  if (fd < 0) return fail(OsError("open", filePath, errno));

  auto abandon = [&](Error err) -> Status {
    ::close(fd);
    ::unlink(temp.c_str());
    return fail(std::move(err));
  };
  if (existed) {
    (void)::fchmod(fd, old.st_mode & 07777);
    // Keep the owner when someone else's file is rewritten (only possible with privileges).
    if (old.st_uid != ::geteuid() || old.st_gid != ::getegid()) {
      (void)::fchown(fd, old.st_uid, old.st_gid);
    }
  }
  int err = 0;
  if (!WriteAll(fd, content.data(), content.size(), err)) return abandon(OsError("write", filePath, err));
  if (::fsync(fd) != 0) return abandon(OsError("sync", filePath, errno));
  if (::close(fd) != 0) {
    err = errno;
    ::unlink(temp.c_str());
    return fail(OsError("write", filePath, err));
  }
  // Dropping a large file's cached pages is most of what replacing it costs. Holding the old
  // file open moves that work from the rename to a close on a short-lived thread.
  int replaced = -1;
  if (existed && old.st_size >= kBackgroundReleaseSize) {
    replaced = ::open(target.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  }
  if (::rename(temp.c_str(), target.c_str()) != 0) {
    err = errno;
    if (replaced >= 0) ::close(replaced);
    ::unlink(temp.c_str());
    return fail(OsError("rename", filePath, err));
  }
  if (replaced >= 0) CloseInBackground(replaced);
  logger::Debug("File written successfully", "filePath", filePath);
  return {};
}

Status fileSystem::CreateDirectory(const std::string& dirPath) {
  logger::Debug("Creating directory", "dirPath", dirPath);
  std::string failed;
  int err = MakeDirAll(dirPath, failed);
  if (err != 0) {
    Error e = OsError("mkdir", failed, err);
    logger::Error("Failed to create directory", "dirPath", dirPath, "error", e);
    return std::unexpected(e);
  }
  logger::Debug("Directory created successfully", "dirPath", dirPath);
  return {};
}

Result<std::unique_ptr<File>> fileSystem::OpenFile(const std::string& filePath) {
  logger::Debug("Opening file", "filePath", filePath);
  int fd = OpenRetry(filePath.c_str(), O_RDONLY);
  if (fd < 0) {
    Error err = OsError("open", filePath, errno);
    logger::Error("Failed to open file", "filePath", filePath, "error", err);
    return std::unexpected(err);
  }
  logger::Debug("File opened successfully", "filePath", filePath);
  return std::make_unique<File>(fd, filePath);
}

Result<int64_t> fileSystem::GetFileSize(const std::string& filePath) {
  logger::Debug("Getting file size", "filePath", filePath);
  int fd = OpenRetry(filePath.c_str(), O_RDONLY);
  if (fd < 0) {
    Error err = OsError("open", filePath, errno);
    logger::Error("Failed to open file for size", "filePath", filePath, "error", err);
    return std::unexpected(err);
  }
  struct stat st;
  if (::fstat(fd, &st) != 0) {
    Error err = OsError("stat", filePath, errno);
    ::close(fd);
    logger::Error("Failed to stat file", "filePath", filePath, "error", err);
    return std::unexpected(err);
  }
  ::close(fd);
  int64_t size = static_cast<int64_t>(st.st_size);
  logger::Debug("File size retrieved", "filePath", filePath, "size", size);
  return size;
}

Result<std::vector<DirectoryItem>> fileSystem::ListDirectory(const std::string& dirPath) {
  logger::Debug("Listing directory", "dirPath", dirPath);
  DIR* dir = ::opendir(dirPath.c_str());
  if (dir == nullptr) {
    Error err = OsError("open", dirPath, errno);
    logger::Error("Failed to read directory", "dirPath", dirPath, "error", err);
    return std::unexpected(err);
  }
  std::vector<DirectoryItem> items;
  for (;;) {
    errno = 0;
    dirent* ent = ::readdir(dir);
    if (ent == nullptr) {
      if (errno != 0) {
        Error err = OsError("readdirent", dirPath, errno);
        ::closedir(dir);
        logger::Error("Failed to read directory", "dirPath", dirPath, "error", err);
        return std::unexpected(err);
      }
      break;
    }
    std::string_view name(ent->d_name);
    if (name == "." || name == "..") continue;
    bool isDir = false;
    if (ent->d_type == DT_DIR) {
      isDir = true;
    } else if (ent->d_type == DT_UNKNOWN) {
      struct stat st;
      std::string full = dirPath + "/" + std::string(name);
      isDir = ::lstat(full.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
    }
    items.push_back(DirectoryItem{std::string(name), isDir});
  }
  ::closedir(dir);
  std::sort(items.begin(), items.end(),
            [](const DirectoryItem& a, const DirectoryItem& b) { return a.Name < b.Name; });
  logger::Debug("Directory listed successfully", "dirPath", dirPath, "itemsCount", items.size());
  return items;
}

Status fileSystem::DeleteItem(const std::string& path, bool isDir) {
  logger::Debug("Deleting item", "path", path, "isDir", isDir);
  Error err;
  bool failed = false;
  if (isDir) {
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
    if (ec) {
      failed = true;
      err = OsError("unlinkat", path, ec.value());
    }
  } else if (::unlink(path.c_str()) != 0) {
    int unlinkErr = errno;
    if (::rmdir(path.c_str()) != 0) {
      int rmdirErr = errno;
      failed = true;
      // rmdir of a non-folder says ENOTDIR, so then unlink's reason is the real one.
      err = OsError("remove", path, rmdirErr == ENOTDIR ? unlinkErr : rmdirErr);
    }
  }
  if (failed) {
    logger::Error("Failed to delete item", "path", path, "isDir", isDir, "error", err);
    return std::unexpected(err);
  }
  logger::Debug("Item deleted successfully", "path", path, "isDir", isDir);
  return {};
}

Status fileSystem::RenameItem(const std::string& oldPath, const std::string& newPath) {
  logger::Debug("Renaming item", "oldPath", oldPath, "newPath", newPath);
  int err = 0;
  struct stat nst;
  if (::lstat(newPath.c_str(), &nst) == 0 && S_ISDIR(nst.st_mode)) {
    // rename(2) would replace an empty folder; a folder at the target is refused instead,
    // unless it is the very entry being renamed.
    struct stat ost;
    if (!(::lstat(oldPath.c_str(), &ost) == 0 && ost.st_dev == nst.st_dev && ost.st_ino == nst.st_ino)) {
      err = EEXIST;
    }
  }
  if (err == 0 && ::rename(oldPath.c_str(), newPath.c_str()) != 0) err = errno;
  if (err != 0) {
    Error e = OsError("rename", oldPath + " " + newPath, err);
    logger::Error("Failed to rename item", "oldPath", oldPath, "newPath", newPath, "error", e);
    return std::unexpected(e);
  }
  logger::Debug("Item renamed successfully", "oldPath", oldPath, "newPath", newPath);
  return {};
}

Status fileSystem::CopyFileFromURI(const std::string& originalPath, const std::string& destPath) {
  logger::Debug("Copying file", "originalPath", originalPath, "destPath", destPath);
  int src = OpenRetry(originalPath.c_str(), O_RDONLY);
  if (src < 0) {
    Error err = OsError("open", originalPath, errno);
    logger::Error("Failed to open source file", "originalPath", originalPath, "error", err);
    return std::unexpected(err);
  }
  std::string destDir = DirPath(destPath);
  logger::Debug("Creating destination directory", "destDir", destDir);
  std::string failed;
  if (int e = MakeDirAll(destDir, failed); e != 0) {
    Error err = OsError("mkdir", failed, e);
    logger::Error("Failed to create destination directory", "destDir", destDir, "error", err);
    ::close(src);
    return std::unexpected(err);
  }
  // Truncating the destination would destroy a source that is the same file.
  struct stat sst, dst;
  if (::fstat(src, &sst) == 0 && ::stat(destPath.c_str(), &dst) == 0 && sst.st_dev == dst.st_dev &&
      sst.st_ino == dst.st_ino) {
    logger::Debug("File copied successfully", "originalPath", originalPath, "destPath", destPath);
    ::close(src);
    return {};
  }
  int dest = OpenRetry(destPath.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0666);
  if (dest < 0) {
    Error err = OsError("open", destPath, errno);
    logger::Error("Failed to create destination file", "destPath", destPath, "error", err);
    ::close(src);
    return std::unexpected(err);
  }
  std::unique_ptr<char[]> buf(new char[kCopyChunk]);
  for (;;) {
    ssize_t r = ::read(src, buf.get(), kCopyChunk);
    if (r < 0 && errno == EINTR) continue;
    Error err;
    bool failed = false;
    if (r < 0) {
      err = OsError("read", originalPath, errno);
      failed = true;
    } else if (r == 0) {
      break;
    } else if (int we = 0; !WriteAll(dest, buf.get(), static_cast<std::size_t>(r), we)) {
      err = OsError("write", destPath, we);
      failed = true;
    }
    if (failed) {
      logger::Error("Failed to copy file", "originalPath", originalPath, "destPath", destPath,
                    "error", err);
      ::close(dest);
      ::close(src);
      return std::unexpected(err);
    }
  }
  logger::Debug("File copied successfully", "originalPath", originalPath, "destPath", destPath);
  ::close(dest);
  ::close(src);
  return {};
}

std::pair<std::string, bool> fileSystem::GetParentPath(const std::string& currentPath,
                                                       const std::string& rootPath) {
  if (currentPath == rootPath) return {"", false};
  std::string parent = DirPath(currentPath);
  std::string absParent = AbsPath(parent);
  std::string absRoot = AbsPath(rootPath);
  if (absParent.starts_with(absRoot)) return {parent, true};
  return {"", false};
}

}  // namespace

File::~File() {
  if (fd_ >= 0) ::close(fd_);
}

Result<std::size_t> File::Read(void* buf, std::size_t n) {
  if (fd_ < 0) return std::unexpected(OsError("read", name_, EBADF));
  for (;;) {
    ssize_t r = ::read(fd_, buf, n);
    if (r >= 0) return static_cast<std::size_t>(r);
    if (errno != EINTR) return std::unexpected(OsError("read", name_, errno));
  }
}

Result<int64_t> File::Seek(int64_t offset, int whence) {
  if (fd_ < 0) return std::unexpected(OsError("seek", name_, EBADF));
  off_t pos = ::lseek(fd_, static_cast<off_t>(offset), whence);
  if (pos < 0) return std::unexpected(OsError("seek", name_, errno));
  return static_cast<int64_t>(pos);
}

Result<int64_t> File::Size() const {
  struct stat st;
  if (fd_ < 0) return std::unexpected(OsError("stat", name_, EBADF));
  if (::fstat(fd_, &st) != 0) return std::unexpected(OsError("stat", name_, errno));
  return static_cast<int64_t>(st.st_size);
}

Status File::Close() {
  if (fd_ < 0) return std::unexpected(OsError("close", name_, EBADF));
  int fd = fd_;
  fd_ = -1;
  if (::close(fd) != 0) return std::unexpected(OsError("close", name_, errno));
  return {};
}

std::unique_ptr<FileSystemInterface> NewFileSystem() {
  logger::Debug("FileSystem initialized");
  return std::make_unique<fileSystem>();
}

std::unique_ptr<FileSystemInterface> newFileSystem() {
  logger::Debug("FileSystem initialized");
  return std::make_unique<fileSystem>();
}

std::string CleanPath(std::string_view path) {
  if (path.empty()) return ".";
  const bool rooted = path[0] == '/';
  std::string out;
  out.reserve(path.size());
  if (rooted) out.push_back('/');
  // Length of out that ".." may not cross (after the root, or after leading ".." elements).
  std::size_t dotdot = out.size();
  std::size_t i = rooted ? 1 : 0;
  const std::size_t n = path.size();
  while (i < n) {
    if (path[i] == '/') {
      ++i;
    } else if (path[i] == '.' && (i + 1 == n || path[i + 1] == '/')) {
      ++i;
    } else if (path[i] == '.' && path[i + 1] == '.' && (i + 2 == n || path[i + 2] == '/')) {
      i += 2;
      if (out.size() > dotdot) {
        std::size_t w = out.size() - 1;
        while (w > dotdot && out[w] != '/') --w;
        out.resize(w);
      } else if (!rooted) {
        if (!out.empty()) out.push_back('/');
        out += "..";
        dotdot = out.size();
      }
    } else {
      if ((rooted && out.size() != 1) || (!rooted && !out.empty())) out.push_back('/');
      while (i < n && path[i] != '/') out.push_back(path[i++]);
    }
  }
  if (out.empty()) return ".";
  return out;
}

std::string DirPath(std::string_view path) {
  std::size_t slash = path.find_last_of('/');
  std::string_view dir = slash == std::string_view::npos ? std::string_view() : path.substr(0, slash + 1);
  return CleanPath(dir);
}

std::string JoinPath(std::initializer_list<std::string_view> elements) {
  std::string joined;
  for (std::string_view e : elements) {
    if (e.empty()) continue;
    if (!joined.empty()) joined.push_back('/');
    joined += e;
  }
  if (joined.empty()) return "";
  return CleanPath(joined);
}

std::string AbsPath(std::string_view path) {
  if (!path.empty() && path[0] == '/') return CleanPath(path);
  char buf[PATH_MAX];
  if (::getcwd(buf, sizeof buf) == nullptr) return CleanPath(path);
  return JoinPath({buf, path});
}

}  // namespace quenlark::config
