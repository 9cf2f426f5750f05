#include "ui/sound_board/sound_board.h"

#include <fmt/format.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QScrollArea>
#include <QStackedLayout>
#include <QThread>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <set>
#include <thread>

#include "audio/cache.h"
#include "logger/logger.h"
#include "ui/sound_board/collection_selector.h"
#include "ui/sound_board/color_resolver.h"
#include "ui/sound_board/playback_controller.h"
#include "ui/sound_board/sound_grid.h"
#include "ui/sound_board/sound_panel_factory.h"
#include "ui/sound_board/state_panel.h"
#include "ui/toolkit/application.h"
#include "ui/toolkit/background_tasks.h"
#include "ui/toolkit/run_on_ui_thread.h"
#include "ui/toolkit/shared_pictures.h"
#include "ui/widgets/cell_grid_widget.h"

namespace quenlark::ui::sound_board {

namespace {

std::shared_ptr<const PlaybackCallbacks> gridCallbacks(const std::shared_ptr<SoundGrid>& grid) {
  auto callbacks = std::make_shared<PlaybackCallbacks>();
  // Weak: sounds may go on playing after the board is gone.
  std::weak_ptr<SoundGrid> weak = grid;
  callbacks->OnProgress = [weak](const std::string& soundID, float p) {
    if (auto g = weak.lock()) g->UpdateButtonProgress(soundID, p);
  };
  callbacks->ProgressTarget = [weak](const std::string& soundID) {
    return SoundGrid::ProgressReporter(weak.lock(), soundID);
  };
  auto state = [weak](ButtonState shown) {
    return [weak, shown](const std::string& soundID) {
      if (auto g = weak.lock()) g->UpdateButtonState(soundID, shown);
    };
  };
  callbacks->OnStarted = state(ButtonState::Playing);
  callbacks->OnResumed = state(ButtonState::Playing);
  callbacks->OnPaused = state(ButtonState::Paused);
  callbacks->OnFinished = [weak](const std::string& soundID) {
    if (auto g = weak.lock()) {
      g->UpdateButtonState(soundID, ButtonState::Stopped);
      g->UpdateButtonProgress(soundID, 0);
    }
  };
  return callbacks;
}

// How many of a load's messages wait for the UI thread. The worker posts the next only when
// few wait: a collection of thousands of sounds would otherwise queue a message per sound
// ahead of the user's own input, "Close" included.
class PostedMessages {
 public:
  static constexpr int kMaxWaiting = 4;
  void Posted() {
    std::lock_guard lock(mu_);
    ++waiting_;
  }
  void Handled() {
    {
      std::lock_guard lock(mu_);
      --waiting_;
    }
    cv_.notify_all();
  }
  // Until few wait; false when the load was superseded meanwhile.
  bool WaitForRoom(const toolkit::BackgroundTasks::Ticket& ticket) {
    std::unique_lock lock(mu_);
    while (waiting_ >= kMaxWaiting) {
      if (ticket.Superseded()) return false;
      cv_.wait_for(lock, std::chrono::milliseconds(20));
    }
    return !ticket.Superseded();
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  int waiting_ = 0;
};

// Deletes a view no longer shown, its sound buttons a few per turn of the event loop and the
// rest after them: a board of thousands of buttons would otherwise go in one long stall. It
// stays under the view that covers it until then, as hiding it would cost as much.
void deleteInSlices(QWidget* view) {
  std::vector<QPointer<QWidget>> buttons;
  // The grid is the widget of a scroll area placed in the view; a search of every descendant
  // would visit each part of each button.
  for (auto* area : view->findChildren<QScrollArea*>(Qt::FindDirectChildrenOnly)) {
    if (auto* grid = dynamic_cast<widgets::CellGridWidget*>(area->widget())) {
      for (QWidget* item : grid->TakeWidgets()) buttons.emplace_back(item);
    }
  }
  if (buttons.empty()) {
    view->hide();
    view->deleteLater();
    return;
  }
  auto* timer = new QTimer(view);
  timer->setInterval(0);
  QObject::connect(timer, &QTimer::timeout, view, [view, timer, buttons = std::move(buttons)]() mutable {
    QElapsedTimer spent;
    spent.start();
    while (!buttons.empty() && spent.elapsed() < SoundGrid::kSliceBudgetMs) {
      delete buttons.back().data();
      buttons.pop_back();
    }
    if (!buttons.empty()) return;
    timer->stop();
    view->hide();
    view->deleteLater();
    toolkit::GiveBackFreedMemorySoon();
  });
  timer->start();
}

// The sounds of a first screen and a margin (five columns of twelve rows): described, posted
// and shown before the rest of a larger board, and the only ones whose pictures the load
// decodes.
constexpr size_t kFirstSounds = 60;

bool onUiThread() {
  auto* app = QCoreApplication::instance();
  return app && QThread::currentThread() == app->thread();
}

// The waveform pictures of the first sounds by file, decoded on a few threads so that the UI thread
// only shows them; the same file is decoded once, and a picture someone holds (previous: those
// of the grid shown before) is not decoded again. A file that cannot be read has none. Empty
// when the load is superseded meanwhile.
PicturesByFile decodePictures(const std::vector<collection::SoundInfo>& sounds,
                                          std::shared_ptr<const PicturesByFile> previous,
                                          const toolkit::BackgroundTasks::Ticket& ticket) {
  std::vector<std::string> files;
  {
    // Only the first screens' worth: the buttons further down decode their own as they come
    // into sight, and a picture held for each of thousands of sounds would cost gigabytes.
    std::set<std::string> seen;
    for (size_t i = 0; i < std::min(sounds.size(), kFirstSounds); ++i) {
      const auto& s = sounds[i];
      if (!s.SoundWaveFilePath.empty() && seen.insert(s.SoundWaveFilePath).second) files.push_back(s.SoundWaveFilePath);
    }
  }
  std::vector<toolkit::PicturePtr> pictures(files.size());
  std::vector<size_t> missing;
  for (size_t i = 0; i < files.size(); ++i) {
    pictures[i] = toolkit::HeldPicture(files[i]);
    if (!pictures[i]) missing.push_back(i);
  }
  // Those not shown again go before the rest are decoded.
  previous.reset();
  std::atomic<size_t> next{0};
  auto work = [&] {
    for (size_t k; (k = next.fetch_add(1)) < missing.size();) {
      if (ticket.Superseded()) return;
      pictures[missing[k]] = toolkit::LoadPicture(files[missing[k]]);
    }
  };
  const size_t helpers = std::min<size_t>(2, missing.size() / 8);
  std::vector<std::thread> pool;
  for (size_t t = 0; t < helpers; ++t) pool.emplace_back(work);
  work();
  for (auto& t : pool) t.join();
  if (ticket.Superseded()) return {};
  PicturesByFile byFile;
  for (size_t i = 0; i < files.size(); ++i) {
    if (pictures[i]) byFile.emplace(std::move(files[i]), std::move(pictures[i]));
  }
  return byFile;
}

}  // namespace

SoundBoard::SoundBoard(Token, SoundBoardOptions options)
    : app(std::move(options.App)),
      audioSystem(std::move(options.CoreAudioSystem)),
      soundInfoProvider(std::move(options.SoundInfoProvider)),
      collectionService(std::move(options.CollectionService)),
      onOpenCollectionEditor(std::move(options.OnOpenCollectionEditor)),
      onAddSoundToCollection(std::move(options.OnAddSoundToCollection)),
      onCreateCollection(std::move(options.OnCreateCollection)) {
  logger::Debug("Sound board creation started");
  defaultColors = color_utils::NewDefaultColors(app);
  mainContainer = new QWidget();
  mainStack = new QStackedLayout(mainContainer);
  mainStack->setContentsMargins(0, 0, 0, 0);
  // The view shown covers the one going away (see setContent).
  mainStack->setStackingMode(QStackedLayout::StackAll);
  colorResolver = NewColorResolver(defaultColors);
  soundGrid = NewSoundGrid();
  playbackController = NewPlaybackController(audioSystem, gridCallbacks(soundGrid));
  soundPanelFactory = NewSoundPanelFactory(colorResolver, playbackController);
  loads = std::make_unique<toolkit::BackgroundTasks>("sound board loads");
}

SoundBoard::~SoundBoard() {
  // Before the services below go: a load still running is waited for, within a bound.
  loads->Shutdown();
  if (soundGrid) soundGrid->CancelBuild();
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
  if (onCreateCollection) statePanel->OnCreateCollection = onCreateCollection;
  if (onAddSoundToCollection) {
    statePanel->OnAddSound = [weak] {
      if (auto self = weak.lock()) self->onAddSoundToCollection(self->noSoundsCollectionID);
    };
  }
  statePanel->GetContainer()->setParent(mainContainer);
  // A load under way at quit has nobody left to show its result to: it stops while the
  // windows close, not once the board goes.
  if (auto* core = QCoreApplication::instance()) {
    QObject::connect(core, &QCoreApplication::aboutToQuit, mainContainer, [weak] {
      if (auto self = weak.lock()) self->loads->Supersede();
    });
  }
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
  // Opaque, so that nothing of a view below it is painted.
  view->setAutoFillBackground(true);
  mainStack->addWidget(view);
  view->show();
  view->raise();
  if (old && old != view) {
    // The selector and the message panel outlive every view.
    for (QWidget* keep : {static_cast<QWidget*>(selector.data()), statePanel->GetContainer()}) {
      if (keep && keep->parentWidget() == old) {
        keep->hide();
        keep->setParent(mainContainer);
      }
    }
    // Left in the stack: taking it out would hide it, which costs as much as deleting it.
    deleteInSlices(old);
  }
  mainContainer->update();
  logger::Debug("Main container content updated");
}

QWidget* SoundBoard::withSelector(QWidget* center, bool loadStrip) {
  // Made inside the board: the selector and the panel moved in then stay in the window, whose
  // focus chain Qt would otherwise walk whole (every button of a large board) to take them out.
  auto* view = new QWidget(mainContainer);
  auto* layout = new QVBoxLayout(view);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(selector);
  if (center) layout->addWidget(center, 1);
  loadingStrip = nullptr;
  if (loadStrip) {
    // A board shown while the rest of it loads says so at the grid's bottom edge.
    loadingStrip = new QLabel(QStringLiteral("Loading..."), view);
    loadingStrip->setAccessibleName(QStringLiteral("Loading progress"));
    loadingStrip->setContentsMargins(8, 4, 8, 4);
    loadingStrip->setAutoFillBackground(true);
    loadingStrip->setBackgroundRole(QPalette::AlternateBase);
    layout->addWidget(loadingStrip);
  }
  selector->show();
  if (center) center->show();
  return view;
}

void SoundBoard::showLoadingProgress(const std::string& message) {
  statePanel->ShowLoadingProgress(message);
  if (loadingStrip) loadingStrip->setText(QString::fromStdString(message));
}

void SoundBoard::showLoadDone() {
  if (loadingStrip) loadingStrip->hide();
}

void SoundBoard::showLoading() {
  logger::Debug("Showing loading state");
  statePanel->ShowLoading();
  setContent(withSelector(statePanel->GetContainer()));
}

void SoundBoard::showNoCollections() {
  logger::Debug("Showing no collections state");
  shownPictures.reset();
  statePanel->ShowNoCollections();
  auto* view = new QWidget(mainContainer);
  auto* layout = new QVBoxLayout(view);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(statePanel->GetContainer());
  statePanel->GetContainer()->show();
  setContent(view);
}

void SoundBoard::showSelectCollection() {
  logger::Debug("Showing select a collection state");
  shownPictures.reset();
  statePanel->ShowSelectCollection();
  setContent(withSelector(statePanel->GetContainer()));
}

void SoundBoard::showNoSounds(const std::string& collectionID) {
  logger::Debug("Showing no sounds state");
  noSoundsCollectionID = collectionID;
  shownPictures.reset();
  statePanel->ShowNoSounds();
  setContent(withSelector(statePanel->GetContainer()));
}

void SoundBoard::RefreshCollections() {
  logger::Debug("Refreshing collections list");
  // Whatever a load still in flight would show is out of date now.
  loads->Supersede();
  soundGrid->CancelBuild();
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
  // A grid still being built belongs to the choice before.
  soundGrid->CancelBuild();
  auto job = loadJob();
  job.previousPictures = std::move(shownPictures);
  showLoading();
  // The worker holds the services, not the board: a board gone meanwhile is only not posted to.
  loads->Run([job = std::move(job), collectionID](const toolkit::BackgroundTasks::Ticket& ticket) mutable {
    buildCollection(std::move(job), collectionID, ticket);
  });
}

SoundBoard::LoadJob SoundBoard::loadJob() {
  return LoadJob{weak_from_this(), audioSystem, soundInfoProvider, collectionService, nullptr};
}

void SoundBoard::BuildColection(const std::string& collectionID) {
  buildCollection(loadJob(), collectionID, loads->Current());
}

// On the worker: touches no widget, only the services (safe from any thread) and posts.
void SoundBoard::buildCollection(LoadJob job, const std::string& collectionID,
                                 const toolkit::BackgroundTasks::Ticket& ticket) {
  auto post = [&](std::function<void(SoundBoard&)> fn) {
    ticket.Post([board = job.board, fn = std::move(fn)] {
      if (auto self = board.lock()) fn(*self);
    });
  };
  logger::Debug("Building collection", "collectionID", collectionID);
  auto col = getCollection(job.collectionService.get(), collectionID);
  if (!col) {
    logger::Error("Failed to load collection", "collectionID", collectionID, "error", col.error());
    post([collectionID](SoundBoard& b) { b.showNoSounds(collectionID); });
    return;
  }
  std::vector<collection::SoundInfo> sounds;
  // The sounds of the view posted while the rest were still being described.
  size_t shownFirst = 0;
  // A board in parts is whole once every part has joined the grid and the preloads are made.
  struct Parts {
    size_t posted = 0, appended = 0, count = 0;
    bool preloaded = false;
    bool whole = false;  // said once
    // The parts' progress messages wait here, not the worker describing the next part.
    std::deque<std::string> messages;
    bool showing = false;
  };
  auto parts = std::make_shared<Parts>();  // UI thread only
  const size_t collectionSize = col->GetSounds().size();
  const auto completed = [collectionID](size_t count) {
    logger::Debug("Collection build completed", "collectionID", collectionID, "soundCount", count);
  };
  const auto whole = [parts, completed](SoundBoard& b) {
    if (parts->whole || !parts->preloaded || parts->appended < parts->posted || !parts->messages.empty()) return;
    parts->whole = true;
    b.showLoadDone();
    completed(parts->count);
  };
  // Run in place on the UI thread, the load cannot wait for it.
  auto waiting = onUiThread() ? nullptr : std::make_shared<PostedMessages>();
  // Sound i's progress message; false once superseded.
  const auto postMessage = [&](size_t i, size_t n) {
    if (waiting && !waiting->WaitForRoom(ticket)) return false;
    std::string message = fmt::format("Loading sound '{}' ({}/{})", sounds[i].Label, i + 1, n);
    if (waiting) waiting->Posted();
    post([message = std::move(message), waiting](SoundBoard& b) {
      if (waiting) waiting->Handled();
      b.showLoadingProgress(message);
    });
    return !ticket.Superseded();
  };
  // Shows the parts' waiting messages, a few to a turn of the UI thread, until none is left.
  using ShowStep = std::function<void(SoundBoard&)>;
  auto showQueued = std::make_shared<ShowStep>();
  *showQueued = [parts, whole, again = std::weak_ptr<ShowStep>(showQueued), ticket = ticket,
                 board = job.board](SoundBoard& b) {
    constexpr size_t kPerTurn = 8;
    for (size_t k = 0; k < kPerTurn && !parts->messages.empty(); ++k) {
      b.showLoadingProgress(parts->messages.front());
      parts->messages.pop_front();
    }
    if (parts->messages.empty()) {
      parts->showing = false;
      whole(b);
      return;
    }
    if (auto next = again.lock()) {
      ticket.Post([board, next] {
        if (auto self = board.lock()) (*next)(*self);
      });
    }
  };
  const auto queueMessages = [&](size_t from, size_t to, size_t n) {
    std::vector<std::string> messages;
    messages.reserve(to - from);
    for (size_t i = from; i < to; ++i) {
      messages.push_back(fmt::format("Loading sound '{}' ({}/{})", sounds[i].Label, i + 1, n));
    }
    post([parts, showQueued, messages = std::move(messages)](SoundBoard& b) mutable {
      std::move(messages.begin(), messages.end(), std::back_inserter(parts->messages));
      if (parts->showing) return;
      parts->showing = true;
      (*showQueued)(b);
    });
  };
  if (job.soundInfoProvider) {
    // Between sounds: a quit or a newer choice ends the hashing and drawing within one sound.
    auto status = job.soundInfoProvider->GetSoundInfosInParts(
        collectionID, [&ticket] { return ticket.Superseded(); }, kFirstSounds,
        [&](std::vector<collection::SoundInfo> part, bool last) {
          if (shownFirst == 0 && (last || part.empty())) {
            sounds.insert(sounds.end(), std::make_move_iterator(part.begin()), std::make_move_iterator(part.end()));
            return;
          }
          const size_t from = sounds.size();
          sounds.insert(sounds.end(), part.begin(), part.end());
          if (shownFirst == 0) {
            // A large board's first screen does not wait for the rest of it.
            auto pictures = decodePictures(part, std::move(job.previousPictures), ticket);
            if (ticket.Superseded()) return;
            shownFirst = part.size();
            post([col = *col, part = std::move(part), pictures = std::move(pictures)](SoundBoard& b) mutable {
              b.shownPictures = std::make_shared<const PicturesByFile>(std::move(pictures));
              b.buildSoundPanel(std::move(col), std::move(part), nullptr, true);
            });
          } else {
            // The rest joins the grid part by part as it is described: the scroll bar grows.
            post([col = *col, part = std::move(part), parts, whole](SoundBoard& b) mutable {
              ++parts->posted;
              b.appendSoundPanel(std::move(col), std::move(part), [parts, whole, weak = b.weak_from_this()] {
                ++parts->appended;
                if (auto self = weak.lock()) whole(*self);
              });
            });
          }
          // Until the last part, the count is the collection's (less any sound dropped later).
          queueMessages(from, sounds.size(), last ? sounds.size() : std::max(collectionSize, sounds.size()));
        });
    if (ticket.Superseded()) return;
    if (!status) {
      logger::Error("Failed to load sounds for collection", "collectionID", collectionID, "error", status.error());
      if (shownFirst == 0) sounds.clear();
    }
  }
  if (sounds.empty()) {
    logger::Debug("No sounds found for collection", "collectionID", collectionID);
    post([collectionID](SoundBoard& b) { b.showNoSounds(collectionID); });
    return;
  }

  logger::Debug("Preloading sounds", "collectionID", collectionID, "soundCount", sounds.size());
  const size_t n = sounds.size();
  // A sound of cacheable size that the sounds after it evict again within this burst is not
  // preloaded: its decoding would be thrown away before anyone could tap it. Every other sound
  // is, so the cache ends the load holding what preloading them all would leave in it.
  std::vector<bool> preload(n, true);
  if (job.audioSystem) {
    std::vector<std::pair<std::string, int64_t>> burst;
    burst.reserve(n);
    for (const auto& s : sounds) burst.emplace_back(s.ID, s.FileSize);
    const std::vector<bool> kept = audio::KeptAfterPreloads(burst);
    size_t skipped = 0;
    for (size_t i = 0; i < n; ++i) {
      if (!kept[i] && audio::Cacheable(sounds[i].FileSize)) {
        preload[i] = false;
        ++skipped;
      }
    }
    if (skipped > 0) {
      logger::Debug("Skipping preloads the cache would evict within the load", "collectionID", collectionID,
                    "skippedCount", skipped);
    }
  }
  const auto preloadSound = [&](size_t i) {
    if (!job.audioSystem || !preload[i]) return;
    const auto& sound = sounds[i];
    auto status = job.audioSystem->PreloadSound(sound.ID, sound.ResolvedPath, sound.FileSize);
    if (!status) {
      logger::Error("Failed to preload sound", "soundID", sound.ID, "soundName", sound.Label, "error", status.error());
    }
  };
  if (shownFirst > 0) {
    // The messages went with the parts; which sounds to preload is known only now.
    for (size_t i = 0; i < n; ++i) {
      if (ticket.Superseded()) return;
      preloadSound(i);
    }
    post([parts, whole, n](SoundBoard& b) {
      parts->preloaded = true;
      parts->count = n;
      whole(b);
    });
    return;
  }
  for (size_t i = 0; i < n; ++i) {
    // A newer choice wants its own sounds; this one's would only be dropped.
    if (ticket.Superseded()) return;
    if (!postMessage(i, n)) return;
    preloadSound(i);
  }
  auto pictures = decodePictures(sounds, std::move(job.previousPictures), ticket);
  if (ticket.Superseded()) return;
  post([col = std::move(*col), sounds = std::move(sounds), completed, n,
        pictures = std::move(pictures)](SoundBoard& b) mutable {
    b.shownPictures = std::make_shared<const PicturesByFile>(std::move(pictures));
    b.buildSoundPanel(std::move(col), std::move(sounds), [completed, n] { completed(n); }, false);
  });
}

Result<config::Collection> SoundBoard::getCollection(collection::CollectionService* collectionService,
                                                    const std::string& collectionID) {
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

namespace {

// The buttons' data of the sounds, made one at a time as the grid asks for them.
std::function<SoundButtonData(size_t)> panelData(std::shared_ptr<SoundPanelFactory> factory,
                                                 std::shared_ptr<const PicturesByFile> pictures,
                                                 config::Collection col,
                                                 std::vector<collection::SoundInfo> sounds) {
  struct Source {
    config::Collection col;
    std::vector<collection::SoundInfo> sounds;
  };
  auto source = std::make_shared<const Source>(Source{std::move(col), std::move(sounds)});
  return [source, factory = std::move(factory), pictures = std::move(pictures)](size_t i) {
    SoundButtonData data = factory->CreatePanelData(source->sounds[i], source->col);
    // Handed over as decoded: the button need not look the file up.
    if (pictures) {
      if (auto it = pictures->find(data.BackgroundImagePath); it != pictures->end()) {
        data.BackgroundPicture = it->second;
      }
    }
    return data;
  };
}

}  // namespace

void SoundBoard::buildSoundPanel(config::Collection col, std::vector<collection::SoundInfo> sounds,
                                 std::function<void()> onBuilt, bool moreToCome) {
  // In slices: the data of the buttons, then the view with its first buttons, while the window
  // answers between them.
  const size_t count = sounds.size();
  std::weak_ptr<SoundBoard> weak = weak_from_this();
  soundGrid->BuildGridInSlices(
      count, panelData(soundPanelFactory, shownPictures, std::move(col), std::move(sounds)),
      [weak, moreToCome] {
        if (auto self = weak.lock()) {
          self->setContent(self->withSelector(self->soundGrid->GetContainer(), moreToCome));
        }
      },
      std::move(onBuilt));
}

void SoundBoard::appendSoundPanel(config::Collection col, std::vector<collection::SoundInfo> sounds,
                                  std::function<void()> onAppended) {
  const size_t count = sounds.size();
  soundGrid->AppendInSlices(count, panelData(soundPanelFactory, shownPictures, std::move(col), std::move(sounds)),
                            std::move(onAppended));
}

}  // namespace quenlark::ui::sound_board
