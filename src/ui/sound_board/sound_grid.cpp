#include "ui/sound_board/sound_grid.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QGridLayout>
#include <QPointer>
#include <QScrollArea>
#include <QThread>
#include <QTimer>
#include <mutex>

#include "logger/logger.h"
#include "ui/toolkit/run_on_ui_thread.h"
#include "ui/toolkit/scroll.h"
#include "ui/widgets/custom_grid_widget.h"

namespace quenlark::ui::sound_board {

namespace {

QWidget* emptyPlaceholder() {
  auto* grid = new QWidget();
  auto* layout = new QGridLayout(grid);
  layout->setContentsMargins(0, 0, 0, 0);
  return toolkit::NewVScroll(grid);
}

}  // namespace

// The progress values waiting for the next frame and the UI-thread timer that applies them.
// Shared with the tasks it posts, and the timer holds it only weakly, so it may go with the
// grid on any thread. Reports take no lock: the playback threads wake together, and a lock
// between them would put them to sleep on each other.
class SoundGrid::Frames : public std::enable_shared_from_this<Frames> {
 public:
  ~Frames() {
    // Parented to the application, so one left over at exit goes with it.
    auto* app = QCoreApplication::instance();
    if (!app || QThread::currentThread() == app->thread()) {
      delete timer_.data();
    } else {
      toolkit::RunOnUiThread([t = timer_] { delete t.data(); });
    }
  }

  // Any thread.
  void Report(ButtonHandle& handle, float progress) {
    handle.pendingProgress.store(progress);
    if (handle.progressDirty.exchange(true)) return;  // already waits for the frame
    if (ticking_.exchange(true)) return;             // the timer runs or its start is posted
    toolkit::RunOnUiThread([weak = weak_from_this()] {
      if (auto self = weak.lock()) self->start();
    });
  }

  // UI thread: the buttons of a new grid; what waits for the old ones is applied now.
  void Track(std::vector<std::shared_ptr<ButtonHandle>> handles) {
    for (const auto& handle : handles_) Apply(*handle);
    handles_ = std::move(handles);
  }

  // UI thread; whether a value was waiting.
  static bool Apply(ButtonHandle& handle) {
    // Cleared before reading: a value stored after the read marks the button again.
    if (!handle.progressDirty.exchange(false)) return false;
    const float value = handle.pendingProgress.load();
    if (handle.button) handle.button->SetProgress(value);
    return true;
  }

 private:
  void start() {
    if (!timer_) {
      timer_ = new QTimer(QCoreApplication::instance());
      timer_->setInterval(kFrameInterval);
      QObject::connect(timer_.data(), &QTimer::timeout, [weak = weak_from_this()] {
        if (auto self = weak.lock()) self->tick();
      });
    }
    if (!timer_->isActive()) timer_->start();
  }

  void tick() {
    bool applied = false;
    for (const auto& handle : handles_) applied = Apply(*handle) || applied;
    if (applied) return;
    // A frame without progress: nothing plays, so the timer sleeps until the next report. A
    // report that came after the scan saw the timer running and posted no start: look again.
    ticking_.store(false);
    for (const auto& handle : handles_) {
      if (handle->progressDirty.load()) {
        ticking_.store(true);
        return;
      }
    }
    timer_->stop();
  }

  std::atomic<bool> ticking_{false};                   // the timer runs or its start is posted
  std::vector<std::shared_ptr<ButtonHandle>> handles_;  // UI thread only
  QPointer<QTimer> timer_;                             // UI thread only
};

SoundGrid::SoundGrid() : frames(std::make_shared<Frames>()) {}

SoundGrid::~SoundGrid() {
  // May run on a playback thread (the board's callbacks hold the grid); widgets are only
  // touched on the UI thread, a build in progress included.
  toolkit::RunOnUiThread([c = container, b = std::move(building)]() mutable {
    if (c && !c->parent()) delete c.data();
    b.reset();
  });
}

namespace {

widgets::SoundPanelWidget* makeButton(const SoundButtonData& data) {
  logger::Debug("Passing InitialVolume to widget", "soundID", data.SoundID, "initialVolume", data.InitialVolume);
  widgets::SoundPanelWidgetOptions options;
  options.BackgroundImagePath = data.BackgroundImagePath;
  options.ProgressColor = data.ProgressColor;
  options.TextColor = data.TextColor;
  options.BorderColor = data.BorderColor;
  options.SoundName = data.DisplayName;
  options.BottomRightText = data.BottomRightText;
  options.LoopIcon = data.LoopIcon;
  options.MultiShootIcon = data.MultiShootIcon;
  options.OnTap = data.OnTap;
  options.OnRightTap = data.OnRightTap;
  options.InitialVolume = data.InitialVolume;
  options.OnVolumeChanged = data.OnVolumeChanged;
  auto* button = widgets::NewSoundPanelWidget(options);
  if (data.BackgroundColor) button->SetBackgroundColor(data.BackgroundColor);
  return button;
}

}  // namespace

// The buttons of a build in slices, kept in a hidden widget until the grid takes them.
struct SoundGrid::SliceBuild {
  std::vector<SoundButtonData> list;
  size_t next = 0;
  std::vector<QWidget*> items;
  std::unordered_map<std::string, std::shared_ptr<ButtonHandle>> buttons;
  std::unique_ptr<QWidget> staging = std::make_unique<QWidget>();
  QPointer<QTimer> timer = new QTimer(QCoreApplication::instance());
  std::function<void()> onDone;

  ~SliceBuild() {
    // May end inside the timer's own signal.
    if (!timer) return;
    timer->stop();
    timer->deleteLater();
  }
};

void SoundGrid::BuildGrid(const std::vector<SoundButtonData>& buttonDataList, float /*containerWidth*/) {
  CancelBuild();
  std::unique_lock lock(mutex);
  buttons.clear();

  std::vector<QWidget*> items;
  items.reserve(buttonDataList.size());
  for (const auto& data : buttonDataList) {
    auto* button = makeButton(data);
    auto handle = std::make_shared<ButtonHandle>();
    handle->button = button;
    buttons[data.SoundID] = std::move(handle);
    items.push_back(button);
  }
  installLocked(std::move(items));
}

void SoundGrid::BuildGridInSlices(std::vector<SoundButtonData> buttonDataList, float /*containerWidth*/,
                                  std::function<void()> onDone) {
  CancelBuild();
  auto build = std::make_shared<SliceBuild>();
  build->list = std::move(buttonDataList);
  build->items.reserve(build->list.size());
  build->onDone = std::move(onDone);
  // A zero timer fires once the window system's events are handled: input and painting go
  // between the slices.
  build->timer->setInterval(0);
  QObject::connect(build->timer.data(), &QTimer::timeout, build->timer.data(),
                   [weak = weak_from_this(), b = std::weak_ptr<SliceBuild>(build)] {
                     auto self = weak.lock();
                     auto current = b.lock();
                     if (self && current) self->runSlice(current);
                   });
  building = build;
  build->timer->start();
}

void SoundGrid::runSlice(const std::shared_ptr<SliceBuild>& build) {
  if (building != build) return;
  QElapsedTimer spent;
  spent.start();
  while (build->next < build->list.size()) {
    const auto& data = build->list[build->next++];
    auto* button = makeButton(data);
    button->setParent(build->staging.get());
    auto handle = std::make_shared<ButtonHandle>();
    handle->button = button;
    build->buttons[data.SoundID] = std::move(handle);
    build->items.push_back(button);
    if (spent.elapsed() >= kSliceBudgetMs) return;
  }
  build->timer->stop();
  building.reset();
  {
    std::unique_lock lock(mutex);
    buttons = std::move(build->buttons);
    installLocked(std::move(build->items));
  }
  if (build->onDone) build->onDone();
}

void SoundGrid::CancelBuild() {
  // The staging widget goes with the build, and the buttons it made with it.
  building.reset();
}

size_t SoundGrid::BuiltSoFar() const { return building ? building->items.size() : 0; }

void SoundGrid::installLocked(std::vector<QWidget*> items) {
  QPointer<QWidget> previous = container;
  if (items.empty()) {
    container = emptyPlaceholder();
  } else {
    auto grid = widgets::NewCustomGridWidget({.Items = items, .Padding = 10, .Config = nullptr});
    if (!grid) {
      logger::Error("Failed to create custom grid widget", "error", grid.error());
      for (QWidget* item : items) delete item;
      buttons.clear();
      container = emptyPlaceholder();
    } else {
      container = toolkit::NewVScroll(*grid);
    }
  }
  std::vector<std::shared_ptr<ButtonHandle>> tracked;
  tracked.reserve(buttons.size());
  for (const auto& [id, handle] : buttons) tracked.push_back(handle);
  frames->Track(std::move(tracked));
  if (previous && previous != container && !previous->parent()) previous->deleteLater();
}

QWidget* SoundGrid::GetContainer() const {
  std::shared_lock lock(mutex);
  return container.data();
}

std::shared_ptr<SoundGrid::ButtonHandle> SoundGrid::find(const std::string& soundID) const {
  std::shared_lock lock(mutex);
  auto it = buttons.find(soundID);
  return it == buttons.end() ? nullptr : it->second;
}

void SoundGrid::UpdateButtonProgress(const std::string& soundID, float progress) {
  auto handle = find(soundID);
  if (!handle) {
    logger::Debug("Button not found for progress update", "soundID", soundID);
    return;
  }
  frames->Report(*handle, progress);
}

void SoundGrid::UpdateButtonState(const std::string& soundID, const std::string& state) {
  logger::Debug("Update button state requested", "soundID", soundID, "state", state);
  auto handle = find(soundID);
  if (!handle) {
    logger::Debug("Button not found", "soundID", soundID);
    return;
  }
  toolkit::RunOnUiThread([handle, state] {
    Frames::Apply(*handle);
    auto* button = handle->button.data();
    if (!button) return;
    if (state == "playing") {
      button->Play();
      logger::Debug("Button visual updated to PLAY icon");
    } else if (state == "paused") {
      button->Pause();
      logger::Debug("Button visual updated to PAUSE icon");
    } else if (state == "stopped") {
      button->Stop();
      logger::Debug("Button visual updated to STOP icon");
    }
  });
}

widgets::SoundPanelWidget* SoundGrid::Button(const std::string& soundID) const {
  auto handle = find(soundID);
  return handle ? handle->button.data() : nullptr;
}

size_t SoundGrid::ButtonCount() const {
  std::shared_lock lock(mutex);
  return buttons.size();
}

std::shared_ptr<SoundGrid> NewSoundGrid() { return std::make_shared<SoundGrid>(); }

}  // namespace quenlark::ui::sound_board
