/*
 * Keeps a number under a mutex and reports its changes by posting listener ids to the UI thread. A
 * post holds only a weak pointer and an id, so it comes to nothing if the value or the listener is
 * gone when it runs.
 */
#include "ui/widgets/bound_float.h"

#include <vector>

#include "ui/toolkit/run_on_ui_thread.h"

namespace quenlark::ui::widgets {

std::shared_ptr<BoundFloat> BoundFloat::New(double value) {
  return std::shared_ptr<BoundFloat>(new BoundFloat(value));
}

double BoundFloat::Get() const {
  std::lock_guard lock(mu_);
  return value_;
}

void BoundFloat::Set(double value) {
  std::vector<ListenerID> ids;
  {
    std::lock_guard lock(mu_);
    if (value_ == value) return;
    value_ = value;
    for (const auto& [id, fn] : listeners_) ids.push_back(id);
  }
  // Posted after the lock is released, since Notify takes the same mutex.
  for (ListenerID id : ids) {
    toolkit::RunOnUiThread([weak = weak_from_this(), id] {
      if (auto self = weak.lock()) self->Notify(id);
    });
  }
}

BoundFloat::ListenerID BoundFloat::AddListener(std::function<void()> fn) {
  ListenerID id;
  {
    std::lock_guard lock(mu_);
    id = nextID_++;
    listeners_[id] = std::make_shared<std::function<void()>>(std::move(fn));
  }
  toolkit::RunOnUiThread([weak = weak_from_this(), id] {
    if (auto self = weak.lock()) self->Notify(id);
  });
  return id;
}

void BoundFloat::RemoveListener(ListenerID id) {
  std::lock_guard lock(mu_);
  listeners_.erase(id);
}

void BoundFloat::Notify(ListenerID id) {
  std::shared_ptr<std::function<void()>> fn;
  {
    std::lock_guard lock(mu_);
    auto it = listeners_.find(id);
    if (it == listeners_.end()) return;
    // This shared copy keeps the function alive even if the listener removes itself while running.
    fn = it->second;
  }
  (*fn)();  // without the lock: a listener may set the value again
}

}  // namespace quenlark::ui::widgets
