/*
 * Renders the collection editor with data from a real service and saves its views as PNG files,
 * once per theme. Each round sets the theme, fills a fresh configuration file with a collection
 * and three sounds, builds the editor in a window, grabs its states in turn and takes it down
 * again. The collection is deleted last because the earlier pictures need it.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QImage>
#include <QListWidget>
#include <QTabWidget>
#include <QVBoxLayout>

#include "collection/collection_service.h"
#include "config/app_config_service.h"
#include "editor_test_support.h"
#include "ui/collection_editor/collection_editor.h"
#include "ui/toolkit/theme.h"

namespace ce = quenlark::ui::collection_editor;
namespace t = quenlark::ui::collection_editor::testing;
namespace ts = quenlark::test_support;

namespace {

// Pictures of the three tabs, the overlay, the new-collection form and the empty editor in both themes, written to the
// build folder for a look by eye.
TEST(EditorScreenshots, ThreeTabsInBothThemes) {
  auto app = t::App();
  const QString outDir = QStringLiteral(QUENLARK_BINARY_DIR "/screenshots/collection_editor");
  ASSERT_TRUE(QDir().mkpath(outDir));
  struct Theme {
    const char* name;
    quenlark::ui::toolkit::ThemePtr theme;
  };
  const Theme themes[] = {{"light", quenlark::ui::toolkit::LightTheme()}, {"dark", quenlark::ui::toolkit::DarkTheme()}};
  // The settings belong to the application object, which other tests may share, so the theme is
  // put back at the end.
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
    // c has no ID set, so the one CreateSound needs is read back from the service.
    const std::string id = service->GetCollections()->front().ID;
    for (const char* l : {"Kick", "Snare", ""}) {
      // The empty label takes the file sounds/hat.mp3 and gives the list a row without a name;
      // Snare alone has MultiShoot on.
      auto s = t::MakeSound("", l, std::string("sounds/") + (*l ? l : "hat") + ".mp3");
      s.TextColor = "#FFEE0080";
      s.MultiShoot = std::string(l) == "Snare";
      ASSERT_TRUE(service->CreateSound(id, s));
    }
    {
      QWidget window;
      window.resize(900, 650);
      auto* layout = new QVBoxLayout(&window);
      auto editor = ce::NewCollectionEditor(app, service);
      editor->SetParentWindow(&window);
      editor->SetUseLoadingDelay(false);
      ASSERT_TRUE(editor->Initialize());
      layout->addWidget(editor->GetContainer());
      window.show();
      t::Drain();
      const char* tabNames[] = {"config", "sounds", "add_sound"};
      for (int i = 0; i < 3; ++i) {
        editor->GetEditorTabs()->TabContainer()->setCurrentIndex(i);
        t::Drain();
        const QImage img = window.grab().toImage();
        EXPECT_FALSE(img.isNull());
        // Theme and view both go into the name, as in editor_light_config.png, so no picture
        // overwrites another.
        EXPECT_TRUE(img.save(QStringLiteral("%1/editor_%2_%3.png").arg(outDir, th.name, tabNames[i])));
      }
      auto shot = [&](const char* what) {
        t::Drain();
        EXPECT_TRUE(window.grab().toImage().save(QStringLiteral("%1/editor_%2_%3.png").arg(outDir, th.name, what)));
      };
      editor->GetEditorTabs()->ShowLoading();
      shot("loading");
      editor->GetEditorTabs()->HideLoading();
      editor->GetHeader()->NewCollectionButton()->click();
      shot("new_collection");
      editor->NewCollectionFormPart()->CancelButton()->click();
      // With no collection left the tabs give way to the message.
      editor->GetHeader()->DeleteCollectionButton()->click();
      // The click on Delete only opens the question; this answer removes the collection.
      editor->DeleteCollectionDialog()->ConfirmButton()->click();
      t::CloseMessageBoxes();
      shot("no_collection");
      window.hide();
      t::CloseMessageBoxes();
      // The editor goes while the window that holds its container still exists; the Drain after
      // the block runs what both leave in the event queue.
      editor.reset();
    }
    t::Drain();
  }
  app->GetSettings().SetTheme(previous);
}

}  // namespace
