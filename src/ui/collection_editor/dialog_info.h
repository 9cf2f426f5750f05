#pragma once

#include <QPointer>
#include <QWidget>
#include <string>

namespace quenlark::ui::collection_editor {

// The record of a dialog that was shown. Nothing reads it but tests.
struct dialogInfo {
  QPointer<QWidget> dialog;
  std::string title;
  std::string message;
};

// The literal that stands for "no collection" in the collection drop-down.
inline constexpr const char* kEmptyCollectionOption = "Empty / None";

}  // namespace quenlark::ui::collection_editor
