#pragma once

#include <QPointer>
#include <functional>
#include <memory>
#include <string>

class QDialog;
class QLabel;
class QPushButton;
class QWidget;

namespace quenlark::ui::collection_editor {

// Asks "Are you sure you want to delete the collection '<name>'?". "Confirm" leaves the
// dialog open (the caller hides it when the delete is done); "Cancel" hides it.
class DeleteCollectionConfirmDialog {
 public:
  ~DeleteCollectionConfirmDialog();
  void Show();
  void Hide();

  QDialog* Dialog() const { return dialog.data(); }
  QLabel* MessageLabel() const { return messageLabel; }
  QPushButton* ConfirmButton() const { return confirmButton; }
  QPushButton* CancelButton() const { return cancelButton; }

 private:
  friend std::unique_ptr<DeleteCollectionConfirmDialog> NewDeleteCollectionConfirmDialog(
      QWidget* parentWindow, const std::string& collectionName, std::function<void()> onConfirm,
      std::function<void()> onCancel);
  DeleteCollectionConfirmDialog() = default;
  void handleConfirm();
  void handleCancel();

  QPointer<QDialog> dialog;
  QLabel* messageLabel = nullptr;
  QPushButton* confirmButton = nullptr;
  QPushButton* cancelButton = nullptr;
  std::function<void()> onConfirm;
  std::function<void()> onCancel;
};

// Built, not shown.
std::unique_ptr<DeleteCollectionConfirmDialog> NewDeleteCollectionConfirmDialog(QWidget* parentWindow,
                                                                                const std::string& collectionName,
                                                                                std::function<void()> onConfirm,
                                                                                std::function<void()> onCancel);

}  // namespace quenlark::ui::collection_editor
