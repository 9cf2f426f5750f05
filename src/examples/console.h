#pragma once

#include <cstdio>
#include <string_view>

namespace quenlark::examples {

// One line on standard output, flushed at once so a reader on a pipe sees it immediately.
inline void PrintLine(std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

// Text on standard output as it stands (a format may carry its own line break).
inline void PrintText(std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
}

// One line on standard error without the plain logger's prefix.
inline void PrintErrLine(std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fputc('\n', stderr);
  std::fflush(stderr);
}

}  // namespace quenlark::examples
