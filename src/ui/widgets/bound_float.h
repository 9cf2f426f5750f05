#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>

namespace quenlark::ui::widgets {

// A floating-point value that widgets share: every change is posted to the UI thread to each
// listener, which reads the value when it runs. Setting the value it already holds is no change.
// Safe to set from any thread.
class BoundFloat : public std::enable_shared_from_this<BoundFloat> {
 public:
  using ListenerID = uint64_t;

  static std::shared_ptr<BoundFloat> New(double value = 0);

  double Get() const;
  void Set(double value);
  // The registration happens on the UI thread, after which fn runs once with the value then held.
  ListenerID AddListener(std::function<void()> fn);
  // fn is not called again, pending notifications included.
  void RemoveListener(ListenerID id);

 private:
  explicit BoundFloat(double value) : value_(value) {}
  void Notify(ListenerID id);

  mutable std::mutex mu_;
  double value_;
  ListenerID nextID_ = 1;
  std::map<ListenerID, std::shared_ptr<std::function<void()>>> listeners_;
};

}  // namespace quenlark::ui::widgets
