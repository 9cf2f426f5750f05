#pragma once

// What the fault guard needs from the logger core. Not for other layers.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace quenlark::logger::internal {

// Where the guard's record goes, readable from a signal handler: the error logger's outputs
// when there is one, else the main logger's. Published once, after the loggers are built.
struct GuardTarget {
  bool json = false;
  int fds[2] = {-1, -1};
  int count = 0;
};
extern std::atomic<const GuardTarget*> g_guardTarget;

// The local zone offset seen by the latest record, for signal-safe time stamps.
extern std::atomic<int32_t> g_lastOffset;

// Writes the whole buffer to fd, retrying short writes and EINTR (signal-safe).
void WriteAll(int fd, const char* data, std::size_t size);

// Logs the guard's Error record "Panic recovered" (normal context only). Builds the loggers
// when needed; a failed construction only drops the record.
void LogPanicRecord(std::string_view panic, std::string_view stack);

}  // namespace quenlark::logger::internal
