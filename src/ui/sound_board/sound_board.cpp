#include "ui/sound_board/sound_board.h"

#include <fmt/format.h>

#include <QStackedLayout>
#include <QVBoxLayout>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "logger/logger.h"
#include "ui/sound_board/collection_selector.h"
#include "ui/sound_board/color_resolver.h"
#include "ui/sound_board/playback_controller.h"
#include "ui/sound_board/sound_grid.h"
#include "ui/sound_board/sound_panel_factory.h"
#include "ui/sound_board/state_panel.h"
#include "ui/toolkit/run_on_ui_thread.h"

namespace quenlark::ui::sound_board {

namespace {

// Loads run on detached threads. A program that quits during a load waits for it at exit, so
// that no worker still runs while the process's static objects (the logger's) are destroyed.
class LoadWorkers {
 public:
  static void Started() {
    auto& s = get();
    std::lock_guard l(s.mu);
    ++s.active;
  }
  static void Ended() {
    auto& s = get();
    std::lock_guard l(s.mu);
    if (--s.active == 0) s.cv.notify_all();
  }

 private:
  struct State {
    std::mutex mu;
    std::condition_variable cv;
    int active = 0;
  };
  static State& get() {
    static State* s = [] {
      auto* st = new State();  // never destroyed: used by the exit handler
      std::atexit([] {
        auto& w = get();
        std::unique_lock l(w.mu);
        w.cv.wait(l, [&] { return w.active == 0; });
      });
      return st;
    }();
    return *s;
  }
};

std::shared_ptr<const PlaybackCallbacks> gridCallbacks(const std::shared_ptr<SoundGrid>& grid) {
  auto callbacks = std::make_shared<PlaybackCallbacks>();
  // Weak: sounds may go on playing after the board is gone.
  std::weak_ptr<SoundGrid> weak = grid;
  callbacks->OnProgress = [weak](const std::string& soundID, float p) {
    if (auto g = weak.lock()) g->UpdateButtonProgress(soundID, p);
  };
  auto state = [weak](const char* text) {
    return [weak, text](const std::string& soundID) {
      if (auto g = weak.lock()) g->UpdateButtonState(soundID, text);
    };
  };
  callbacks->OnStarted = state("playing");
  callbacks->OnResumed = state("playing");
  callbacks->OnPaused = state("paused");
  callbacks->OnFinished = [weak](const std::string& soundID) {
    if (auto g = weak.lock()) {
      g->UpdateButtonState(soundID, "stopped");
      g->UpdateButtonProgress(soundID, 0);
    }
  };
  return callbacks;
}

}  // namespace

SoundBoard::SoundBoard(Token, SoundBoardOptions options)
    : app(std::move(options.App)),
      audioSystem(std::move(options.CoreAudioSystem)),
      soundInfoProvider(std::move(options.SoundInfoProvider)),
      collectionService(std::move(options.CollectionService)),
      onOpenCollectionEditor(std::move(options.OnOpenCollectionEditor)) {
  logger::Debug("Sound board creation started");
  defaultColors = color_utils::NewDefaultColors(app);
  mainContainer = new QWidget();
  mainStack = new QStackedLayout(mainContainer);
  mainStack->setContentsMargins(0, 0, 0, 0);
  colorResolver = NewColorResolver(defaultColors);
  soundGrid = NewSoundGrid();
  playbackController = NewPlaybackController(audioSystem, gridCallbacks(soundGrid));
  soundPanelFactory = NewSoundPanelFactory(colorResolver, playbackController);
}

SoundBoard::~SoundBoard() {
  // Once shown, the container belongs to the window that shows it.
  if (mainContainer && !mainContainer->parent()) delete mainContainer.data();
}

std::shared_ptr<SoundBoard> NewSoundBoard(SoundBoardOptions options) {
  const bool hasAudioSystem = options.CoreAudioSystem != nullptr;
  const bool hasSoundInfoProvider = options.SoundInfoProvider != nullptr;
  const bool hasCollectionService = options.CollectionService != nullptr;
  auto board = std::make_shared<SoundBoard>(SoundBoard::Token{}, std::move(options));
  board->buildUI();
  logger::Debug("Sound board created", "hasAudioSystem", hasAudioSystem, "hasSoundInfoProvider", hasSoundInfoProvider,
                "hasCollectionService", hasCollectionService);
  return board;
}

namespace {

std::vector<config::Collection> readCollections(collection::CollectionService* service) {
  if (!service) return {};
  auto collections = service->GetCollections();
  if (!collections) {
    logger::Error("Failed to load collections", "error", collections.error());
    return {};
  }
  return std::move(*collections);
}

std::vector<collectionSelectorOption> selectorOptions(const std::vector<config::Collection>& collections) {
  std::vector<collectionSelectorOption> options;
  options.reserve(collections.size());
  for (const auto& c : collections) options.push_back({c.ID, c.Name});
  return options;
}

}  // namespace

void SoundBoard::buildUI() {
  logger::Debug("Building UI");
  const auto collections = readCollections(collectionService.get());
  std::weak_ptr<SoundBoard> weak = weak_from_this();
  selector = newCollectionSelector(
      selectorOptions(collections),
      [weak](const std::string& id) {
        if (auto self = weak.lock()) self->onSelectCollection(id);
      },
      "");
  selector->setParent(mainContainer);
  selector->hide();
  statePanel = NewStatePanel(onOpenCollectionEditor);
  statePanel->GetContainer()->setParent(mainContainer);
  if (!collections.empty()) {
    showSelectCollection();
    logger::Debug("UI built with select collection state", "collectionCount", collections.size());
  } else {
    showNoCollections();
    logger::Debug("UI built with no collections state");
  }
  logger::Debug("UI build completed");
}

QWidget* SoundBoard::GetContainer() const { return mainContainer.data(); }

collectionSelector* SoundBoard::Selector() const { return selector.data(); }

void SoundBoard::setContent(QWidget* view) {
  logger::Debug("Updating main container content");
  QPointer<QWidget> old = currentView;
  currentView = view;
  mainStack->addWidget(view);
  mainStack->setCurrentWidget(view);
  view->show();
  if (old && old != view) {
    // The selector and the message panel outlive every view.
    for (QWidget* keep : {static_cast<QWidget*>(selector.data()), statePanel->GetContainer()}) {
      if (keep && keep->parentWidget() == old) {
        keep->hide();
        keep->setParent(mainContainer);
      }
    }
    mainStack->removeWidget(old);
    old->hide();
    old->deleteLater();
  }
  mainContainer->update();
  logger::Debug("Main container content updated");
}

QWidget* SoundBoard::withSelector(QWidget* center) {
  auto* view = new QWidget();
  auto* layout = new QVBoxLayout(view);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(selector);
  if (center) layout->addWidget(center, 1);
  selector->show();
  if (center) center->show();
  return view;
}

void SoundBoard::showLoading() {
  logger::Debug("Showing loading state");
  statePanel->ShowLoading();
  setContent(withSelector(statePanel->GetContainer()));
}

void SoundBoard::showNoCollections() {
  logger::Debug("Showing no collections state");
  statePanel->ShowNoCollections();
  auto* view = new QWidget();
  auto* layout = new QVBoxLayout(view);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(statePanel->GetContainer());
  statePanel->GetContainer()->show();
  setContent(view);
}

void SoundBoard::showSelectCollection() {
  logger::Debug("Showing select a collection state");
  statePanel->ShowSelectCollection();
  setContent(withSelector(statePanel->GetContainer()));
}

void SoundBoard::showNoSounds() {
  logger::Debug("Showing no sounds state");
  statePanel->ShowNoSounds();
  setContent(withSelector(statePanel->GetContainer()));
}

void SoundBoard::RefreshCollections() {
  logger::Debug("Refreshing collections list");
  // Whatever a load still in flight would show is out of date now.
  ++loadGeneration;
  const std::string previous = selector->selected();
  const auto collections = readCollections(collectionService.get());
  selector->UpdateOptions(selectorOptions(collections));

  if (collections.empty()) {
    showNoCollections();
    logger::Debug("Refresh completed with no collections state");
    return;
  }
  if (!previous.empty()) {
    const bool exists = std::any_of(collections.begin(), collections.end(),
                                    [&](const config::Collection& c) { return c.ID == previous; });
    if (exists) {
      selector->setSelected(previous);
      logger::Debug("Restored collection selection", "collectionID", previous);
      return;
    }
    showSelectCollection();
    logger::Debug("Previous collection no longer exists, showing select collection state", "previousCollectionID",
                  previous);
    return;
  }
  showSelectCollection();
  logger::Debug("No previous selection, showing select collection state");
}

void SoundBoard::SelectCollection(const std::string& collectionID) {
  logger::Debug("Collection selected", "collectionID", collectionID);
  selector->setSelected(collectionID);
}

void SoundBoard::onSelectCollection(const std::string& collectionID) {
  logger::Debug("Collection selection changed", "collectionID", collectionID);
  refresh(collectionID);
}

void SoundBoard::refresh(const std::string& collectionID) {
  logger::Debug("Refreshing collection view", "collectionID", collectionID);
  const uint64_t generation = ++loadGeneration;
  showLoading();
  LoadWorkers::Started();
  std::thread([self = shared_from_this(), collectionID, generation]() mutable {
    self->buildCollection(collectionID, generation);
    // The last reference may be this one: let it go on the UI thread, where widgets live.
    toolkit::RunOnUiThread([self = std::move(self)] {});
    LoadWorkers::Ended();
  }).detach();
}

void SoundBoard::post(uint64_t generation, std::function<void(SoundBoard&)> fn) {
  toolkit::RunOnUiThread([weak = weak_from_this(), generation, fn = std::move(fn)] {
    auto self = weak.lock();
    if (!self || self->loadGeneration.load() != generation) return;
    fn(*self);
  });
}

void SoundBoard::BuildColection(const std::string& collectionID) {
  buildCollection(collectionID, loadGeneration.load());
}

// On the worker: touches no widget, only the services (safe from any thread) and posts.
void SoundBoard::buildCollection(const std::string& collectionID, uint64_t generation) {
  logger::Debug("Building collection", "collectionID", collectionID);
  auto col = getCollection(collectionID);
  if (!col) {
    logger::Error("Failed to load collection", "collectionID", collectionID, "error", col.error());
    post(generation, [](SoundBoard& b) { b.showNoSounds(); });
    return;
  }
  std::vector<collection::SoundInfo> sounds;
  if (soundInfoProvider) {
    auto infos = soundInfoProvider->GetSoundInfos(collectionID);
    if (!infos) {
      logger::Error("Failed to load sounds for collection", "collectionID", collectionID, "error", infos.error());
    } else {
      sounds = std::move(*infos);
    }
  }
  if (sounds.empty()) {
    logger::Debug("No sounds found for collection", "collectionID", collectionID);
    post(generation, [](SoundBoard& b) { b.showNoSounds(); });
    return;
  }

  logger::Debug("Preloading sounds", "collectionID", collectionID, "soundCount", sounds.size());
  const size_t n = sounds.size();
  for (size_t i = 0; i < n; ++i) {
    const auto& sound = sounds[i];
    std::string message = fmt::format("Loading sound '{}' ({}/{})", sound.Label, i + 1, n);
    post(generation, [message = std::move(message)](SoundBoard& b) { b.statePanel->ShowLoadingProgress(message); });
    if (!audioSystem) continue;
    auto status = audioSystem->PreloadSound(sound.ID, sound.ResolvedPath, sound.FileSize);
    if (!status) {
      logger::Error("Failed to preload sound", "soundID", sound.ID, "soundName", sound.Label, "error", status.error());
    }
  }

  post(generation, [col = std::move(*col), sounds = std::move(sounds), collectionID](SoundBoard& b) {
    b.buildSoundPanel(col, sounds);
    logger::Debug("Collection build completed", "collectionID", collectionID, "soundCount", sounds.size());
  });
}

Result<config::Collection> SoundBoard::getCollection(const std::string& collectionID) {
  logger::Debug("Getting collection", "collectionID", collectionID);
  if (!collectionService) return Fail(fmt::format("collection {} not found", collectionID));
  auto collections = collectionService->GetCollections();
  if (!collections) {
    logger::Error("Failed to get collections", "collectionID", collectionID, "error", collections.error());
    return std::unexpected(std::move(collections.error()));
  }
  for (auto& c : *collections) {
    if (c.ID == collectionID) {
      logger::Debug("Collection found", "collectionID", collectionID, "soundsCount", c.GetSounds().size());
      return std::move(c);
    }
  }
  logger::Warn("Collection not found", "collectionID", collectionID, "availableCollections", collections->size());
  return Fail(fmt::format("collection {} not found", collectionID));
}

void SoundBoard::buildSoundPanel(const config::Collection& col, const std::vector<collection::SoundInfo>& sounds) {
  std::vector<SoundButtonData> list;
  list.reserve(sounds.size());
  for (const auto& sound : sounds) list.push_back(soundPanelFactory->CreatePanelData(sound, col));
  soundGrid->BuildGrid(list, 800);
  setContent(withSelector(soundGrid->GetContainer()));
}

}  // namespace quenlark::ui::sound_board
