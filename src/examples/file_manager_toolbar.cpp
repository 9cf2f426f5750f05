/*
 * Builds a row of icon buttons with a path label and turns each click into a call through a shared
 * set of callbacks. Initialize must come first, because the other methods use the widgets it
 * makes. GetContentWithPathLabel then lays out the row and hands it to the caller, and the
 * destructor deletes the row only while it has no parent.
 */
#include "examples/file_manager_toolbar.h"

#include <QLabel>
#include <QPointer>
#include <QPushButton>

#include "examples/file_manager_common.h"

namespace quenlark::examples {

FileManagerToolbar::FileManagerToolbar(std::shared_ptr<FileManagerToolbarCallbacks> callbacks)
    : callbacks(std::move(callbacks)) {}

FileManagerToolbar::~FileManagerToolbar() {
  // Until the row is placed in a window the toolbar owns its widgets.
  if (content_ && !content_->parent()) delete content_;
}

void FileManagerToolbar::Initialize() {
  // The order matters: createButtons makes content_, the parent of the label, and the last two
  // steps dereference the buttons.
  createButtons();
  createPathLabel();
  setupButtonHandlers();
  UpdateButtonStates(false, false);
}

void FileManagerToolbar::createButtons() {
  content_ = new QWidget;
  homeButton = NewIconButton("home", content_);
  backButton = NewIconButton("arrowBack", content_);
  createFolderButton = NewIconButton("folderNew", content_);
  uploadFileButton = NewIconButton("upload", content_);
  openButton = NewIconButton("folderOpen", content_);
  deleteButton = NewIconButton("delete", content_);
  renameButton = NewIconButton("documentCreate", content_);
}

void FileManagerToolbar::createPathLabel() { pathLabel = new QLabel(content_); }

void FileManagerToolbar::setupButtonHandlers() {
  auto bind = [this](QPushButton* button, std::function<void()> FileManagerToolbarCallbacks::*action) {
    QObject::connect(button, &QPushButton::clicked, [this, action] {
      if (!callbacks) return;
      // Calling a copy keeps the running function alive even if it replaces its own entry in the
      // callbacks.
      const std::function<void()> fn = (*callbacks).*action;
      if (fn) fn();
    });
  };
  bind(homeButton, &FileManagerToolbarCallbacks::OnHome);
  bind(backButton, &FileManagerToolbarCallbacks::OnBack);
  bind(createFolderButton, &FileManagerToolbarCallbacks::OnCreateFolder);
  bind(uploadFileButton, &FileManagerToolbarCallbacks::OnUploadFile);
  bind(openButton, &FileManagerToolbarCallbacks::OnOpen);
  bind(deleteButton, &FileManagerToolbarCallbacks::OnDelete);
  bind(renameButton, &FileManagerToolbarCallbacks::OnRename);
}

void FileManagerToolbar::UpdateButtonStates(bool hasSelection, bool selectedIsDir) {
  SetFileButtonStates(openButton, deleteButton, renameButton, hasSelection, selectedIsDir);
}

void FileManagerToolbar::UpdatePathLabel(const std::string& path) {
  pathLabel->setText(QString::fromStdString(path));
  pathLabel->update();
}

QWidget* FileManagerToolbar::GetContentWithPathLabel() {
  // An existing layout means the row was built by an earlier call, so repeated calls return the
  // same widget.
  if (content_->layout()) return content_;
  LayOutFileToolbar(content_, homeButton, backButton, createFolderButton, uploadFileButton, openButton, deleteButton,
                    renameButton, pathLabel);
  return content_;
}

std::unique_ptr<FileManagerToolbar> NewFileManagerToolbar(std::shared_ptr<FileManagerToolbarCallbacks> callbacks) {
  return std::make_unique<FileManagerToolbar>(std::move(callbacks));
}

}  // namespace quenlark::examples
