/*
 * Checks what a file upload widget stores, copies and reports when a file is picked, refused or
 * cleared. Fixture supplies the surroundings: next answers the file chooser, accept judges the
 * content, and a RecordingFileSystem notes the copies asked for, normally without writing
 * anything. ConfigUpload runs the configuration's own file operations in a temporary folder
 * instead, for the naming rules that need real files. In both, calls collects the paths passed to
 * OnChanged, and tests compare the whole list so that a surplus notification shows up.
 */
#include "ui/widgets/file_upload_widget.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QFileDialog>
#include <QMessageBox>
#include <QLineEdit>
#include <QToolButton>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>

#include "core/utf8.h"
#include "support/temp_dir.h"
#include "widget_test_support.h"

namespace w = quenlark::ui::widgets;
namespace fs = std::filesystem;
using quenlark::Fail;
using quenlark::Result;
using quenlark::Status;

namespace {

// Records the copies it is asked for; copies for real when asked to.
class RecordingFileSystem : public w::FileSystemInterface {
 public:
  Status CopyFileFromURI(const std::string& from, const std::string& to) override {
    // Recorded ahead of the failure check, so copies lists attempts, failed ones included. With
    // neither flag set nothing is written and success is reported.
    copies.emplace_back(from, to);
    if (fail) return Fail("copy failed");
    if (real) {
      // The destination folder may not exist yet, and copy_file does not create it. Neither call
      // is given an error_code, so a failure here throws instead of coming back as a Status.
      fs::create_directories(fs::path(to).parent_path());
      fs::copy_file(from, to, fs::copy_options::overwrite_existing);
    }
    return {};
  }
  // Goes through CopyFileFromURI, so recording and the fail flag apply here too. Setting reported
  // makes it act like a copy that had to take another name.
  Result<std::string> CopyFileReportingPath(const std::string& from, const std::string& to) override {
    if (Status st = CopyFileFromURI(from, to); !st) return Fail(st.error());
    return reported.empty() ? to : reported;
  }
  std::vector<std::pair<std::string, std::string>> copies;
  bool real = false;
  bool fail = false;
  std::string reported;  // the path the copy claims to have written; empty: the destination
};

// The text of the visible error dialog, closing it; empty when none is open.
std::string TakeErrorDialog() {
  std::string text;
  for (QWidget* top : QApplication::topLevelWidgets()) {
    auto* box = qobject_cast<QMessageBox*>(top);
    if (!box || !box->isVisible()) continue;
    if (box->windowTitle() == "Error") text = box->text().toStdString();
    // Closes visible message boxes whatever their title, so one left open cannot be taken for the
    // error of a later case.
    box->close();
  }
  w::testing::Drain();
  return text;
}

// Reads in binary mode, so the bytes are compared as they were written. A file that cannot be
// opened gives an empty string.
std::string ReadAll(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

struct Fixture {
  // The application has to exist before the host widget is made. The default base is just a path
  // to compare against: unless real is set, nothing is written below it.
  explicit Fixture(std::string current, std::string base = "/cfg") {
    w::testing::App();
    host = std::make_unique<QWidget>();
    host->resize(1000, 500);
    fsys = std::make_shared<RecordingFileSystem>();
    w::FileUploadWidgetOptions opts;
    opts.BasePath = std::move(base);
    opts.AllowedFormats = {".mp3"};
    opts.CurrentFile = std::move(current);
    opts.OnChanged = [this](const std::string& p) { calls.push_back(p); };
    opts.Parent = host.get();
    // The widget and the fixture share this object, so tests can change its flags and read its
    // copies after the widget is built.
    opts.FileSystem = fsys;
    // Returns whatever Pick stored in next, so a click runs through without opening a dialog.
    opts.ChooseFile = [this]() -> Result<std::string> { return next; };
    // Looks at accept when called, not when built, so a test can set it later; while it is empty,
    // the content is approved.
    opts.AcceptFile = [this](const std::string& p) -> Status { return accept ? accept(p) : Status{}; };
    widget = w::NewFileUploadWidget(opts);
    widget->setParent(host.get());
  }
  // The answer has to be in place before the click, because the click is what asks for it. An
  // empty string plays a cancelled dialog and a Fail a broken one.
  void Pick(Result<std::string> path) {
    next = std::move(path);
    widget->UploadButton()->click();
  }
  std::unique_ptr<QWidget> host;
  std::shared_ptr<RecordingFileSystem> fsys;
  w::FileUploadWidget* widget = nullptr;
  std::vector<std::string> calls;
  Result<std::string> next;
  std::function<Status(const std::string&)> accept;
};

using quenlark::test_support::TempDir;

TEST(FileUploadWidget, StoredPathTable) {
  struct Case {
    const char* current;
    const char* picked;
    const char* stored;
  };
  // The picked name replaces the last part of the current path and the folder stays:
  // "deep/er/old.mp3" becomes "deep/er/a.mp3". With no current file the folder is sounds. The last
  // row also shows the path being tidied, as "./" and the doubled slash disappear.
  const Case cases[] = {
      {"", "/home/u/a.mp3", "sounds/a.mp3"},
      {"sounds/old.mp3", "/home/u/a.mp3", "sounds/a.mp3"},
      {"old.mp3", "/home/u/a.mp3", "a.mp3"},
      {"/music/old.mp3", "/home/u/a.mp3", "/music/a.mp3"},
      {"/old.mp3", "/home/u/a.mp3", "/a.mp3"},
      {"deep/er/old.mp3", "a.mp3", "deep/er/a.mp3"},
      {"./sounds//old.mp3", "/x/a.mp3", "sounds/a.mp3"},
  };
  for (const auto& c : cases) EXPECT_EQ(w::StoredPathFor(c.current, c.picked), c.stored) << c.current;
}

TEST(FileUploadWidget, PickNotifiesThenCopiesIntoSounds) {
  TempDir dir;
  // The source has to be a real file even though the copy is only recorded, since a pick that
  // cannot be opened is dropped.
  const auto src = dir.Write("home/a.mp3", "ID3 data");
  struct Case {
    const char* current;
    std::string stored;
  };
  const Case cases[] = {
      {"", "sounds/a.mp3"},
      {"sounds/old.mp3", "sounds/a.mp3"},
      // The copy lands in the sounds folder whatever folder the current file was in.
      {"old.mp3", "sounds/a.mp3"},
      {"/music/old.mp3", "sounds/a.mp3"},
  };
  for (const auto& c : cases) {
    Fixture f(c.current);
    f.Pick(src);
    ASSERT_EQ(f.calls, std::vector<std::string>{c.stored}) << c.current;
    EXPECT_EQ(f.widget->Text, c.stored);
    EXPECT_EQ(f.widget->GetCurrentFile(), c.stored);
    // The field shows the bare file name, while Text and GetCurrentFile hold the path with its
    // folder.
    EXPECT_EQ(f.widget->FileEntry()->text(), "a.mp3");
    EXPECT_TRUE(f.widget->ResetButton()->isEnabled());
    ASSERT_EQ(f.fsys->copies.size(), 1u);
    EXPECT_EQ(f.fsys->copies[0].first, src);
    EXPECT_EQ(f.fsys->copies[0].second, "/cfg/sounds/a.mp3");  // always the sounds folder
  }
}

TEST(FileUploadWidget, SameStoredPathCopiesWithoutNotifying) {
  TempDir dir;
  const auto src = dir.Write("home/a.mp3", "new");
  // The stored path stays "sounds/a.mp3", so there is nothing to report. The picked file may hold
  // different bytes, though, so the copy is still asked for.
  Fixture f("sounds/a.mp3");
  f.Pick(src);
  EXPECT_TRUE(f.calls.empty());
  EXPECT_EQ(f.fsys->copies.size(), 1u);
}

TEST(FileUploadWidget, RealCopyAndTheFileAlreadyInPlace) {
  TempDir dir;
  const auto src = dir.Write("home/a.mp3", "first bytes");
  Fixture f("", dir.path());
  f.fsys->real = true;
  f.Pick(src);
  EXPECT_EQ(ReadAll(fs::path(dir.path()) / "sounds" / "a.mp3"), "first bytes");

  // Picking the copy itself leaves it whole and asks for no copy.
  f.fsys->copies.clear();
  // With real set, copying a file onto itself would make copy_file throw, so the widget has to
  // notice the match before it asks for a copy.
  f.Pick((fs::path(dir.path()) / "sounds" / "a.mp3").string());
  EXPECT_TRUE(f.fsys->copies.empty());
  EXPECT_EQ(ReadAll(fs::path(dir.path()) / "sounds" / "a.mp3"), "first bytes");
  // Through another spelling of the same folder, too.
  f.Pick((fs::path(dir.path()) / "sounds" / ".." / "sounds" / "a.mp3").string());
  EXPECT_TRUE(f.fsys->copies.empty());
  EXPECT_EQ(ReadAll(fs::path(dir.path()) / "sounds" / "a.mp3"), "first bytes");
}

TEST(FileUploadWidget, StoresThePathTheCopyWrote) {
  TempDir dir;
  const auto src = dir.Write("home/a.mp3", "other bytes");
  Fixture f("sounds/old.mp3");
  // The copy is asked to write a.mp3 and answers with a-2.mp3. The stored path is built from that
  // answer, with the base "/cfg" taken off.
  f.fsys->reported = "/cfg/sounds/a-2.mp3";
  f.Pick(src);
  EXPECT_EQ(f.calls, std::vector<std::string>{"sounds/a-2.mp3"});
  EXPECT_EQ(f.widget->FileEntry()->text(), "a-2.mp3");
}

// Through the configuration's own file operations: another sound's file of the same name stays
// whole, and the copy is stored under the free name it took.
// A widget copying into basePath through the configuration's own file operations, whose
// chooser picks src; what it stored is in calls.
struct ConfigUpload {
  ConfigUpload(const std::string& basePath, const std::string& src) {
    w::FileUploadWidgetOptions opts;
    opts.BasePath = basePath;
    opts.AllowedFormats = {".mp3"};
    opts.OnChanged = [this](const std::string& p) { calls.push_back(p); };
    opts.Parent = &host;
    opts.FileSystem = std::make_shared<w::ConfigFileSystem>(std::shared_ptr(quenlark::config::NewFileSystem()));
    // Captures src by value, since the constructor's reference may be gone by the time the button
    // is clicked.
    opts.ChooseFile = [src]() -> Result<std::string> { return src; };
    widget = w::NewFileUploadWidget(opts);
    widget->setParent(&host);
  }
  // The application comes before the first widget, the host.
  [[maybe_unused]] const bool appStarted = (static_cast<void>(w::testing::App()), true);
  // Members are built in the order they are declared, so appStarted has to stay above host: Qt
  // aborts when a QWidget is made before the application.
  QWidget host;
  std::vector<std::string> calls;
  w::FileUploadWidget* widget = nullptr;
};

TEST(FileUploadWidget, ASameNamedFileOfAnotherSoundIsNeverReplaced) {
  TempDir dir;
  const auto src = dir.Write("home/a.mp3", "new bytes");
  const auto taken = dir.Write("sounds/a.mp3", "another sound's bytes");
  ConfigUpload upload(dir.path(), src);
  auto& calls = upload.calls;
  upload.widget->UploadButton()->click();
  // A taken name is no error: the copy moves on to a-2.mp3, and the stored path below follows it.
  EXPECT_EQ(TakeErrorDialog(), "");
  EXPECT_EQ(ReadAll(taken), "another sound's bytes");
  EXPECT_EQ(ReadAll(fs::path(dir.path()) / "sounds" / "a-2.mp3"), "new bytes");
  EXPECT_EQ(calls, std::vector<std::string>{"sounds/a-2.mp3"});
}

// A name that is not UTF-8 (Latin-1 "café") cannot be stored as it is: the copy takes the
// name the configuration will hold, free of any other file, so the stored path is the copy's.
TEST(FileUploadWidget, ANameThatIsNotUtf8IsCopiedUnderOneTheConfigurationHolds) {
  TempDir dir;
  const std::string latin1 = "caf\xE9.mp3";
  const std::string holdable = "caf\xEF\xBF\xBD.mp3";  // U+FFFD for the byte E9
  struct Case {
    const char* what;
    const char* inPlace;  // bytes already under the holdable name; null for none
    std::string stored;
  };
  // A name already in use is shared only if the bytes there are the picked ones. "another sound's
  // bytes" therefore pushes the copy to "-2", while "picked bytes" lets the existing name be
  // stored.
  const Case cases[] = {
      {"free", nullptr, "sounds/" + holdable},
      {"taken by another file", "another sound's bytes", "sounds/caf\xEF\xBF\xBD-2.mp3"},
      {"already holds these bytes", "picked bytes", "sounds/" + holdable},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case gets a new configuration folder, or the copy left by the first case would take the
    // name that the next one prepares. The source folder can be shared, as the same bytes are
    // written to it each time.
    TempDir cfg;
    const auto src = dir.Write("home/" + latin1, "picked bytes");
    if (c.inPlace) cfg.Write("sounds/" + holdable, c.inPlace);
    ConfigUpload upload(cfg.path(), src);
    const auto& calls = upload.calls;
    auto* widget = upload.widget;
    widget->UploadButton()->click();
    EXPECT_EQ(TakeErrorDialog(), "");
    ASSERT_EQ(calls, std::vector<std::string>{c.stored});
    // Converting text that is already valid changes nothing, so equality here shows that the
    // stored path is valid UTF-8.
    EXPECT_EQ(quenlark::utf8::ToValid(c.stored), c.stored);
    EXPECT_EQ(ReadAll(fs::path(cfg.path()) / c.stored), "picked bytes");
    // The raw name must not appear on disk either, or the folder would hold a file that no stored
    // path could name.
    EXPECT_FALSE(fs::exists(fs::path(cfg.path()) / "sounds" / latin1));
    if (c.inPlace) {
      // Whatever was in place keeps its bytes, both when the copy steps aside and when the file is
      // shared.
      EXPECT_EQ(ReadAll(fs::path(cfg.path()) / "sounds" / holdable), c.inPlace);
    }
    EXPECT_EQ(widget->FileEntry()->text().toStdString(), fs::path(c.stored).filename().string());
  }
}

TEST(FileUploadWidget, RefusedPicksAreShownAndKeepThePreviousFile) {
  TempDir dir;
  const auto mp3 = dir.Write("home/a.mp3", "x");
  const auto text = dir.Write("home/notes.txt", "x");
  // The folder's name ends in .mp3, so it passes the extension check and has to be caught for
  // being a folder.
  const auto folder = fs::path(dir.path()) / "home" / "folder.mp3";
  fs::create_directories(folder);
  struct Case {
    const char* what;
    std::string picked;
    bool copyFails;
    bool contentRefused;
    std::string error;
  };
  const Case cases[] = {
      {"failed copy", mp3, true, false, "Failed to copy file: copy failed"},
      {"wrong extension", text, false, false, "Cannot use notes.txt: only .mp3 files can be chosen"},
      {"folder", folder.string(), false, false, "Cannot use folder.mp3: it is a folder, not a file"},
      {"content refused", mp3, false, true, "Cannot use a.mp3: not a sound"},
  };
  for (const auto& c : cases) {
    Fixture f("sounds/old.mp3");
    f.fsys->fail = c.copyFails;
    if (c.contentRefused) f.accept = [](const std::string&) -> Status { return Fail("not a sound"); };
    f.Pick(c.picked);
    // Reading the message also closes its dialog, so the next case starts without one and sees its
    // own error.
    EXPECT_EQ(TakeErrorDialog(), c.error) << c.what;
    // Even the failed copy leaves no call: a new path is reported only once the copy has
    // succeeded.
    EXPECT_TRUE(f.calls.empty()) << c.what;
    EXPECT_EQ(f.widget->Text, "sounds/old.mp3") << c.what;
    EXPECT_EQ(f.widget->FileEntry()->text(), "old.mp3") << c.what;
    // The other three cases are refused before the copy stage, so no request may have been
    // recorded. The failed copy is left out because its attempt is on the list.
    if (!c.copyFails) {
      EXPECT_TRUE(f.fsys->copies.empty()) << c.what;
    }
  }
}

TEST(FileUploadWidget, ExtensionCheckIgnoresCase) {
  TempDir dir;
  const auto src = dir.Write("LOUD.MP3", "x");
  Fixture f("");
  f.Pick(src);
  // ".MP3" matches the allowed ".mp3", and the stored name keeps the capitals it was picked with.
  EXPECT_EQ(f.calls, std::vector<std::string>{"sounds/LOUD.MP3"});
}

TEST(FileUploadWidget, WithoutFileSystemOnlyThePathChanges) {
  TempDir dir;
  const auto src = dir.Write("b.mp3", "x");
  Fixture f("");
  // The member is cleared after construction, so the widget has to look at it when a file is
  // picked. The path is then stored and reported with no copy made.
  f.widget->FileSystem = nullptr;
  f.Pick(src);
  EXPECT_EQ(f.calls, std::vector<std::string>{"sounds/b.mp3"});
}

TEST(FileUploadWidget, CancelAndErrorsChangeNothing) {
  Fixture f("sounds/old.mp3");
  // The three picks run on one widget, since none of them may leave a trace for the next.
  f.Pick(std::string());  // cancelled
  f.Pick(Fail("dialog broke"));
  // The name would pass the extension check, so it is the missing file that stops this pick.
  f.Pick(std::string("/no/such/file.mp3"));  // cannot be opened
  EXPECT_TRUE(f.calls.empty());
  EXPECT_TRUE(f.fsys->copies.empty());
  EXPECT_EQ(f.widget->Text, "sounds/old.mp3");
  EXPECT_EQ(f.widget->FileEntry()->text(), "old.mp3");
}

TEST(FileUploadWidget, ClearAndValidate) {
  Fixture f("sounds/old.mp3");
  // The field is disabled and serves as a display: the file changes through the buttons or
  // SetFile, not by typing.
  EXPECT_FALSE(f.widget->FileEntry()->isEnabled());
  EXPECT_EQ(f.widget->FileEntry()->placeholderText(), "No file selected");
  EXPECT_TRUE(f.widget->Validate().has_value());
  f.widget->ResetButton()->click();
  // Clearing is reported as an empty path, and the reset button then switches itself off because
  // nothing is left to clear.
  EXPECT_EQ(f.calls, std::vector<std::string>{""});
  EXPECT_EQ(f.widget->FileEntry()->text(), "");
  EXPECT_FALSE(f.widget->ResetButton()->isEnabled());
  auto st = f.widget->Validate();
  ASSERT_FALSE(st.has_value());
  EXPECT_EQ(st.error().message(), "file is required");

  // The validator is given the stored path, and its error message takes the place of "file is
  // required". It also refuses paths made up of spaces and tabs.
  f.widget->SetValidator([](const std::string& p) -> Status {
    if (p.find_first_not_of(" \t") == std::string::npos) return Fail("sound file is required");
    return {};
  });
  f.widget->SetFile("   ");
  EXPECT_EQ(f.widget->Validate().error().message(), "sound file is required");
  f.widget->SetValidator(nullptr);
  // With the validator removed, the three spaces set above are accepted, so the check for blanks
  // belonged to it alone.
  EXPECT_TRUE(f.widget->Validate().has_value());

  Fixture empty("");
  EXPECT_FALSE(empty.widget->ResetButton()->isEnabled());
}

TEST(FileUploadWidget, DialogSizedToTheWindowAndFiltered) {
  w::testing::App();
  QWidget host;
  host.resize(1000, 500);
  w::FileUploadWidgetOptions opts;
  opts.AllowedFormats = {".mp3"};
  opts.Parent = &host;
  std::vector<std::string> calls;
  opts.OnChanged = [&](const std::string& p) { calls.push_back(p); };
  // ChooseFile is left unset here, so the button opens the widget's own QFileDialog.
  auto* widget = w::NewFileUploadWidget(opts);
  widget->setParent(&host);
  widget->UploadButton()->click();
  QFileDialog* dlg = widget->FileDialog();
  ASSERT_NE(dlg, nullptr);
  EXPECT_TRUE(dlg->isVisible());
  // Four fifths of the host in each direction: 1000 by 500 gives 800 by 400.
  EXPECT_EQ(dlg->size(), QSize(800, 400));
  EXPECT_EQ(dlg->nameFilters(), QStringList{"Files (*.mp3)"});
  // Rejecting is what the dialog's Cancel does, so no path may be reported afterwards.
  dlg->reject();
  EXPECT_TRUE(calls.empty());
}

}  // namespace
