#pragma once

#include <QAbstractButton>
#include <QMessageBox>
#include <QPushButton>
#include <functional>

#include "ui/toolkit/dialogs.h"

namespace quenlark::ui::collection_editor {

// The toolkit's "Yes"/"No" question for an answer that deletes or discards: "No" is the default
// button, so an Enter pressed by mistake loses nothing.
inline QMessageBox* ShowDestructiveConfirm(const QString& title, const QString& message,
                                           std::function<void(bool)> callback, QWidget* parent) {
  QMessageBox* box = toolkit::ShowConfirm(title, message, std::move(callback), parent);
  for (QAbstractButton* b : box->buttons()) {
    if (box->buttonRole(b) == QMessageBox::RejectRole) {
      if (auto* no = qobject_cast<QPushButton*>(b)) box->setDefaultButton(no);
    }
  }
  return box;
}

}  // namespace quenlark::ui::collection_editor
