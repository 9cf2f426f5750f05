/*
 * Puts a question about one collection into a Qt dialog and routes its two buttons to callbacks.
 * The factory builds the dialog once with the name fixed in its text, Show opens it without
 * blocking, and the answer arrives later through a click. Cancelling closes the dialog here, while
 * after confirming it is up to the caller to call Hide.
 */
#include "ui/collection_editor/delete_collection_confirm_dialog.h"

#include <fmt/format.h>

#include <QDialog>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "ui/toolkit/dialogs.h"

namespace quenlark::ui::collection_editor {

// Deferred, so that dropping this object from within a button's click does not delete the button
// during its own signal. The pointer is null if a Qt parent already deleted the dialog.
DeleteCollectionConfirmDialog::~DeleteCollectionConfirmDialog() {
  if (dialog) dialog->deleteLater();
}

void DeleteCollectionConfirmDialog::Show() {
  if (!dialog) return;
  dialog->open();
  // Focus starts on "Cancel", so a stray Space does not confirm the delete.
  if (cancelButton) cancelButton->setFocus();
}

void DeleteCollectionConfirmDialog::Hide() {
  // Closed rather than only hidden, so the application does not count it as a window still open.
  if (dialog) dialog->close();
}

// Nothing of this object is touched after the callback. handleCancel differs: it still calls Hide,
// so onCancel must not destroy this object.
void DeleteCollectionConfirmDialog::handleConfirm() {
  if (onConfirm) {
    auto cb = onConfirm;
    cb();
  }
}

void DeleteCollectionConfirmDialog::handleCancel() {
  if (onCancel) {
    auto cb = onCancel;
    cb();
  }
  Hide();
}

std::unique_ptr<DeleteCollectionConfirmDialog> NewDeleteCollectionConfirmDialog(QWidget* parentWindow,
                                                                                const std::string& collectionName,
                                                                                std::function<void()> onConfirm,
                                                                                std::function<void()> onCancel) {
  std::unique_ptr<DeleteCollectionConfirmDialog> d(new DeleteCollectionConfirmDialog());
  DeleteCollectionConfirmDialog* self = d.get();
  d->onConfirm = std::move(onConfirm);
  d->onCancel = std::move(onCancel);

  auto* content = new QWidget();
  auto* column = new QVBoxLayout(content);
  column->setContentsMargins(0, 0, 0, 0);
  d->messageLabel = new QLabel(
      QString::fromStdString(fmt::format("Are you sure you want to delete the collection '{}'?", collectionName)));
  // A name such as "<b>Rock</b>" is shown literally instead of being rendered as rich text.
  d->messageLabel->setTextFormat(Qt::PlainText);
  d->messageLabel->setAlignment(Qt::AlignLeading | Qt::AlignVCenter);
  d->messageLabel->setWordWrap(true);
  column->addWidget(d->messageLabel, 1);
  auto* line = new QFrame();
  line->setFrameShape(QFrame::HLine);
  line->setFrameShadow(QFrame::Sunken);
  column->addWidget(line);
  auto* row = new QHBoxLayout();
  row->addStretch(1);
  d->cancelButton = new QPushButton(QStringLiteral("Cancel"));
  d->confirmButton = new QPushButton(QStringLiteral("Confirm"));
  row->addWidget(d->cancelButton);
  row->addWidget(d->confirmButton);
  // Enter cancels: deleting takes a deliberate press of "Confirm".
  d->confirmButton->setAutoDefault(false);
  d->cancelButton->setDefault(true);
  column->addLayout(row);

  QDialog* dlg = toolkit::NewCustomWithoutButtons(QStringLiteral("Delete Collection"), content, parentWindow);
  dlg->resize(400, 150);
  d->dialog = dlg;
  // Only these clicks run the callbacks; Hide alone calls neither.
  QObject::connect(d->confirmButton, &QPushButton::clicked, dlg, [self] { self->handleConfirm(); });
  QObject::connect(d->cancelButton, &QPushButton::clicked, dlg, [self] { self->handleCancel(); });
  return d;
}

}  // namespace quenlark::ui::collection_editor
