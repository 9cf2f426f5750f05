#pragma once

#include <QPointer>
#include <QWidget>
#include <memory>

namespace quenlark::ui::collection_editor {

// The opaque overlay "Loading collection..." shown over the editor's centre while sounds load.
class LoadingIndicator {
 public:
  ~LoadingIndicator();
  void Show();
  void Hide();
  QWidget* GetContainer() const { return container.data(); }

 private:
  friend std::unique_ptr<LoadingIndicator> NewLoadingIndicator();
  LoadingIndicator() = default;
  QPointer<QWidget> container;
};

// Built hidden.
std::unique_ptr<LoadingIndicator> NewLoadingIndicator();

}  // namespace quenlark::ui::collection_editor
