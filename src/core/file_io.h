#pragma once

// Read-side file primitives shared by the configuration's and the audio engine's file types.
// Errors read "<op> <path>: <system text>", as the callers report them unchanged.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/error.h"
#include "core/unique_fd.h"

namespace quenlark {

enum class Folders { Refuse, Open };

// Opens path for reading only, without waiting for a writer of a pipe or a device. Anything but
// a regular file (or a folder, with Folders::Open) is refused with "<path> is not a regular file".
Result<UniqueFd> OpenRegularForReading(const std::string& path, Folders folders);

// Up to n bytes (0 at the end), retried when interrupted.
Result<std::size_t> ReadFd(int fd, void* buf, std::size_t n, std::string_view name);
// whence is SEEK_SET, SEEK_CUR or SEEK_END; returns the new offset.
Result<int64_t> SeekFd(int fd, int64_t offset, int whence, std::string_view name);
Result<int64_t> FdSize(int fd, std::string_view name);
// Everything from the current offset to the end, bytes unchanged.
Result<std::string> ReadToEnd(int fd, std::string_view name);

}  // namespace quenlark
