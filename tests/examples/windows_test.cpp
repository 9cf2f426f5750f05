// Each windowed demonstration shows its window and returns once that window is closed.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QListWidget>
#include <QMenu>
#include <QMessageBox>
#include <QTest>
#include <filesystem>
#include <fstream>
#include <QTimer>
#include <functional>
#include <string_view>

#include "examples/demos.h"
#include "examples/examples.h"
#include "examples/gallery_test_support.h"
#include "examples/right_clickable_label.h"
#include "ui/toolkit/application.h"

namespace quenlark::examples {
namespace {

using testing_support::RunAndClose;
using testing_support::Shown;

TEST(ExampleWindows, EachShowsItsWindowAndEndsWhenClosed) {
  // Gives the demonstrations a directory of their own, so relative paths do not reach the source
  // tree.
  testing_support::InTempDir tmp;
  struct Case {
    const char* name;
    // A plain function pointer is enough, since the demonstrations take no arguments and return
    // nothing.
    void (*fn)();
    const char* title;  // "" where the wording is free
    // A default QSize is -1 by -1 and counts as empty, so the rows with {} take the last branch
    // below and must just show some area.
    QSize size;         // empty where the content decides
  };
  const Case cases[] = {
      {"file_manager", FileManagerExample, "Sounds File Manager", {800, 600}},
      {"enhanced_file_manager", EnhancedFileManagerExample, "Enhanced Sounds File Manager", {800, 600}},
      {"file_manager_with_filesystem", FileManagerWithFileSystemExample,
       "Sounds File Manager - With FileSystem Service", {800, 600}},
      {"contextual_menu", ContextualMenuExample, "List with Context Menu", {300, 300}},
      {"custom_grid_widget", CustomGridWidgetExample, "Grid 16:10 con scroll y sin tamaño mínimo", {600, 400}},
      {"draggable_grid", DraggableGridExample, "Qt Grid with Drag and Drop", {400, 300}},
      {"grid_warp", AspectGridWrapExample, "Grid 16:10 con scroll funcional", {800, 600}},
      {"grid_with_columns", GridWrapExample, "Grid adaptable", {600, 400}},
      {"progress_bar", ProgressBarExample, "Sound Progress Bar Demo", {400, 200}},
      {"file", FileExample, "File Upload Form", {400, 200}},
      {"file_dialog", FileDialogExample, "File Dialog Examples", {800, 600}},
      {"file_upload_widget", FileUploadWidgetExample, "File Upload Widget Example", {600, 600}},
      {"form", FormExample, "Formulario Horizontal", {400, 200}},
      {"form_validation", FormValidationExample, "", {400, 200}},
      {"form_validations", FormValidationsExample, "Formulario con Validación", {400, 300}},
      {"login_form", LoginFormExample, "Form Validation Example", {}},
      {"sound_form", SoundFormExample, "SoundForm Example", {600, 700}},
      {"color_picker", ColorPickerExample, "color picker sample", {}},
      {"selector", Selector, "Custom Selector", {300, 200}},
      {"svg_icon", SVGIconsExample, "Tinted SVG from File Resource", {300, 300}},
      {"theme_colors", ThemeColorsExample, "", {800, 600}},
      {"volume_slicer", VolumeSlicerExample, "Volume Slicer Example", {300, 200}},
      {"widget_color", WidgetColorExample, "Color Entry Widget Example", {500, 400}},
      {"loading_indicator", LoadingIndicatorExample, "Barra de Progreso Infinita", {350, 200}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // What the demonstrations print is caught and dropped. Both captures end within the same
    // round, because GoogleTest does not allow a second one on a stream that is still captured.
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    const Shown shown = RunAndClose(c.fn);
    (void)testing::internal::GetCapturedStderr();
    (void)testing::internal::GetCapturedStdout();
    // Rows without a title, form_validation and theme_colors, just need "Qt" somewhere in the
    // window's title.
    if (*c.title) EXPECT_EQ(shown.title, QString::fromUtf8(c.title));
    else EXPECT_THAT(shown.title.toStdString(), testing::HasSubstr("Qt"));
    if (std::string_view(c.name) == "theme_colors") {
      // The scroll area's minimum of 780 x 550 below the header and button needs more height.
      EXPECT_GE(shown.size.width(), c.size.width());
      EXPECT_GE(shown.size.height(), c.size.height());
    } else if (!c.size.isEmpty()) {
      EXPECT_EQ(shown.size, c.size);
    } else {
      EXPECT_FALSE(shown.size.isEmpty());
    }
  }
  // The theme colours demonstration switches the shared application's theme.
  ExampleApp()->GetSettings().SetTheme(ui::toolkit::SystemDefaultTheme());
}

TEST(ExampleWindows, ContextualMenuRowsAnswerEachButton) {
  std::vector<std::string> texts;
  // An empty selection gives the row -1, so -2 tells apart a callback that ended before it read
  // the row.
  int rowAfterRight = -2, rowAfterLeft = -2;
  QStringList menuItems;
  testing::internal::CaptureStdout();
  // The callback works on the open window, and its findings are copied to the variables outside
  // because the widgets are gone once the call returns.
  RunAndClose(ContextualMenuExample, [&](QWidget* w) {
    auto* list = w->findChild<QListWidget*>();
    // A failed assertion leaves just the callback. The window is still closed, and the checks
    // after the run then report what was not filled in.
    ASSERT_NE(list, nullptr);
    RightClickableLabel* folder = nullptr;
    RightClickableLabel* file = nullptr;
    for (auto* label : w->findChildren<RightClickableLabel*>()) {
      texts.push_back(label->Text);
      if (label->Text == "Folder1") folder = label;
      if (label->Text == "File1.txt") file = label;
    }
    ASSERT_NE(folder, nullptr);
    ASSERT_NE(file, nullptr);
    QTest::mouseClick(folder, Qt::MiddleButton);  // nothing
    // Checked before the right click, so that the menu found afterwards must come from that click.
    EXPECT_EQ(w->findChild<QMenu*>(), nullptr);
    QTest::mouseClick(folder, Qt::RightButton);
    // The right click also selects the row: Folder1 is the third label, hence row 2.
    rowAfterRight = list->currentRow();
    QMenu* menu = w->findChild<QMenu*>();
    ASSERT_NE(menu, nullptr);
    for (QAction* a : menu->actions()) menuItems << a->text();
    menu->actions()[1]->trigger();
    // The menu is closed and the event handled before the next click, so that an open popup does
    // not get in its way.
    menu->close();
    testing_support::ProcessEvents();
    QTest::mouseClick(file, Qt::LeftButton);
    rowAfterLeft = list->currentRow();
  });
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(texts, (std::vector<std::string>{"File1.txt", "File2.txt", "Folder1", "Image.png"}));
  EXPECT_EQ(rowAfterRight, 2);
  EXPECT_EQ(menuItems, (QStringList{"Open Folder1", "Delete"}));
  EXPECT_EQ(rowAfterLeft, 0);
  // Choosing Delete and the left click print one line each; the middle and right clicks add
  // nothing of their own.
  EXPECT_EQ(out, "Delete clicked: Folder1\nLeft clicked on: File1.txt\n");
}

TEST(ExampleWindows, PlayerListsTheExampleSoundsByBaseName) {
  testing_support::InTempDir tmp;
  // The script works in its current directory, so the shell changes to the temporary one first.
  // The single quotes keep paths with spaces in one piece.
  auto made = test_support::RunCommand(
      {"sh", "-c", std::string("cd '") + tmp.dir().path() + "' && '" QUENLARK_SOURCE_DIR "/scripts/make-example-sounds'"});
  ASSERT_TRUE(made.has_value());
  // A value above just means that the command ran; the exit status tells whether it succeeded, and
  // its error text goes into the failure message.
  ASSERT_EQ(made->exitStatus, 0) << made->stderrText;
  testing::internal::CaptureStdout();
  const Shown shown = RunAndClose(PlayerExample);
  (void)testing::internal::GetCapturedStdout();
  EXPECT_EQ(shown.title, "Reproductor de sonidos con Qt y SDL");
  EXPECT_EQ(shown.size, QSize(600, 400));
  // Two entries share a base name and both stay in the list, so equal names are not merged.
  EXPECT_EQ(shown.texts, (QStringList{"creepy_halloween_melody.mp3", "creepy_halloween_melody.mp3",
                                      "man_scream_1.mp3"}));
}

TEST(ExampleWindows, PlayerWithoutSoundFolderShowsAnEmptyList) {
  testing_support::InTempDir tmp;
  // The directory is new and has no sound folder, yet the window must still open with its usual
  // title.
  const Shown shown = RunAndClose(PlayerExample);
  EXPECT_EQ(shown.title, "Reproductor de sonidos con Qt y SDL");
  EXPECT_TRUE(shown.texts.isEmpty());
}

TEST(ExampleWindows, PlayerShowsAnErrorForAFileItCannotDecode) {
  testing_support::InTempDir tmp;
  std::filesystem::create_directories("example_config/sounds");
  // The temporary stream is closed at the end of this statement, so the file is complete before
  // the player reads it.
  std::ofstream("example_config/sounds/broken.mp3") << "this is text, not MP3 data";
  QString error;
  const Shown shown = RunAndClose(PlayerExample, [&](QWidget* w) {
    auto* list = w->findChild<QListWidget*>();
    ASSERT_NE(list, nullptr);
    // Selecting the row makes the player try the file. Events are handled next, so that the
    // message is open when its text is taken.
    list->setCurrentRow(0);
    testing_support::ProcessEvents();
    error = testing_support::TakeMessage(w);
  });
  // The file is listed although it cannot be decoded; the failure appears once it is chosen. The
  // wording of the message is left open, but it must not be empty.
  EXPECT_EQ(shown.texts, QStringList{"broken.mp3"});
  EXPECT_FALSE(error.isEmpty());
}

}  // namespace
}  // namespace quenlark::examples
