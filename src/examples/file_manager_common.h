#pragma once

#include <QString>
#include <functional>
#include <string>
#include <vector>

#include "config/file_system.h"
#include "core/error.h"

class QDialog;
class QLabel;
class QLineEdit;
class QMessageBox;
class QPushButton;
class QWidget;

namespace quenlark::examples {

// One entry of a folder, as the first two file managers list it.
struct DirectoryItem {
  std::string Name;
  bool IsDir = false;
};

// The folder's entries sorted by name (hidden ones included, no filter by type); empty when
// the folder cannot be read.
std::vector<DirectoryItem> getDirectoryContents(const std::string& path);

// Copies what is left to read of reader into destPath: makes destPath's folder chain (0755),
// creates or empties destPath (0666), copies, closes it. When reader is destPath itself the
// file is left as it is and the copy counts as done.
Status copyFileFromURI(config::File& reader, const std::string& destPath);

// A window-modal form with one labelled text field; callback gets true on confirm, false on
// dismiss or close. The dialog deletes itself when closed and is returned for tests.
QDialog* ShowFormDialog(const QString& title, const QString& confirm, const QString& dismiss,
                        const QString& fieldLabel, QLineEdit* entry, std::function<void(bool)> callback,
                        QWidget* parent);

// The toolkit's "Yes"/"No" question for an answer that deletes: "No" is the default button, so an
// Enter pressed by mistake deletes nothing.
QMessageBox* ShowDeleteConfirm(const QString& title, const QString& message, std::function<void(bool)> callback,
                               QWidget* parent);

// A toolbar button showing a theme icon and no caption.
QPushButton* NewIconButton(const char* iconName, QWidget* parent = nullptr);

// Lays the file managers' toolbar out on toolbar: home and back, the path stretching, then
// create folder, upload, a separator, open (when not null), delete and rename.
void LayOutFileToolbar(QWidget* toolbar, QPushButton* home, QPushButton* back, QPushButton* createFolder,
                       QPushButton* upload, QPushButton* open, QPushButton* del, QPushButton* rename,
                       QLabel* path);

// Open (folders only), Delete and Rename are enabled only while something is selected.
void SetFileButtonStates(QPushButton* open, QPushButton* del, QPushButton* rename, bool hasSelection,
                         bool selectedIsDir);

// A file-open dialog without filter over parent; onPicked gets the chosen path (nothing on
// cancel). Deletes itself when closed.
QDialog* ShowFileOpenDialog(QWidget* parent, std::function<void(const std::string&)> onPicked);

// "FOLDER" / "FILE" for the confirmation title, every letter upper case.
std::string UpperCase(std::string text);

}  // namespace quenlark::examples
