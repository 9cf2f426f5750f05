/*
 * Opens regular files for reading and serves them as shared byte sources. The file system object
 * only adds logging around OpenOsFile, which opens the descriptor and moves it into an OsFile.
 * From then on one mutex serialises close, read and seek, and each checks first that the
 * descriptor is still there.
 */
#include "audio/file_system.h"

#include <unistd.h>

#include <fmt/format.h>

#include "core/file_io.h"
#include "core/mutex.h"
#include "logger/logger.h"

namespace quenlark::audio {
namespace {

// For op "read" and name "a.ogg" the text is "read a.ogg: file already closed".
Error AlreadyClosed(std::string_view op, const std::string& name) {
  return Error(fmt::format("{} {}: file already closed", op, name));
}

class OsFile : public FileInterface {
 public:
  OsFile(UniqueFd fd, std::string name) : fd_(std::move(fd)), name_(std::move(name)) {}

  Status Close() override QUENLARK_EXCLUDES(mu_) {
    core::MutexLock lock(mu_);
    if (!fd_) return Fail(AlreadyClosed("close", name_));
    if (int err = fd_.Close(); err != 0) return Fail(OsError("close", name_, err));
    return {};
  }

  Result<std::size_t> Read(std::span<std::byte> buf) override QUENLARK_EXCLUDES(mu_) {
    // Held through the read itself, so a Close on another thread cannot release the descriptor
    // between the check and its use; that Close waits instead.
    core::MutexLock lock(mu_);
    if (!fd_) return Fail(AlreadyClosed("read", name_));
    // Here 0 does not mean the end of the file. A closed file has already failed above, even for
    // an empty buffer.
    if (buf.empty()) return std::size_t{0};
    return ReadFd(fd_.get(), buf.data(), buf.size(), name_);
  }

  Result<int64_t> Seek(int64_t offset, Whence whence) override QUENLARK_EXCLUDES(mu_) {
    core::MutexLock lock(mu_);
    if (!fd_) return Fail(AlreadyClosed("seek", name_));
    // Offsets are signed: -10 with End asks for ten bytes before the end.
    const int w = whence == Whence::Start ? SEEK_SET : whence == Whence::Current ? SEEK_CUR : SEEK_END;
    return SeekFd(fd_.get(), offset, w, name_);
  }

 private:
  core::Mutex mu_;
  UniqueFd fd_ QUENLARK_GUARDED_BY(mu_);
  const std::string name_;
};

}  // namespace

Result<FilePtr> OpenOsFile(const std::string& name) {
  auto fd = OpenRegularForReading(name, Folders::Refuse);
  if (!fd) return Fail(std::move(fd.error()));
  return std::make_shared<OsFile>(std::move(*fd), name);
}

Result<FilePtr> DefaultFileSystem::Open(const std::string& name) {
  logger::Debug("Opening file", "filename", name);
  auto file = OpenOsFile(name);
  if (!file) {
    logger::Error("Failed to open file", "filename", name, "error", file.error());
    // The caller gets the same error that was logged.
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
