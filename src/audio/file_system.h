#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "core/error.h"

namespace quenlark::audio {

// Where a Seek offset counts from.
enum class Whence { Start, Current, End };

// An open file as a byte source. Shared-owned: the decoder's stream takes it over while the
// caller may still hold it, and a second Close is harmless (it only reports that the file is
// already closed).
class FileInterface {
 public:
  virtual ~FileInterface() = default;
  virtual Status Close() = 0;
  // Reads up to buf.size() bytes; 0 with a non-empty buf means the end of the file.
  virtual Result<std::size_t> Read(std::span<std::byte> buf) = 0;
  // Moves the read offset and returns the new offset from the start.
  virtual Result<int64_t> Seek(int64_t offset, Whence whence) = 0;
};

using FilePtr = std::shared_ptr<FileInterface>;

// The engine's file opener.
class FileSystemInterface {
 public:
  virtual ~FileSystemInterface() = default;
  // Opens name for reading only; the operating system's error is returned unchanged.
  // Anything but a regular file is refused with "<name> is not a regular file".
  virtual Result<FilePtr> Open(const std::string& name) = 0;
};

class DefaultFileSystem : public FileSystemInterface {
 public:
  Result<FilePtr> Open(const std::string& name) override;
};

std::shared_ptr<FileSystemInterface> NewDefaultFileSystem();

// A regular operating-system file opened for reading, as FileInterface.
Result<FilePtr> OpenOsFile(const std::string& name);

}  // namespace quenlark::audio
