// The file demonstrations: the copy, the upload form and the file-dialog window.
#include <sys/stat.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <cstdlib>
#include <optional>

#include "examples/file_demos.h"
#include "examples/gallery_test_support.h"
#include "support/scoped_env.h"

namespace quenlark::examples {
namespace {

using testing_support::InTempDir;
using testing_support::TakeMessage;
namespace ts = test_support;

// Each test drives the demonstrations as their widgets would: it picks a path with FilePicked or
// through a real dialog in AcceptDialog, then submits, copies, reads or saves, and checks the
// labels, the message text and the bytes on disk. TakeMessage reads the message and closes its
// box, so the next step starts with none open. Tests with widgets hold an InTempDir first, because
// it creates the application before them and catches files written under relative paths. ScopedEnv
// points HOME elsewhere where a target folder depends on it. Read turns an unreadable file into
// "<missing>", which keeps it apart from an empty one.
std::string Read(const std::string& path) { return ts::ReadFile(path).value_or("<missing>"); }

// Runs one source through several destinations, three of which are the source itself. The source
// is 204807 bytes long, an odd number, so no copy buffer of an even size divides it and a short
// last block has to be handled too.
TEST(CopyFile, CopiesReplacesAndLeavesAFileCopiedOntoItselfIntact) {
  ts::TempDir dir;
  const std::string src = dir.File("src.bin");
  const std::string data = ts::RandomBytes(200 * 1024 + 7, 3);
  ASSERT_TRUE(ts::WriteFile(src, data));
  ASSERT_EQ(::mkdir(dir.File("sub").c_str(), 0755), 0);
  // A hard link has a path of its own but shares the source's inode, so comparing paths, even
  // resolved ones, cannot show that both are one file.
  ASSERT_EQ(::link(src.c_str(), dir.File("hard.bin").c_str()), 0);

  struct Case {
    const char* name;
    std::string dst;
    std::string before;  // written to dst first unless empty
  };
  // The old file holds 307200 bytes against the source's 204807, so a copy that failed to cut it
  // would leave 102393 stale bytes behind. In the last three cases the destination is the source,
  // and truncating it on opening would destroy the data before it was read.
  const Case cases[] = {
      {"new file", dir.File("new.bin"), ""},
      {"longer file replaced", dir.File("old.bin"), std::string(300 * 1024, 'x')},
      {"same path", src, ""},
      {"same file by another spelling", dir.path() + "/sub/../src.bin", ""},
      {"hard link to the source", dir.File("hard.bin"), ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The self-copy cases must skip this write: their destination is the source, and writing here
    // would replace the data under test.
    if (!c.before.empty()) {
      ASSERT_TRUE(ts::WriteFile(c.dst, c.before));
    }
    ASSERT_TRUE(copyFile(src, c.dst)) << copyFile(src, c.dst).error().message();
    EXPECT_EQ(Read(c.dst), data);
    EXPECT_EQ(Read(src), data);
  }
  // The dialog's variant is held to the same result as copyFile: success and an identical file.
  ASSERT_TRUE(copyFileDialog(src, dir.File("dialog.bin")));
  EXPECT_EQ(Read(dir.File("dialog.bin")), data);
}

// Pins the message layout of failing step, path and system error text. The upload form and the
// dialog window put their own words before the same text, so a change here shows up in their tests
// as well.
TEST(CopyFile, ErrorsNameTheFailingStep) {
  ts::TempDir dir;
  const std::string src = dir.File("a.txt");
  ASSERT_TRUE(ts::WriteFile(src, "abc"));

  auto missing = copyFile(dir.File("none.txt"), dir.File("b.txt"));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "open " + dir.File("none.txt") + ": No such file or directory");
  // The source has to be opened before the destination is created, or a mistyped source name would
  // leave an empty b.txt behind.
  EXPECT_FALSE(ts::ReadFile(dir.File("b.txt")));

  auto noFolder = copyFile(src, dir.File("no/such/b.txt"));
  ASSERT_FALSE(noFolder);
  EXPECT_EQ(noFolder.error().message(), "open " + dir.File("no/such/b.txt") + ": No such file or directory");

  // A folder as the source: the destination is created, then reading fails.
  ASSERT_EQ(::mkdir(dir.File("folder").c_str(), 0755), 0);
  auto folder = copyFile(dir.File("folder"), dir.File("folder-copy"));
  ASSERT_FALSE(folder);
  EXPECT_EQ(folder.error().message(), "read " + dir.File("folder") + ": Is a directory");
  // An empty result proves that the destination exists, since Read would give "<missing>"
  // otherwise.
  EXPECT_EQ(Read(dir.File("folder-copy")), "");
}

// Follows one form through several submissions, so each step relies on the choice the previous one
// left: a successful submit and Cancel both clear it. HOME is replaced before the form is used,
// which keeps the uploads folder out of the real home.
TEST(FileUploadForm, SubmitCopiesIntoTheUploadsFolderAndClearsTheChoice) {
  InTempDir tmp;
  ts::TempDir home;
  ts::ScopedEnv scoped("HOME", home.path());
  ASSERT_TRUE(ts::WriteFile(tmp.dir().File("song.mp3"), "sound bytes"));
  FileUploadForm form;
  QWidget* w = form.Window();
  EXPECT_EQ(w->windowTitle(), "File Upload Form");
  EXPECT_EQ(w->size(), QSize(400, 200));
  EXPECT_EQ(form.fileLabel->text(), "No file selected...");

  QString title;
  form.Submit();
  EXPECT_EQ(TakeMessage(w, &title), "Please select a file first");
  EXPECT_EQ(title, "Missing file");

  // Stands in for the file dialog's answer. The label shows just the last part of the path, while
  // selectedFilePath keeps the whole path for the copy.
  form.FilePicked(tmp.dir().File("song.mp3"));
  EXPECT_EQ(form.fileLabel->text(), "song.mp3");
  form.submitButton->click();
  const std::string dest = home.path() + "/Documents/myapp/uploads/song.mp3";
  EXPECT_EQ(TakeMessage(w, &title).toStdString(), "File copied to:\n" + dest);
  EXPECT_EQ(title, "Success");
  EXPECT_EQ(Read(dest), "sound bytes");
  struct stat st {};
  ASSERT_EQ(::stat((home.path() + "/Documents/myapp/uploads").c_str(), &st), 0);
  // Masks out the bits that 0755 allows and expects nothing to be left. A stricter umask passes,
  // as 0700 leaves 0, while a group-writable 0775 would leave 0020 and fail.
  EXPECT_EQ(st.st_mode & 0777 & ~0755, 0u);
  EXPECT_EQ(form.fileLabel->text(), "No file selected...");
  EXPECT_TRUE(form.selectedFilePath.empty());

  // Again: nothing chosen any more.
  form.Submit();
  EXPECT_EQ(TakeMessage(w, &title), "Please select a file first");

  // The uploaded file chosen and submitted onto itself stays whole.
  form.FilePicked(dest);
  form.Submit();
  EXPECT_EQ(TakeMessage(w, &title).toStdString(), "File copied to:\n" + dest);
  EXPECT_EQ(Read(dest), "sound bytes");

  // Cancel drops the choice.
  form.FilePicked(dest);
  form.cancelButton->click();
  EXPECT_EQ(form.fileLabel->text(), "No file selected...");
  EXPECT_TRUE(form.selectedFilePath.empty());
}

// A failed submit must leave the path and the label alone so that the user can try again. Each
// block sets HOME differently; with it unset or empty the target is relative, so it lands in the
// temporary working folder.
TEST(FileUploadForm, FailuresKeepTheChoiceAndWithoutHomeTheWorkingFolderIsUsed) {
  InTempDir tmp;
  ASSERT_TRUE(ts::WriteFile(tmp.dir().File("a.txt"), "A"));
  FileUploadForm form;
  QWidget* w = form.Window();
  {
    // HOME is a file: the folder cannot be made.
    ASSERT_TRUE(ts::WriteFile(tmp.dir().File("home-file"), ""));
    ts::ScopedEnv scoped("HOME", tmp.dir().File("home-file"));
    form.FilePicked(tmp.dir().File("a.txt"));
    form.Submit();
    QString title;
    // Only the start is compared: the path that mkdir stops at below home-file and the error text
    // after it are left open.
    EXPECT_THAT(TakeMessage(w, &title).toStdString(),
                testing::StartsWith("Failed to create folder: mkdir " + tmp.dir().File("home-file")));
    EXPECT_EQ(title, "Error");
    EXPECT_EQ(form.selectedFilePath, tmp.dir().File("a.txt"));
    EXPECT_EQ(form.fileLabel->text(), "a.txt");
  }
  {
    ts::ScopedEnv scoped("HOME", std::nullopt);
    form.FilePicked(tmp.dir().File("missing.txt"));
    form.Submit();
    // The message is about the copy and not the folder, so the uploads folder is made before the
    // source is opened.
    EXPECT_EQ(TakeMessage(w).toStdString(),
              "Failed to copy file: open " + tmp.dir().File("missing.txt") + ": No such file or directory");
    EXPECT_EQ(form.fileLabel->text(), "missing.txt");
    form.FilePicked(tmp.dir().File("a.txt"));
    form.Submit();
    EXPECT_EQ(TakeMessage(w), "File copied to:\nDocuments/myapp/uploads/a.txt");
    EXPECT_EQ(Read(tmp.dir().File("Documents/myapp/uploads/a.txt")), "A");
  }
  {
    ts::ScopedEnv scoped("HOME", std::string());
    form.FilePicked(tmp.dir().File("a.txt"));
    form.Submit();
    EXPECT_EQ(TakeMessage(w), "File copied to:\nDocuments/myapp/uploads/a.txt");
  }
}

// Takes one window through a series of picks, so later expectations include what earlier picks
// left in the labels. The lambda reads the four labels in a fixed order: name, size, type,
// multiple files.
TEST(FileDialogWindow, InformationFollowsTheChoice) {
  InTempDir tmp;
  FileDialogWindow d;
  EXPECT_EQ(d.Window()->windowTitle(), "File Dialog Examples");
  EXPECT_EQ(d.Window()->size(), QSize(800, 600));
  auto labels = [&] {
    return std::vector<QString>{d.fileInfoLabel->text(), d.fileSizeLabel->text(), d.fileTypeLabel->text(),
                                d.multipleFilesLabel->text()};
  };
  EXPECT_THAT(labels(), testing::ElementsAre("No file selected", "File size: -", "File type: -", "No files selected"));

  // 1536 bytes divided by 1024 gives the 1.50 KB expected below. The type is what follows the last
  // dot, so notes.tar.gz gives gz, and README, having no dot, gives no type.
  ASSERT_TRUE(ts::WriteFile(tmp.dir().File("notes.tar.gz"), std::string(1536, 'n')));
  d.FilePicked(tmp.dir().File("notes.tar.gz"));
  EXPECT_THAT(labels(), testing::ElementsAre("Selected: notes.tar.gz", "File size: 1.50 KB", "File type: gz",
                                             "No files selected"));
  // A file whose status cannot be read keeps the size and type shown before.
  d.FilePicked(tmp.dir().File("gone"));
  EXPECT_THAT(labels(), testing::ElementsAre("Selected: gone", "File size: 1.50 KB", "File type: gz",
                                             "No files selected"));
  ASSERT_TRUE(ts::WriteFile(tmp.dir().File("README"), ""));
  d.FilePicked(tmp.dir().File("README"));
  EXPECT_THAT(labels(), testing::ElementsAre("Selected: README", "File size: 0.00 KB", "File type: ",
                                             "No files selected"));
  d.DirectoryPicked(tmp.dir().path());
  EXPECT_EQ(d.selectedFile, tmp.dir().path());
  EXPECT_THAT(labels(),
              testing::ElementsAre(QString::fromStdString("Selected directory: " + BaseName(tmp.dir().path())),
                                   "File size: Directory", "File type: Directory", "No files selected"));
  d.updateFileInfo("");
  EXPECT_THAT(labels(), testing::ElementsAre("No file selected", "File size: -", "File type: -", "No files selected"));

  d.SelectMultipleFiles();
  QString title;
  const QString text = TakeMessage(d.Window(), &title);
  EXPECT_EQ(title, "Multiple Files");
  EXPECT_THAT(text.toStdString(), testing::HasSubstr("Qt"));
  // The beginning and the end of the message are checked loosely, so its middle may be reworded
  // without breaking the test.
  EXPECT_THAT(text.toStdString(),
              testing::EndsWith("\nUse the single file selector multiple times or implement custom logic."));
}

// The open file dialog over parent, accepted with path selected.
void AcceptDialog(QWidget* parent, const std::string& path, QFileDialog** seen = nullptr) {
  testing_support::ProcessEvents();
  std::vector<QFileDialog*> dialogs;
  for (QFileDialog* d : parent->findChildren<QFileDialog*>()) {
    // findChildren also returns hidden children, such as an earlier dialog that is closed but not
    // yet deleted. Counting just the visible ones lets one window open several dialogs in turn.
    if (d->isVisible()) dialogs.push_back(d);
  }
  ASSERT_EQ(dialogs.size(), 1u);
  QFileDialog* d = dialogs.front();
  if (seen) *seen = d;
  // selectFile leaves a focused name field alone: type the path as a user would.
  auto* name = d->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
  ASSERT_NE(name, nullptr);
  name->setText(QString::fromStdString(path));
  // accept is protected in QFileDialog but public in QDialog, and being virtual it still runs the
  // file dialog's own version, which takes over the typed path.
  static_cast<QDialog*>(d)->accept();  // QFileDialog::accept, through the public slot
  testing_support::ProcessEvents();
}

TEST(FileDialogs, PicksReachTheDemonstrations) {
  InTempDir tmp;
  ASSERT_TRUE(ts::WriteFile(tmp.dir().File("tune.mp3"), "12345"));
  {
    FileUploadForm form;
    form.Window()->show();
    form.selectButton->click();
    ASSERT_NO_FATAL_FAILURE(AcceptDialog(form.Window(), tmp.dir().File("tune.mp3")));
    EXPECT_EQ(form.fileLabel->text(), "tune.mp3");
  }
  FileDialogWindow d;
  d.Window()->show();
  QFileDialog* seen = nullptr;
  d.SelectAudioFiles();
  ASSERT_NO_FATAL_FAILURE(AcceptDialog(d.Window(), tmp.dir().File("tune.mp3"), &seen));
  EXPECT_EQ(d.fileInfoLabel->text(), "Selected: tune.mp3");
  EXPECT_EQ(d.selectedFile, tmp.dir().File("tune.mp3"));

  ASSERT_EQ(::mkdir(tmp.dir().File("dir").c_str(), 0755), 0);
  d.SelectDirectory();
  ASSERT_NO_FATAL_FAILURE(AcceptDialog(d.Window(), tmp.dir().File("dir")));
  EXPECT_EQ(d.fileInfoLabel->text(), "Selected directory: dir");

  d.SaveFile();
  ASSERT_NO_FATAL_FAILURE(AcceptDialog(d.Window(), tmp.dir().File("out.txt")));
  EXPECT_EQ(TakeMessage(d.Window()).toStdString(), "File saved to:\n" + tmp.dir().File("out.txt"));
  // Saving does not change the choice: the folder picked before is still selected, not out.txt.
  EXPECT_EQ(d.selectedFile, tmp.dir().File("dir"));
}

// Covers the preview limit on both sides, then the two ways reading can fail. The window is
// reused, so each case has to pick its file again.
TEST(FileDialogWindow, ReadShowsTheFirst500Bytes) {
  InTempDir tmp;
  FileDialogWindow d;
  QWidget* w = d.Window();
  QString title;
  d.ReadFileContent();
  EXPECT_EQ(TakeMessage(w, &title), "Please select a file first");
  EXPECT_EQ(title, "No File");

  struct Case {
    const char* name;
    std::string content;
    QString shown;
  };
  // The dots appear as soon as 500 bytes were read, even if the file ends there. In the last case
  // 499 letters b and "cdef" make 503 bytes; byte 500 is the c, so the preview ends in "c...".
  const Case cases[] = {
      {"empty", "", ""},
      {"short", "hello", "hello"},
      {"exactly 500", std::string(500, 'a'), QString(500, 'a') + "..."},
      {"longer", std::string(499, 'b') + "cdef", QString(499, 'b') + "c..."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(ts::WriteFile(tmp.dir().File("f.txt"), c.content));
    d.FilePicked(tmp.dir().File("f.txt"));
    d.ReadFileContent();
    EXPECT_EQ(TakeMessage(w, &title), c.shown);
    EXPECT_EQ(title, "File Content");
  }
  // A folder can be opened for reading but not read, so the error names Read; the absent file
  // below already fails at Open.
  d.DirectoryPicked(tmp.dir().path());
  d.ReadFileContent();
  EXPECT_EQ(TakeMessage(w, &title).toStdString(), "Read " + tmp.dir().path() + ": Is a directory");
  EXPECT_EQ(title, "Error");
  d.FilePicked(tmp.dir().File("none"));
  d.ReadFileContent();
  EXPECT_EQ(TakeMessage(w).toStdString(), "Open " + tmp.dir().File("none") + ": No such file or directory");
}

// Checks that copying and saving leave selectedFile alone, so that further actions still apply to
// the file the user picked. HOME is redirected because the copies go below its Desktop folder.
TEST(FileDialogWindow, CopyIntoTheDesktopFolderAndSave) {
  InTempDir tmp;
  ts::TempDir home;
  ts::ScopedEnv scoped("HOME", home.path());
  FileDialogWindow d;
  QWidget* w = d.Window();
  d.CopyFile();
  EXPECT_EQ(TakeMessage(w), "Please select a file first");

  ASSERT_TRUE(ts::WriteFile(tmp.dir().File("clip.mp3"), "clip"));
  d.FilePicked(tmp.dir().File("clip.mp3"));
  const std::string copies = home.path() + "/Desktop/QuenlarkCopies";
  QString title;
  d.CopyFile();
  EXPECT_EQ(TakeMessage(w, &title).toStdString(), "File copied to:\n" + copies + "/clip.mp3");
  EXPECT_EQ(title, "Success");
  EXPECT_EQ(Read(copies + "/clip.mp3"), "clip");
  EXPECT_EQ(d.selectedFile, tmp.dir().File("clip.mp3"));

  // The copy chosen and copied onto itself stays whole.
  d.FilePicked(copies + "/clip.mp3");
  d.CopyFile();
  EXPECT_EQ(TakeMessage(w).toStdString(), "File copied to:\n" + copies + "/clip.mp3");
  EXPECT_EQ(Read(copies + "/clip.mp3"), "clip");

  // A folder: an empty file of its name is left in the copies folder.
  ASSERT_EQ(::mkdir(tmp.dir().File("box").c_str(), 0755), 0);
  d.DirectoryPicked(tmp.dir().File("box"));
  d.CopyFile();
  EXPECT_EQ(TakeMessage(w).toStdString(), "Failed to copy file: read " + tmp.dir().File("box") + ": Is a directory");
  EXPECT_EQ(Read(copies + "/box"), "");

  const std::string saved = tmp.dir().File("saved.txt");
  d.SavePicked(saved);
  EXPECT_EQ(TakeMessage(w, &title).toStdString(), "File saved to:\n" + saved);
  EXPECT_EQ(title, "Success");
  // The content is compared whole, timestamp line included, so that line has to be constant text
  // and not the current time.
  EXPECT_EQ(Read(saved), "File saved at: " + saved + "\nTimestamp: 2024-01-01 12:00:00");
  EXPECT_EQ(d.selectedFile, tmp.dir().File("box"));
  // Saving does not create missing parent folders, unlike the copy above, which makes its own
  // target folder.
  d.SavePicked(tmp.dir().File("no/such/dir/x.txt"));
  EXPECT_THAT(TakeMessage(w, &title).toStdString(), testing::HasSubstr("No such file or directory"));
  EXPECT_EQ(title, "Error");
}

}  // namespace
}  // namespace quenlark::examples
