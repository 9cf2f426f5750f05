/*
 * Draws the collection editor in each of its main states, once per theme, checks that every
 * picture is really painted on the theme's background and keeps it. Each round has its own
 * temporary configuration, service and window, so the light round leaves no data for the dark one.
 * Within a round the states follow from one another: the tabs need the collection created first,
 * and the last step deletes it, so the order of the shots matters.
 */
#include <gtest/gtest.h>

#include <QImage>
#include <QListWidget>
#include <QTabWidget>

#include "collection/collection_service.h"
#include "config/app_config_service.h"
#include "editor_test_support.h"
#include "support/qt_screenshots.h"
#include "ui/collection_editor/collection_editor.h"
#include "ui/toolkit/theme.h"

namespace ce = quenlark::ui::collection_editor;
namespace t = quenlark::ui::collection_editor::testing;
namespace ts = quenlark::test_support;

namespace {

// The three tabs, the overlay, the new-collection form and the empty editor in both themes are drawn in the theme's
// colours; `make screenshots` keeps the pictures for a look by eye.
TEST(EditorScreenshots, ThreeTabsInBothThemes) {
  auto app = t::App();
  struct Theme {
    const char* name;
    quenlark::ui::toolkit::ThemePtr theme;
  };
  const Theme themes[] = {{"light", quenlark::ui::toolkit::LightTheme()}, {"dark", quenlark::ui::toolkit::DarkTheme()}};
  // The theme is a setting of the application, not of the editor, so it is put back after the
  // loop.
  const auto previous = app->GetSettings().Theme();
  for (const auto& th : themes) {
    app->GetSettings().SetTheme(th.theme);
    ts::TempDir dir;
    const std::string path = dir.File("config.json");
    ASSERT_TRUE(ts::WriteFile(path, quenlark::config::kDefaultConfigContent));
    std::shared_ptr<quenlark::collection::CollectionService> service(quenlark::collection::NewCollectionService(path));
    quenlark::config::Collection c;
    c.Name = "Drums";
    c.BackgroundColor = "#3366CCFF";
    ASSERT_TRUE(service->CreateCollection(c));
    // The service assigns the ID, so it is read back; the new collection is the only one in the
    // fresh file.
    const std::string id = service->GetCollections()->front().ID;
    // The empty label covers a sound without a name; its file then becomes sounds/hat.mp3.
    for (const char* l : {"Kick", "Snare", ""}) {
      auto s = t::MakeSound("", l, std::string("sounds/") + (*l ? l : "hat") + ".mp3");
      s.TextColor = "#FFEE0080";
      s.MultiShoot = std::string(l) == "Snare";
      ASSERT_TRUE(service->CreateSound(id, s));
    }
    {
      auto shown = t::ShowEditor(app, service, QSize(900, 650));
      ASSERT_TRUE(shown);
      QWidget& window = shown->window;
      auto& editor = shown->editor;
      t::Drain();
      // Compares with the background of the theme in force, so it works only after SetTheme. A
      // failed check does not stop the run, and SCOPED_TRACE names the theme and the state. The
      // light theme's first picture is editor_light_config.
      auto shot = [&](const char* what) {
        SCOPED_TRACE(std::string(th.name) + " " + what);
        const QImage img = ts::Grab(&window);
        EXPECT_TRUE(ts::LooksDrawn(img, quenlark::ui::toolkit::CurrentQColor("background")));
        ts::KeepScreenshot(img, QStringLiteral("collection_editor/editor_%1_%2").arg(th.name, what));
      };
      const char* tabNames[] = {"config", "sounds", "add_sound"};
      // The names follow the tab order: 0 is the configuration, 1 the sound list and 2 the form
      // for adding.
      for (int i = 0; i < 3; ++i) {
        editor->GetEditorTabs()->TabContainer()->setCurrentIndex(i);
        shot(tabNames[i]);
      }
      editor->GetEditorTabs()->ShowLoading();
      shot("loading");
      // The overlay has to go before the next state, or it would cover the form.
      editor->GetEditorTabs()->HideLoading();
      editor->GetHeader()->NewCollectionButton()->click();
      shot("new_collection");
      editor->NewCollectionFormPart()->CancelButton()->click();
      // With no collection left the tabs give way to the message.
      editor->GetHeader()->DeleteCollectionButton()->click();
      editor->DeleteCollectionDialog()->ConfirmButton()->click();
      // Deleting reports its success in a message box, which is closed before the picture is
      // taken.
      t::CloseMessageBoxes();
      shot("no_collection");
      window.hide();
      t::CloseMessageBoxes();
      // The editor goes before its window. Events still queued are run after this block, while the
      // service and the temporary directory exist.
      editor.reset();
    }
    t::Drain();
  }
  app->GetSettings().SetTheme(previous);
}

}  // namespace
