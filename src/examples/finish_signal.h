#pragma once

#include <condition_variable>
#include <mutex>

namespace quenlark::examples {

// A hand-over without buffer: Send waits until the receiver has taken the value. Once the
// receiver is done (Close), a late Send returns at once instead of waiting for ever.
class FinishSignal {
 public:
  void Send(bool value) {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [this] { return !full_ || closed_; });
    if (closed_) return;
    value_ = value;
    full_ = true;
    cv_.notify_all();
    cv_.wait(lock, [this] { return !full_ || closed_; });
  }
  bool Receive() {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [this] { return full_; });
    full_ = false;
    cv_.notify_all();
    return value_;
  }
  void Close() {
    std::lock_guard lock(mu_);
    closed_ = true;
    cv_.notify_all();
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool full_ = false;
  bool value_ = false;
  bool closed_ = false;
};

}  // namespace quenlark::examples
