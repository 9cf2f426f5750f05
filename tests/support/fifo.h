#pragma once

// Named pipes in file tests: code that reads files must never wait on one.

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <string>

#include <gtest/gtest.h>

namespace quenlark::test_support {

// Runs fn, which must not wait for a writer of the pipe at fifo. Should it still be waiting after
// a while, the pipe is opened for writing until fn returns, and the wait is reported.
template <class Fn>
auto WithoutWaitingOn(const std::string& fifo, Fn fn) -> decltype(fn()) {
  auto result = std::async(std::launch::async, fn);
  if (result.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
    ADD_FAILURE() << "waited for a writer of " << fifo;
    while (result.wait_for(std::chrono::milliseconds(50)) != std::future_status::ready) {
      int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
      if (fd >= 0) ::close(fd);
    }
  }
  return result.get();
}

}  // namespace quenlark::test_support
