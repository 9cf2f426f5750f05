#pragma once

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QVBoxLayout>
#include <memory>
#include <filesystem>
#include <string>

#include "collection/collection_service.h"
#include "config/config.h"
#include "support/audio_fixtures.h"
#include "support/qt_events.h"
#include "ui/collection_editor/collection_editor.h"
#include "ui/toolkit/application.h"
#include "ui/toolkit/dialogs.h"

namespace quenlark::ui::collection_editor::testing {

inline std::shared_ptr<toolkit::Application> App() { return toolkit::NewApplication("com.quenlark.editor.test"); }

using test_support::Drain;

// The visible message box with that title, or nullptr.
inline QMessageBox* FindMessageBox(const QString& title) {
  for (QWidget* w : QApplication::topLevelWidgets()) {
    auto* box = qobject_cast<QMessageBox*>(w);
    if (box && box->isVisible() && box->windowTitle() == title) return box;
  }
  return nullptr;
}

// Presses the dialog's button with that text; false when there is none.
inline bool Press(QMessageBox* box, const QString& text) {
  if (!box) return false;
  for (QAbstractButton* b : box->buttons()) {
    if (b->text() == text) {
      b->click();
      Drain();
      return true;
    }
  }
  return false;
}

// An editor of service laid out in a window of that size and shown, loaded without the
// loading delay; nullptr (and a failure) when it does not initialise.
struct ShownEditor {
  QWidget window;
  std::shared_ptr<CollectionEditor> editor;  // goes before the window
};
inline std::unique_ptr<ShownEditor> ShowEditor(std::shared_ptr<toolkit::Application> app,
                                               std::shared_ptr<collection::CollectionService> service, QSize size) {
  auto shown = std::make_unique<ShownEditor>();
  shown->window.resize(size);
  auto* layout = new QVBoxLayout(&shown->window);
  shown->editor = NewCollectionEditor(std::move(app), std::move(service));
  shown->editor->SetParentWindow(&shown->window);
  shown->editor->SetUseLoadingDelay(false);
  if (!shown->editor->Initialize()) {
    ADD_FAILURE() << "the editor did not initialise";
    return nullptr;
  }
  layout->addWidget(shown->editor->GetContainer());
  shown->window.show();
  return shown;
}

// The service whose changes all fail while failWrites is set, as when the configuration file
// cannot be written; reads go through.
class FailingWrites final : public collection::CollectionService {
 public:
  explicit FailingWrites(std::shared_ptr<collection::CollectionService> inner) : inner_(std::move(inner)) {}
  bool failWrites = false;

  Status CreateCollection(const config::Collection& c) override { return write([&] { return inner_->CreateCollection(c); }); }
  Status CreateSound(const std::string& id, const config::Sound& s) override {
    return write([&] { return inner_->CreateSound(id, s); });
  }
  Status DeleteCollection(const std::string& id) override { return write([&] { return inner_->DeleteCollection(id); }); }
  Status DeleteSound(const std::string& id, const std::string& soundID) override {
    return write([&] { return inner_->DeleteSound(id, soundID); });
  }
  Result<std::vector<config::Collection>> GetCollections() override { return inner_->GetCollections(); }
  std::string GetConfigFilePath() const override { return inner_->GetConfigFilePath(); }
  Result<std::vector<config::Sound>> GetSounds(const std::string& id) override { return inner_->GetSounds(id); }
  Status UpdateCollection(const config::Collection& c) override { return write([&] { return inner_->UpdateCollection(c); }); }
  Status UpdateSound(const std::string& id, const config::Sound& s) override {
    return write([&] { return inner_->UpdateSound(id, s); });
  }

 private:
  template <typename F>
  Status write(F&& f) {
    if (failWrites) return Fail("failed to write config: read-only file system");
    return f();
  }
  std::shared_ptr<collection::CollectionService> inner_;
};

// Closes every message box still open.
inline void CloseMessageBoxes() {
  for (QWidget* w : QApplication::topLevelWidgets()) {
    if (auto* box = qobject_cast<QMessageBox*>(w); box && box->isVisible()) box->close();
  }
  Drain();
}

// A playable MP3 at base/rel (a copy of one generated once per process); false when the
// tools to make one are missing.
inline bool PlaceMp3(const std::string& base, const std::string& rel) {
  const std::string& made = test_support::SharedMp3({});
  if (made.empty()) return false;
  const std::filesystem::path to = std::filesystem::path(base) / rel;
  std::filesystem::create_directories(to.parent_path());
  std::error_code ec;
  std::filesystem::copy_file(made, to, std::filesystem::copy_options::overwrite_existing, ec);
  return !ec;
}

inline config::Sound MakeSound(const std::string& id, const std::string& label, const std::string& file = "") {
  config::Sound s;
  s.ID = id;
  s.Label = label;
  s.File = file.empty() ? "sounds/" + id + ".mp3" : file;
  s.Volume = 0.5;
  return s;
}

}  // namespace quenlark::ui::collection_editor::testing
