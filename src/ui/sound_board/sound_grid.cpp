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

widgets::SoundPanelWidget* makeButton(const SoundButtonData& data, QWidget* parent) {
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
  auto* button = widgets::NewSoundPanelWidget(options, parent);
  if (data.BackgroundColor) button->SetBackgroundColor(data.BackgroundColor);
  return button;
}

}  // namespace

// A build in slices: the grid, shown from its first slice on, and the buttons made so far.
struct SoundGrid::SliceBuild {
  std::vector<SoundButtonData> list;
  size_t next = 0;
  widgets::CustomGridWidget* grid = nullptr;  // made by the first slice; the container owns it
  std::vector<std::shared_ptr<ButtonHandle>> handles;
  QPointer<QTimer> timer = new QTimer(QCoreApplication::instance());
  std::function<void()> onShown, onDone;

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
    auto* button = makeButton(data, nullptr);
    auto handle = std::make_shared<ButtonHandle>();
    handle->button = button;
    buttons[data.SoundID] = std::move(handle);
    items.push_back(button);
  }
  installLocked(std::move(items));
}

void SoundGrid::BuildGridInSlices(std::vector<SoundButtonData> buttonDataList, float containerWidth,
                                  std::function<void()> onShown, std::function<void()> onDone) {
  CancelBuild();
  if (buttonDataList.empty()) {
    BuildGrid(buttonDataList, containerWidth);
    if (onShown) onShown();
    if (onDone) onDone();
    return;
  }
  auto build = std::make_shared<SliceBuild>();
  build->list = std::move(buttonDataList);
  build->handles.reserve(build->list.size());
  build->onShown = std::move(onShown);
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
  const bool first = build->grid == nullptr;
  if (first) {
    auto grid = widgets::NewCustomGridWidget({.Items = {}, .Padding = 10, .Config = nullptr});
    std::unique_lock lock(mutex);
    buttons.clear();
    QPointer<QWidget> previous = container;
    if (!grid) {
      logger::Error("Failed to create custom grid widget", "error", grid.error());
      container = emptyPlaceholder();
      build->list.clear();
    } else {
      build->grid = *grid;
      container = toolkit::NewVScroll(*grid);
    }
    if (previous && previous != container && !previous->parent()) previous->deleteLater();
  }
  std::vector<std::pair<std::string, std::shared_ptr<ButtonHandle>>> added;
  // Each button is placed and shown as it is made, so that the budget counts all it costs.
  int inSight = 0;
  while (build->next < build->list.size()) {
    const auto& data = build->list[build->next++];
    auto* button = makeButton(data, build->grid);
    auto handle = std::make_shared<ButtonHandle>();
    handle->button = button;
    build->handles.push_back(handle);
    added.emplace_back(data.SoundID, std::move(handle));
    build->grid->AppendItems({button});
    if (spent.elapsed() >= kSliceBudgetMs) break;
    // What lands in sight is painted before the next slice: a few at a time. Before the first
    // layout every button may land in sight.
    if ((first || !button->visibleRegion().isEmpty()) && ++inSight >= kSliceInSight) break;
  }
  {
    std::unique_lock lock(mutex);
    for (auto& [id, handle] : added) buttons[id] = std::move(handle);
  }
  frames->Track(build->handles);
  if (first && build->onShown) build->onShown();
  if (build->next < build->list.size() || building != build) return;
  building.reset();
  if (build->onDone) build->onDone();
}

void SoundGrid::CancelBuild() {
  if (!building) return;
  // What it made so far goes with its container; none of it is the board's any more.
  const bool started = building->grid != nullptr;
  building.reset();
  if (started) {
    std::unique_lock lock(mutex);
    buttons.clear();
    frames->Track({});
  }
}

size_t SoundGrid::BuiltSoFar() const { return building ? building->handles.size() : 0; }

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
