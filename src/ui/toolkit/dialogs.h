#pragma once

#include <QDialog>
#include <QFileDialog>
#include <QMessageBox>
#include <QString>
#include <functional>

#include "core/error.h"

namespace quenlark::ui::toolkit {

// The standard dialogs, shown window-modal over parent without blocking the caller; each is
// deleted when closed and returned so callers (and tests) can reach its buttons.

// An information dialog with an "OK" button.
QMessageBox* ShowInformation(const QString& title, const QString& message, QWidget* parent);
// Titled "Error"; the text is the error's text with its first letter in upper case.
QMessageBox* ShowError(const Error& err, QWidget* parent);
// "Yes" and "No"; callback receives true for "Yes", false for "No" or a close.
QMessageBox* ShowConfirm(const QString& title, const QString& message, std::function<void(bool)> callback,
                         QWidget* parent);
// A dialog around content with one dismiss button (text dismiss), shown at once.
QDialog* ShowCustom(const QString& title, const QString& dismiss, QWidget* content, QWidget* parent);
// A dialog around content with no buttons of its own, not shown; the caller shows and hides
// it (it is hidden, not deleted, when closed).
QDialog* NewCustomWithoutButtons(const QString& title, QWidget* content, QWidget* parent);

// Qt's own (non-native) file dialog titled title over parent, not shown. The completion list of
// its name field closes with it.
QFileDialog* NewFileDialog(const QString& title, QWidget* parent);
// The completion lists of the dialog's fields close whenever the dialog does.
void CloseCompletionsWithDialog(QDialog* dialog);

// The text with its first letter in upper case ("failed" -> "Failed"); UTF-8 aware.
QString CapitalizeFirst(const QString& text);

}  // namespace quenlark::ui::toolkit
