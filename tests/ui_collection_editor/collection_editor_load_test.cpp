// The editor's sound reloads: a reload that finishes after a newer one must not overwrite it.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <atomic>
#include <future>

#include "collection/collection_service.h"
#include "support/audio_fixtures.h"
#include "support/qt_events.h"
#include "ui/collection_editor/collection_editor.h"

namespace quenlark::ui::collection_editor {
namespace {

namespace ts = quenlark::test_support;

// The real service, whose reads of one collection's sounds wait until released.
class SlowService final : public collection::CollectionService {
 public:
  SlowService(std::shared_ptr<collection::CollectionService> inner, std::string slowID)
      : inner(std::move(inner)), slowID(std::move(slowID)), released(release.get_future().share()) {}
  void Release() { release.set_value(); }

  Status CreateCollection(const config::Collection& c) override { return inner->CreateCollection(c); }
  Status CreateSound(const std::string& id, const config::Sound& s) override { return inner->CreateSound(id, s); }
  Status DeleteCollection(const std::string& id) override { return inner->DeleteCollection(id); }
  Status DeleteSound(const std::string& id, const std::string& s) override { return inner->DeleteSound(id, s); }
  Result<std::vector<config::Collection>> GetCollections() override { return inner->GetCollections(); }
  std::string GetConfigFilePath() const override { return inner->GetConfigFilePath(); }
  Result<std::vector<config::Sound>> GetSounds(const std::string& id) override {
    if (id != slowID) return inner->GetSounds(id);
    slowEntered = true;
    released.wait();
    auto sounds = inner->GetSounds(id);
    slowDone = true;
    return sounds;
  }
  std::atomic<bool> slowEntered{false}, slowDone{false};
  Status UpdateCollection(const config::Collection& c) override { return inner->UpdateCollection(c); }
  Status UpdateSound(const std::string& id, const config::Sound& s) override { return inner->UpdateSound(id, s); }

 private:
  std::shared_ptr<collection::CollectionService> inner;
  std::string slowID;
  std::promise<void> release;
  std::shared_future<void> released;
};

using ts::PumpFor;

TEST(EditorReloads, AnOlderReloadFinishingLastIsDropped) {
  auto app = toolkit::NewApplication("com.quenlark.test.editor");
  ts::TempDir dir;
  const std::string path = dir.File("config.json");
  ASSERT_TRUE(ts::WriteFile(path, R"({"audio":{"sampleRate":44100},"collections":[)"
                                  R"({"id":"c0","name":"Drums","sounds":[{"id":"d","label":"Kick","file":"k.mp3"}]},)"
                                  R"({"id":"c1","name":"Voices","sounds":[{"id":"v","label":"Hello","file":"h.mp3"}]}]})"));
  auto service = std::make_shared<SlowService>(collection::NewCollectionService(path), "c0");
  auto editor = NewCollectionEditor(app, service);
  ASSERT_TRUE(editor->Initialize());  // starts reading Drums, which hangs
  // Chosen once the read of Drums is under way, after the reload's pause: chosen sooner, the
  // older reload would be dropped before it reads at all.
  ASSERT_TRUE(ts::ProcessUntil([&] { return service->slowEntered.load(); })) << "Drums was never read";
  editor->GetHeader()->SetSelectedCollection("Voices");
  ASSERT_TRUE(ts::ProcessUntil([&] { return !editor->IsLoading(); })) << "the newer reload never landed";
  ASSERT_EQ(editor->CurrentSounds().size(), 1u);
  EXPECT_EQ(editor->CurrentSounds()[0].ID, "v");

  // The older read returns last; what it would post runs in the turns after.
  service->Release();
  ASSERT_TRUE(ts::ProcessUntil([&] { return service->slowDone.load(); }));
  PumpFor(300);
  ASSERT_EQ(editor->CurrentSounds().size(), 1u);
  EXPECT_EQ(editor->CurrentSounds()[0].ID, "v");
  EXPECT_FALSE(editor->IsLoading());
}

}  // namespace
}  // namespace quenlark::ui::collection_editor
