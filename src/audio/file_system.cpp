#include "audio/file_system.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>

#include <fmt/format.h>

#include "logger/logger.h"

namespace quenlark::audio {
namespace {

Error AlreadyClosed(std::string_view op, const std::string& name) {
  return Error(fmt::format("{} {}: file already closed", op, name));
}

class OsFile : public FileInterface {
 public:
  OsFile(int fd, std::string name) : fd_(fd), name_(std::move(name)) {}
  ~OsFile() override {
    if (fd_ >= 0) ::close(fd_);
  }

  Status Close() override {
    std::lock_guard lock(mu_);
    if (fd_ < 0) return Fail(AlreadyClosed("close", name_));
    const int fd = fd_;
    fd_ = -1;
    // The descriptor is released even when close reports an error, so it is never retried.
    if (::close(fd) != 0) return Fail(OsError("close", name_, errno));
    return {};
  }

  Result<std::size_t> Read(std::span<std::byte> buf) override {
    std::lock_guard lock(mu_);
    if (fd_ < 0) return Fail(AlreadyClosed("read", name_));
    if (buf.empty()) return std::size_t{0};
    for (;;) {
      const ssize_t n = ::read(fd_, buf.data(), buf.size());
      if (n >= 0) return static_cast<std::size_t>(n);
      if (errno != EINTR) return Fail(OsError("read", name_, errno));
    }
  }

  Result<int64_t> Seek(int64_t offset, Whence whence) override {
    std::lock_guard lock(mu_);
    if (fd_ < 0) return Fail(AlreadyClosed("seek", name_));
    const int w = whence == Whence::Start ? SEEK_SET : whence == Whence::Current ? SEEK_CUR : SEEK_END;
    const off_t pos = ::lseek(fd_, static_cast<off_t>(offset), w);
    if (pos < 0) return Fail(OsError("seek", name_, errno));
    return static_cast<int64_t>(pos);
  }

 private:
  std::mutex mu_;
  int fd_;
  std::string name_;
};

}  // namespace

Result<FilePtr> OpenOsFile(const std::string& name) {
  int fd;
  // Non-blocking, so a FIFO or device named like a sound file cannot stall the open.
  do {
    fd = ::open(name.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return Fail(OsError("open", name, errno));
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    const int err = errno;
    ::close(fd);
    return Fail(OsError("stat", name, err));
  }
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    return Fail(fmt::format("{} is not a regular file", name));
  }
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
    const int err = errno;
    ::close(fd);
    return Fail(OsError("open", name, err));
  }
  return std::make_shared<OsFile>(fd, name);
}

Result<FilePtr> DefaultFileSystem::Open(const std::string& name) {
  logger::Debug("Opening file", "filename", name);
  auto file = OpenOsFile(name);
  if (!file) {
    logger::Error("Failed to open file", "filename", name, "error", file.error());
    return file;
  }
  logger::Debug("File opened successfully", "filename", name);
  return file;
}

std::shared_ptr<FileSystemInterface> NewDefaultFileSystem() {
  logger::Debug("DefaultFileSystem initialized");
  return std::make_shared<DefaultFileSystem>();
}

}  // namespace quenlark::audio
