// The sound-folder file managers: the Back rule, the enable rule and the self-copy.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QListWidget>
#include <QPushButton>
#include <QLabel>
#include <QVBoxLayout>
#include <fcntl.h>
#include <filesystem>
#include <fstream>

#include "examples/example_test_support.h"
#include "examples/file_manager_common.h"
#include "examples/file_manager_with_filesystem.h"
#include "examples/right_clickable_label.h"
#include <QDialog>
#include <QDialogButtonBox>
#include <QLineEdit>
#include <QMenu>
#include <QTest>
#include "examples/sounds_file_manager.h"
#include "support/qt_screenshots.h"

namespace quenlark::examples {
namespace {

namespace fs = std::filesystem;
using testing_support::InTempDir;
using testing_support::ProcessEvents;
using testing_support::TakeMessage;

// Runs the basic and enhanced SoundsFileManager and the Build3 manager over a real "./sounds"
// folder in a temporary working directory, often side by side to hold them to one rule. InTempDir
// comes first in each test, since the paths are relative and the managers need the application.
// Touch lays out the files, then a test picks rows, clicks labels or calls the handlers directly.
// ProcessEvents lets pending list and dialog work finish before widgets are looked up again.
// Results are read from the managers' public fields, from TakeMessage and from the disk.
void Touch(const std::string& path, const std::string& content = "x") {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream(path) << content;
}

// A file that cannot be opened gives an empty string as well, so callers compare with real content
// or check fs::exists separately.
std::string Slurp(const std::string& path) {
  std::ifstream in(path);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Compares the text as displayed, where a folder carries a trailing slash: look for "folder/",
// although the selection is then recorded as "folder". Returns -1 when no row matches.
int RowOf(QListWidget* list, const QString& text) {
  for (int i = 0; i < list->count(); ++i) {
    if (list->item(i)->text() == text) return i;
  }
  return -1;
}

// Build 3 with the program's file operations over "./sounds".
struct Build3 {
  // Relies on the member order: app creates the application before window, a widget, is
  // constructed. Initialize runs before the main content is asked for and put into the layout.
  Build3() {
    manager = NewFileManagerUIWithFileSystem(ExampleApp(), &window, config::NewFileSystem(), "./sounds");
    manager->Initialize();
    auto* layout = new QVBoxLayout(&window);
    layout->addWidget(manager->GetMainContent());
    ProcessEvents();
  }
  // The manager was given a pointer to window, so it is destroyed first, while the window still
  // exists.
  ~Build3() { manager.reset(); }
  testing_support::AppFirst app;
  QWidget window;
  std::unique_ptr<FileManagerUIWithFileSystem> manager;
};

// Compares two builds step by step. The root has two spellings, "./sounds" at the start and
// "sounds" once paths have been joined and cleaned, and Back has to stop at both.
TEST(FileManagerBack, StopsAtTheRootInEveryBuild) {
  InTempDir tmp;
  fs::create_directories("sounds/a/b");
  SoundsFileManager basic(false);
  Build3 b3;
  auto& fm3 = *b3.manager;

  // Back at "./sounds" does nothing.
  basic.Back();
  fm3.navigateBack();
  EXPECT_EQ(basic.currentPath, "./sounds");
  EXPECT_EQ(fm3.currentPath, "./sounds");
  EXPECT_EQ(basic.pathLabel->text(), "./sounds");
  EXPECT_EQ(fm3.toolbar->pathLabel->text(), "./sounds");

  // Open acts on these two fields and clears the selection when it enters a folder, so they are
  // set again before the second call.
  basic.selectedItem = "a";
  basic.selectedItemIsDir = true;
  basic.Open();
  basic.selectedItem = "b";
  basic.selectedItemIsDir = true;
  basic.Open();
  fm3.navigateToPath(config::JoinPath({fm3.currentPath, "a", "b"}));
  EXPECT_EQ(basic.currentPath, "sounds/a/b");
  EXPECT_EQ(basic.pathLabel->text(), "sounds/a/b");
  EXPECT_EQ(fm3.currentPath, "sounds/a/b");

  // From sounds/a/b the first Back gives sounds/a and the second gives sounds. The third must
  // change nothing; going further up would leave the sound folder.
  const std::vector<std::string> expected = {"sounds/a", "sounds", "sounds"};
  for (const std::string& want : expected) {
    basic.Back();
    fm3.navigateBack();
    EXPECT_EQ(basic.currentPath, want);
    EXPECT_EQ(fm3.currentPath, want);
  }
  EXPECT_EQ(basic.pathLabel->text(), "sounds");

  // Home restores the original spelling "./sounds", whereas Back ended at "sounds".
  basic.Home();
  fm3.navigateToHome();
  EXPECT_EQ(basic.currentPath, "./sounds");
  EXPECT_EQ(fm3.currentPath, "./sounds");
  EXPECT_EQ(fm3.toolbar->pathLabel->text(), "./sounds");
}

// The rule: without a selection Open, Delete and Rename are off; a file turns on Delete and
// Rename; a folder turns on Open too. Home, Back, Create and Upload stay on throughout.
TEST(FileManagerEnableRule, SelectionDecidesOpenDeleteRename) {
  InTempDir tmp;
  Touch("sounds/file.mp3");
  fs::create_directories("sounds/folder");
  SoundsFileManager basic(false);
  SoundsFileManager enhanced(true);
  Build3 b3;
  auto& fm3 = *b3.manager;
  ProcessEvents();

  // Gathers the same seven buttons from two unrelated classes, so that one pair of lambdas can
  // check both builds.
  struct Buttons {
    QPushButton *open, *del, *rename, *home, *back, *create, *upload;
  };
  const Buttons bb{basic.openButton,       basic.deleteButton,     basic.renameButton,          basic.homeButton,
                   basic.backButton,       basic.createFolderButton, basic.uploadFileButton};
  const Buttons b3b{fm3.toolbar->openButton, fm3.toolbar->deleteButton, fm3.toolbar->renameButton,
                    fm3.toolbar->homeButton, fm3.toolbar->backButton,   fm3.toolbar->createFolderButton,
                    fm3.toolbar->uploadFileButton};
  auto state = [](const Buttons& b) {
    return std::vector<bool>{b.open->isEnabled(), b.del->isEnabled(), b.rename->isEnabled()};
  };
  auto alwaysOn = [](const Buttons& b) {
    return b.home->isEnabled() && b.back->isEnabled() && b.create->isEnabled() && b.upload->isEnabled();
  };

  // Before any selection the basic build has everything on; build 3 starts with the rule.
  EXPECT_EQ(state(bb), (std::vector<bool>{true, true, true}));
  EXPECT_EQ(state(b3b), (std::vector<bool>{false, false, false}));

  const int fileRow = RowOf(basic.list, "file.mp3");
  const int folderRow = RowOf(basic.list, "folder/");
  ASSERT_GE(fileRow, 0);
  ASSERT_GE(folderRow, 0);
  // Both lists must order their entries alike, because the row numbers found in the basic list are
  // used for the others as well.
  ASSERT_EQ(RowOf(fm3.fileList, "file.mp3"), fileRow);

  basic.list->setCurrentRow(fileRow);
  fm3.fileList->setCurrentRow(fileRow);
  EXPECT_EQ(basic.selectedItem, "file.mp3");
  EXPECT_FALSE(basic.selectedItemIsDir);
  EXPECT_EQ(state(bb), (std::vector<bool>{false, true, true}));
  EXPECT_EQ(state(b3b), (std::vector<bool>{false, true, true}));

  basic.list->setCurrentRow(folderRow);
  fm3.fileList->setCurrentRow(folderRow);
  EXPECT_EQ(fm3.selectedItem, "folder");
  EXPECT_TRUE(fm3.selectedIsDir);
  EXPECT_EQ(state(bb), (std::vector<bool>{true, true, true}));
  EXPECT_EQ(state(b3b), (std::vector<bool>{true, true, true}));

  // Navigation clears the selection.
  basic.Open();
  fm3.openSelectedFolder();
  EXPECT_EQ(basic.currentPath, "sounds/folder");
  EXPECT_EQ(fm3.currentPath, "sounds/folder");
  EXPECT_TRUE(basic.selectedItem.empty());
  EXPECT_EQ(state(bb), (std::vector<bool>{false, false, false}));
  EXPECT_EQ(state(b3b), (std::vector<bool>{false, false, false}));
  EXPECT_TRUE(alwaysOn(bb));
  EXPECT_TRUE(alwaysOn(b3b));

  // The enhanced build never applies the rule, and entering a folder happens on selection.
  ProcessEvents();
  // This build has no Open button, so it cannot go through the Buttons struct and is checked by
  // hand.
  EXPECT_EQ(enhanced.openButton, nullptr);
  enhanced.list->setCurrentRow(folderRow);
  EXPECT_EQ(enhanced.currentPath, "sounds/folder");
  EXPECT_TRUE(enhanced.deleteButton->isEnabled());
  EXPECT_TRUE(enhanced.renameButton->isEnabled());
  ProcessEvents();
}

// The basic build starts with Open enabled although nothing is selected, so a user can reach this
// message. The path must stay where it was.
TEST(FileManagerOpen, WithoutFolderSelectedShowsInformation) {
  InTempDir tmp;
  Touch("sounds/file.mp3");
  SoundsFileManager basic(false);
  basic.Window()->show();
  basic.Open();
  QString title;
  EXPECT_EQ(TakeMessage(basic.Window(), &title), "Please select a folder to open.");
  EXPECT_EQ(title, "No Folder Selected");
  EXPECT_EQ(basic.currentPath, "./sounds");
}

TEST(FileManagerUpload, CopyOntoItselfLeavesTheFileIntact) {
  InTempDir tmp;
  Touch("sounds/keep.mp3", "precious bytes");
  {
    // The source is already open when the copy starts, and the destination is the same file
    // spelled with a leading "./". Truncating the destination would empty the source before it was
    // read.
    const int fd = ::open("sounds/keep.mp3", O_RDONLY);
    ASSERT_GE(fd, 0);
    config::File reader(fd, "sounds/keep.mp3");
    EXPECT_TRUE(copyFileFromURI(reader, "./sounds/keep.mp3").has_value());
  }
  EXPECT_EQ(Slurp("sounds/keep.mp3"), "precious bytes");

  SoundsFileManager basic(false);
  basic.Window()->show();
  // The picked path is absolute while the manager's folder is relative, so comparing the two
  // strings would miss that they name one file.
  basic.UploadPicked(fs::absolute("sounds/keep.mp3").string());
  EXPECT_EQ(TakeMessage(basic.Window()), "File 'keep.mp3' uploaded successfully!");
  EXPECT_EQ(Slurp("sounds/keep.mp3"), "precious bytes");

  Build3 b3;
  b3.window.show();
  b3.manager->uploadPicked(fs::absolute("sounds/keep.mp3").string());
  EXPECT_EQ(TakeMessage(&b3.window), "File 'keep.mp3' uploaded successfully!");
  EXPECT_EQ(Slurp("sounds/keep.mp3"), "precious bytes");
}

// The manager is built while "./sounds" does not exist, which has to give an empty list and not an
// error. The upload then creates the folder, and the list shows the new file after events have
// run.
TEST(FileManagerUpload, CopiesIntoTheCurrentFolderCreatingIt) {
  InTempDir tmp;
  Touch("elsewhere/new.mp3", "abc");
  Touch("elsewhere/sounds-less/x", "");
  SoundsFileManager basic(false);  // no ./sounds yet: the list is empty
  EXPECT_EQ(basic.list->count(), 0);
  basic.Window()->show();
  basic.UploadPicked("elsewhere/new.mp3");
  EXPECT_EQ(TakeMessage(basic.Window()), "File 'new.mp3' uploaded successfully!");
  EXPECT_EQ(Slurp("sounds/new.mp3"), "abc");
  ProcessEvents();
  EXPECT_EQ(RowOf(basic.list, "new.mp3"), 0);
}

// Matches the label's Text field, with the trailing slash for folders. The list's rows must carry
// widgets, as the enhanced build's do. The label belongs to its row, so fetch it again once the
// list has been rebuilt.
RightClickableLabel* LabelOfRow(QListWidget* list, const std::string& text) {
  for (int i = 0; i < list->count(); ++i) {
    auto* label = list->itemWidget(list->item(i))->findChild<RightClickableLabel*>();
    if (label && label->Text == text) return label;
  }
  return nullptr;
}

// Clicks go to the label inside a row and not to the list itself, so the list's own selection does
// not follow them. The manager's selectedItem is therefore checked apart from the list's current
// row.
TEST(EnhancedFileManager, RowLabelsSelectEnterAndOpenTheMenu) {
  InTempDir tmp;
  Touch("sounds/file.mp3");
  fs::create_directories("sounds/folder");
  SoundsFileManager enhanced(true);
  enhanced.Window()->show();
  ProcessEvents();

  RightClickableLabel* file = LabelOfRow(enhanced.list, "file.mp3");
  ASSERT_NE(file, nullptr);
  QTest::mouseClick(file, Qt::RightButton);
  EXPECT_EQ(enhanced.selectedItem, "file.mp3");
  EXPECT_EQ(enhanced.list->currentRow(), -1);  // recorded, not selected in the list
  QMenu* menu = enhanced.Window()->findChild<QMenu*>();
  ASSERT_NE(menu, nullptr);
  EXPECT_EQ(menu->actions()[0]->text(), "Open file.mp3");
  menu->close();
  ProcessEvents();

  // A primary press on a folder enters it, and its name stays recorded as the selection.
  RightClickableLabel* folder = LabelOfRow(enhanced.list, "folder/");
  ASSERT_NE(folder, nullptr);
  QTest::mouseClick(folder, Qt::LeftButton);
  EXPECT_EQ(enhanced.currentPath, "sounds/folder");
  EXPECT_EQ(enhanced.selectedItem, "folder");
  EXPECT_TRUE(enhanced.selectedItemIsDir);
  ProcessEvents();
  // The entered folder is empty, so a count of zero shows that the list was rebuilt for it.
  EXPECT_EQ(enhanced.list->count(), 0);
}

// The selection is written straight into the fields because entries that do not exist have no row
// to click. A missing file reports an error and keeps the selection; a missing folder counts as
// deleted and clears it.
TEST(FileManagerDelete, VanishedFileIsAnErrorVanishedFolderIsDeleted) {
  InTempDir tmp;
  fs::create_directories("sounds");
  SoundsFileManager basic(false);
  basic.Window()->show();
  basic.selectedItem = "gone.mp3";
  basic.selectedItemIsDir = false;
  basic.Delete();
  QString title;
  QMessageBox* confirm = basic.Window()->findChild<QMessageBox*>();
  ASSERT_NE(confirm, nullptr);
  EXPECT_EQ(confirm->windowTitle(), "Delete FILE");
  EXPECT_EQ(confirm->text(), "Are you sure you want to delete file 'gone.mp3'?");
  // Finds the button by its text, since the order of a message box's buttons depends on the
  // platform.
  for (QAbstractButton* b : confirm->buttons()) {
    if (b->text() == "Yes") b->click();
  }
  ProcessEvents();
  EXPECT_THAT(TakeMessage(basic.Window(), &title).toStdString(),
              testing::StartsWith("Failed to delete file: remove sounds/gone.mp3: No such file or directory"));
  EXPECT_EQ(basic.selectedItem, "gone.mp3");  // a failure keeps the selection

  basic.selectedItem = "gone-folder";
  basic.selectedItemIsDir = true;
  basic.Delete();
  // findChild returns the first match, so the earlier boxes must be gone by now. The title check
  // below would catch a leftover "Delete FILE" box.
  confirm = basic.Window()->findChild<QMessageBox*>();
  ASSERT_NE(confirm, nullptr);
  EXPECT_EQ(confirm->windowTitle(), "Delete FOLDER");
  for (QAbstractButton* b : confirm->buttons()) {
    if (b->text() == "Yes") b->click();
  }
  ProcessEvents();
  EXPECT_EQ(TakeMessage(basic.Window()), "");
  EXPECT_TRUE(basic.selectedItem.empty());
}

// The order of the typed names matters: the unchanged and the blank name must leave a.mp3 in place
// for the next round, and only the last one moves it. The selection is set afresh in each round.
TEST(FileManagerRename, SameOrBlankNameChangesNothingNewNameMoves) {
  InTempDir tmp;
  Touch("sounds/a.mp3", "A");
  SoundsFileManager basic(false);
  basic.Window()->show();
  for (const QString& typed : {QString("a.mp3"), QString("   "), QString("b.mp3")}) {
    basic.selectedItem = "a.mp3";
    basic.selectedItemIsDir = false;
    basic.Rename();
    // QMessageBox is a QDialog too, so this lookup would also find a message left open. The
    // TakeMessage call at the end of each round closes such boxes and lets events run.
    auto* dialog = basic.Window()->findChild<QDialog*>();
    ASSERT_NE(dialog, nullptr);
    auto* entry = dialog->findChild<QLineEdit*>();
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->text(), "a.mp3");
    entry->setText(typed);
    dialog->accept();
    ProcessEvents();
    EXPECT_EQ(TakeMessage(basic.Window()), "");
  }
  EXPECT_FALSE(fs::exists("sounds/a.mp3"));
  EXPECT_EQ(Slurp("sounds/b.mp3"), "A");
  EXPECT_TRUE(basic.selectedItem.empty());
}

}  // namespace
}  // namespace quenlark::examples

namespace quenlark::examples {
namespace {

// Draws the manager with real entries and keeps the picture. The check does not stop the test when
// it fails, so the image is still handed to KeepScreenshot for inspection.
TEST(FileManagerScreenshot, ToolbarAndRows) {
  InTempDir tmp;
  Touch("sounds/scream.mp3");
  Touch("sounds/.hidden");
  fs::create_directories("sounds/halloween");
  Build3 b3;
  b3.window.resize(800, 600);
  b3.window.show();
  ProcessEvents();
  // With a row selected the picture includes the highlight and the enabled Delete and Rename
  // buttons; the events after it let the window repaint before the grab.
  b3.manager->fileList->setCurrentRow(0);
  ProcessEvents();
  const QImage img = test_support::Grab(&b3.window);
  EXPECT_TRUE(test_support::LooksDrawn(img, b3.window.palette().color(QPalette::Window), 0.05));
  test_support::KeepScreenshot(img, QStringLiteral("examples/file_manager_with_filesystem"));
}

}  // namespace
}  // namespace quenlark::examples

namespace quenlark::examples {
namespace {

// Qt makes row 0 current by itself when a list takes focus or is rebuilt, selecting nothing;
// that is no choice of the user's, in any build.
TEST(FileManagerSelection, ARowNobodyPickedIsNotSelected) {
  InTempDir tmp;
  fs::create_directories("sounds/a-folder");
  Touch("sounds/file.mp3");
  SoundsFileManager basic(false);
  SoundsFileManager enhanced(true);
  Build3 b3;
  ProcessEvents();
  // Holds pointers to the managers' fields, not copies, so the loop sees the values as they are
  // after the event it causes.
  struct Case {
    const char* build;
    QListWidget* list;
    const std::string* selected;
    const std::string* path;
    QPushButton* del;  // nullptr: the build never disables it
  };
  const Case cases[] = {
      {"basic", basic.list, &basic.selectedItem, &basic.currentPath, nullptr},
      {"enhanced", enhanced.list, &enhanced.selectedItem, &enhanced.currentPath, nullptr},
      {"filesystem", b3.manager->fileList, &b3.manager->selectedItem, &b3.manager->currentPath,
       b3.manager->toolbar->deleteButton},
  };
  // Row 0 has to be a folder: the enhanced build enters a folder on selection, so a file in that
  // row would let a wrong reaction go unnoticed.
  ASSERT_EQ(getDirectoryContents("./sounds").at(0).Name, "a-folder");
  for (const auto& c : cases) {
    ASSERT_GT(c.list->count(), 0) << c.build;
    // NoUpdate moves the current index without selecting the row, just as Qt does by itself.
    // setCurrentRow would select it too and so count as a user's choice.
    c.list->selectionModel()->setCurrentIndex(c.list->model()->index(0, 0), QItemSelectionModel::NoUpdate);
    ProcessEvents();
    EXPECT_EQ(*c.selected, "") << c.build;
    EXPECT_EQ(*c.path, "./sounds") << c.build;  // the enhanced build did not enter the folder
    if (c.del) {
      EXPECT_FALSE(c.del->isEnabled()) << c.build;
    }
  }
}

// After a delete the list is rebuilt with nothing selected; Qt's current row 0 must not make
// Delete act on an entry nobody chose.
TEST(FileManagerSelection, AfterDeleteNothingIsSelected) {
  InTempDir tmp;
  Touch("sounds/a.mp3");
  Touch("sounds/b.mp3");
  Build3 b3;
  auto& fm = *b3.manager;
  b3.window.show();
  fm.fileList->setCurrentRow(RowOf(fm.fileList, "b.mp3"));
  ASSERT_EQ(fm.selectedItem, "b.mp3");
  fm.showDeleteConfirmationDialog();
  QMessageBox* confirm = b3.window.findChild<QMessageBox*>();
  ASSERT_NE(confirm, nullptr);
  // A default button has to exist before its text can be read, and it must be the harmless answer,
  // as Enter presses it.
  ASSERT_TRUE(confirm->defaultButton());
  EXPECT_EQ(confirm->defaultButton()->text(), "No");
  for (QAbstractButton* b : confirm->buttons()) {
    if (b->text() == "Yes") b->click();
  }
  ProcessEvents();
  ASSERT_FALSE(fs::exists("sounds/b.mp3"));
  fm.fileList->selectionModel()->setCurrentIndex(fm.fileList->model()->index(0, 0), QItemSelectionModel::NoUpdate);
  ProcessEvents();
  EXPECT_EQ(fm.selectedItem, "");
  EXPECT_FALSE(fm.toolbar->deleteButton->isEnabled());
  EXPECT_FALSE(fm.toolbar->openButton->isEnabled());
}

// Enter in the delete question keeps the entry.
TEST(FileManagerDelete, EnterKeepsTheEntry) {
  InTempDir tmp;
  Touch("sounds/keep.mp3");
  SoundsFileManager basic(false);
  basic.Window()->show();
  basic.list->setCurrentRow(RowOf(basic.list, "keep.mp3"));
  ASSERT_EQ(basic.selectedItem, "keep.mp3");
  basic.Delete();
  QMessageBox* confirm = basic.Window()->findChild<QMessageBox*>();
  ASSERT_NE(confirm, nullptr);
  QTest::keyClick(confirm, Qt::Key_Return);
  ProcessEvents();
  EXPECT_TRUE(fs::exists("sounds/keep.mp3"));
}

}  // namespace
}  // namespace quenlark::examples
