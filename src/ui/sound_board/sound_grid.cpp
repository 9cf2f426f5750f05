#include "ui/sound_board/sound_grid.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QGridLayout>
#include <QPointer>
#include <QScrollArea>
#include <QTimer>
#include <algorithm>

#include "logger/logger.h"
#include "ui/toolkit/application.h"
#include "ui/toolkit/run_on_ui_thread.h"
#include "ui/toolkit/scroll.h"
#include "ui/widgets/cell_grid_widget.h"

namespace quenlark::ui::sound_board {

namespace {

QWidget* emptyPlaceholder() {
  auto* grid = new QWidget();
  auto* layout = new QGridLayout(grid);
  layout->setContentsMargins(0, 0, 0, 0);
  return toolkit::NewVScroll(grid);
}

}  // namespace

SoundGrid::SoundGrid() : frames(std::make_shared<ProgressFrames>()) {}

SoundGrid::~SoundGrid() {
  frames->Bump();
  // May run on a playback thread (the board's callbacks hold the grid); widgets are only
  // touched on the UI thread, a build in progress included.
  toolkit::RunOnUiThread([c = container, b = std::move(building), q = std::move(queued)]() mutable {
    if (c && !c->parent()) delete c.data();
    b.reset();
    q.clear();
  });
}

namespace {

// The record is used up: its texts, handlers and picture move into the button's options.
widgets::SoundPanelWidgetOptions buttonOptions(SoundButtonData data) {
  return widgets::SoundPanelWidgetOptions{
      .BackgroundImagePath = std::move(data.BackgroundImagePath),
      .BackgroundPicture = std::move(data.BackgroundPicture),
      // Scrolled fast, a board paints its buttons before their pictures are read.
      .PictureReadLater = true,
      .BackgroundColor = {},
      .ProgressColor = data.ProgressColor,
      .TextColor = data.TextColor,
      .BorderColor = data.BorderColor,
      .SoundName = std::move(data.DisplayName),
      .BottomRightText = std::move(data.BottomRightText),
      .BottomLeftText = {},
      .OnTap = std::move(data.OnTap),
      .OnRightTap = std::move(data.OnRightTap),
      .LoopIcon = data.LoopIcon,
      .MultiShootIcon = data.MultiShootIcon,
      .InitialVolume = data.InitialVolume,
      .OnVolumeChanged = std::move(data.OnVolumeChanged),
  };
}

// The background colour is set after construction, as a layer the options leave out.
widgets::SoundPanelWidget* makeButton(SoundButtonData data, QWidget* parent) {
  logger::Debug("Passing InitialVolume to widget", "soundID", data.SoundID, "initialVolume", data.InitialVolume);
  const Color background = data.BackgroundColor;
  auto* button = widgets::NewSoundPanelWidget(buttonOptions(std::move(data)), parent);
  if (background) button->SetBackgroundColor(background);
  return button;
}

}  // namespace

// Every sound's record and the handle its button, when it has one, is reached by.
struct SoundGrid::Cells {
  std::vector<SoundButtonData> records;
  std::vector<std::shared_ptr<ButtonHandle>> handles;
  QPointer<widgets::CellGridWidget> grid;
};

// A build in slices: the buttons' data, then the grid (shown in the turn after it is made).
struct SoundGrid::SliceBuild {
  size_t count = 0;
  std::function<SoundButtonData(size_t)> make;  // until the list holds count
  std::vector<SoundButtonData> list;
  size_t next = 0;       // records in the grid
  bool started = false;  // the grid is made
  bool shown = false;    // and the next turn ran onShown
  bool append = false;   // adds to the grid rather than replacing it
  QPointer<QTimer> timer = new QTimer(QCoreApplication::instance());
  std::function<void()> onShown, onDone;

  ~SliceBuild() {
    // May end inside the timer's own signal.
    if (!timer) return;
    timer->stop();
    timer->deleteLater();
  }
};

void SoundGrid::BuildGrid(const std::vector<SoundButtonData>& buttonDataList) {
  CancelBuild();
  core::WriterLock lock(mutex);
  installLocked(buttonDataList, true);
}

void SoundGrid::BuildGridInSlices(std::vector<SoundButtonData> buttonDataList, std::function<void()> onShown,
                                  std::function<void()> onDone) {
  const size_t count = buttonDataList.size();
  auto list = std::make_shared<std::vector<SoundButtonData>>(std::move(buttonDataList));
  BuildGridInSlices(
      count, [list](size_t i) { return std::move((*list)[i]); }, std::move(onShown), std::move(onDone));
}

void SoundGrid::BuildGridInSlices(size_t count, std::function<SoundButtonData(size_t)> make,
                                  std::function<void()> onShown, std::function<void()> onDone) {
  CancelBuild();
  if (count == 0) {
    BuildGrid({});
    if (onShown) onShown();
    if (onDone) onDone();
    return;
  }
  auto build = std::make_shared<SliceBuild>();
  build->count = count;
  build->make = std::move(make);
  build->list.reserve(count);
  build->onShown = std::move(onShown);
  build->onDone = std::move(onDone);
  startBuild(build);
}

void SoundGrid::AppendInSlices(size_t count, std::function<SoundButtonData(size_t)> make,
                               std::function<void()> onDone) {
  auto build = std::make_shared<SliceBuild>();
  build->append = true;
  build->count = count;
  build->make = std::move(make);
  build->list.reserve(count);
  build->onDone = std::move(onDone);
  if (building) {
    queued.push_back(std::move(build));
  } else {
    startBuild(build);
  }
}

void SoundGrid::startBuild(const std::shared_ptr<SliceBuild>& build) {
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

void SoundGrid::finishBuild(const std::shared_ptr<SliceBuild>& build) {
  building.reset();
  if (build->onDone) build->onDone();
  if (building || queued.empty()) return;
  auto next = std::move(queued.front());
  queued.erase(queued.begin());
  startBuild(next);
}

void SoundGrid::runSlice(const std::shared_ptr<SliceBuild>& build) {
  if (building != build) return;
  QElapsedTimer spent;
  spent.start();
  if (build->make) {
    while (build->list.size() < build->count && spent.elapsed() < kSliceBudgetMs) {
      build->list.push_back(build->make(build->list.size()));
    }
    if (build->list.size() < build->count) return;
    build->make = nullptr;
    if (spent.elapsed() >= kSliceBudgetMs) return;
  }
  if (build->append) {
    QPointer<widgets::CellGridWidget> grid;
    size_t added = 0;
    {
      core::WriterLock lock(mutex);
      added = appendLocked(std::move(build->list));
      if (cells) grid = cells->grid;
    }
    // Unlocked: the buttons the grid makes for what comes into sight may look records up.
    if (grid && added > 0) grid->AppendCells(added);
    finishBuild(build);
    return;
  }
  if (!build->started) {
    // The grid holds every record; it makes the buttons in sight once it is shown.
    build->started = true;
    build->next = build->list.size();
    core::WriterLock lock(mutex);
    installLocked(std::move(build->list), false);
    return;
  }
  // A turn of its own: showing the view lays it out and makes what is in sight.
  build->shown = true;
  if (build->onShown) build->onShown();
  if (building != build) return;
  finishBuild(build);
}

void SoundGrid::CancelBuild() {
  queued.clear();
  if (!building) return;
  // What it made so far goes with its container; none of it is the board's any more. An
  // append drops the grid it was adding to.
  const bool started = building->started || building->append, shown = building->shown || building->append;
  building.reset();
  if (started) {
    core::WriterLock lock(mutex);
    buttons.clear();
    cells.reset();
    frames->Track({});
    frames->Bump();
    // Not shown yet, the container has no other owner.
    if (!shown && container && !container->parent()) container->deleteLater();
  }
}

size_t SoundGrid::BuiltSoFar() const { return building ? building->next : 0; }

void SoundGrid::installLocked(std::vector<SoundButtonData> records, bool makeFirst) {
  QPointer<QWidget> previous = container;
  buttons.clear();
  cells.reset();
  std::vector<std::shared_ptr<ButtonHandle>> tracked;
  if (records.empty()) {
    container = emptyPlaceholder();
  } else {
    auto c = std::make_shared<Cells>();
    addRecordsLocked(*c, std::move(records));
    auto* g = new widgets::CellGridWidget(10, nullptr);
    c->grid = g;
    // What the button shows of its sound beyond its record: state, progress and volume.
    auto show = [c](widgets::SoundPanelWidget* button, size_t i) {
      const std::shared_ptr<ButtonHandle>& handle = c->handles[i];
      handle->button = button;
      button->SetProgress(handle->pendingProgress.load());
      if (handle->state == ButtonState::Playing) button->Play();
      if (handle->state == ButtonState::Paused) button->Pause();
      ProgressFrames::Watch(handle);
    };
    // The record with the volume the slider had: a button made again shows it.
    auto record = [c](size_t i) {
      SoundButtonData data = c->records[i];
      data.InitialVolume = c->handles[i]->volume;
      // The load's decoded picture serves the first button only; later ones are drawn from
      // the pictures of the size they are shown at.
      c->records[i].BackgroundPicture.reset();
      return data;
    };
    g->SetCells(c->records.size(),
                widgets::CellSource{
                    .Make = [g, show, record](size_t i) -> QWidget* {
                      auto* button = makeButton(record(i), g);
                      show(button, i);
                      return button;
                    },
                    .Bind =
                        [show, record](QWidget* w, size_t i) {
                          auto* button = static_cast<widgets::SoundPanelWidget*>(w);
                          SoundButtonData data = record(i);
                          const Color background = data.BackgroundColor;
                          auto options = buttonOptions(std::move(data));
                          options.BackgroundColor = background;
                          button->Reuse(options);
                          show(button, i);
                        },
                    .Dropped =
                        [c](size_t i) {
                          // Reports for a sound out of sight wake nobody.
                          ProgressFrames::Unwatch(*c->handles[i]);
                          // The pictures it drew go as the view moves on.
                          toolkit::GiveBackFreedMemorySoon();
                        },
                    .HeightForWidth = [](float w) { return widgets::SoundPanelWidget::kHeightPerWidth * w; },
                    .Held = [](const QWidget* w) { return static_cast<const widgets::SoundPanelWidget*>(w)->Pressed(); },
                });
    if (makeFirst) g->MakeFirstCells(g->CellsInAScreen());
    container = toolkit::NewVScroll(g);
    tracked = c->handles;
    cells = std::move(c);
  }
  frames->Track({tracked.begin(), tracked.end()});
  frames->Bump();  // reporters of sounds that play on find their new buttons
  if (previous && previous != container && !previous->parent()) previous->deleteLater();
}

void SoundGrid::addRecordsLocked(Cells& to, std::vector<SoundButtonData> records) {
  to.records.reserve(to.records.size() + records.size());
  to.handles.reserve(to.handles.size() + records.size());
  for (auto& record : records) {
    auto handle = std::make_shared<ButtonHandle>();
    handle->volume = record.InitialVolume;
    // The slider's value outlives its button: a button made again shows it.
    record.OnVolumeChanged = [h = handle, f = std::move(record.OnVolumeChanged)](double v) {
      h->volume = v;
      if (f) f(v);
    };
    // A later record of the same ID takes the map's entry; both are shown.
    buttons[record.SoundID] = handle;
    to.handles.push_back(std::move(handle));
    to.records.push_back(std::move(record));
  }
}

size_t SoundGrid::appendLocked(std::vector<SoundButtonData> records) {
  if (!cells || !cells->grid || records.empty()) return 0;
  const size_t added = records.size();
  addRecordsLocked(*cells, std::move(records));
  frames->Track({cells->handles.begin(), cells->handles.end()});
  frames->Bump();  // reporters of the new sounds find their records
  return added;
}

QWidget* SoundGrid::GetContainer() const {
  core::ReaderLock lock(mutex);
  return container.data();
}

std::shared_ptr<SoundGrid::ButtonHandle> SoundGrid::find(const std::string& soundID) const {
  core::ReaderLock lock(mutex);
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

std::function<void(float)> SoundGrid::ProgressReporter(const std::shared_ptr<SoundGrid>& grid, std::string soundID) {
  if (!grid) return {};
  struct Found {
    std::weak_ptr<SoundGrid> grid;
    std::shared_ptr<ProgressFrames> frames;
    std::string soundID;
    uint64_t generation = 0;
    std::shared_ptr<ButtonHandle> handle;
  };
  auto found = std::make_shared<Found>();
  found->grid = grid;
  found->frames = grid->frames;
  found->soundID = std::move(soundID);
  // Read before the lookup: a rebuild after it shows as a newer generation at the next report.
  found->generation = grid->frames->Generation();
  found->handle = grid->find(found->soundID);
  return [found](float progress) {
    if (const uint64_t now = found->frames->Generation(); now != found->generation) {
      found->generation = now;
      auto g = found->grid.lock();
      found->handle = g ? g->find(found->soundID) : nullptr;
    }
    if (!found->handle) {
      logger::Debug("Button not found for progress update", "soundID", found->soundID);
      return;
    }
    found->frames->Report(*found->handle, progress);
  };
}

uint64_t SoundGrid::ProgressWakes() const { return frames->Wakes(); }

const char* ButtonStateName(ButtonState state) {
  switch (state) {
    case ButtonState::Playing: return "playing";
    case ButtonState::Paused: return "paused";
    case ButtonState::Stopped: return "stopped";
  }
  return "";
}

namespace {

std::optional<ButtonState> buttonStateNamed(std::string_view name) {
  for (auto state : {ButtonState::Playing, ButtonState::Paused, ButtonState::Stopped}) {
    if (name == ButtonStateName(state)) return state;
  }
  return std::nullopt;
}

}  // namespace

void SoundGrid::UpdateButtonState(const std::string& soundID, ButtonState state) {
  updateButtonState(soundID, ButtonStateName(state), state);
}

void SoundGrid::UpdateButtonState(const std::string& soundID, const std::string& state) {
  updateButtonState(soundID, state, buttonStateNamed(state));
}

void SoundGrid::updateButtonState(const std::string& soundID, std::string_view name, std::optional<ButtonState> state) {
  logger::Debug("Update button state requested", "soundID", soundID, "state", name);
  auto handle = find(soundID);
  if (!handle) {
    logger::Debug("Button not found", "soundID", soundID);
    return;
  }
  toolkit::RunOnUiThread([handle, state] {
    ProgressFrames::Apply(*handle);
    if (state) handle->state = *state;
    auto* button = handle->button.data();
    if (!button || !state) return;
    switch (*state) {
      case ButtonState::Playing:
        button->Play();
        logger::Debug("Button visual updated to PLAY icon");
        break;
      case ButtonState::Paused:
        button->Pause();
        logger::Debug("Button visual updated to PAUSE icon");
        break;
      case ButtonState::Stopped:
        button->Stop();
        logger::Debug("Button visual updated to STOP icon");
        break;
    }
  });
}

widgets::SoundPanelWidget* SoundGrid::Button(const std::string& soundID) const {
  auto handle = find(soundID);
  return handle ? handle->button.data() : nullptr;
}

size_t SoundGrid::ButtonCount() const {
  core::ReaderLock lock(mutex);
  return buttons.size();
}

size_t SoundGrid::MadeButtons() const {
  core::ReaderLock lock(mutex);
  auto* area = qobject_cast<QScrollArea*>(container.data());
  auto* grid = area ? dynamic_cast<widgets::CellGridWidget*>(area->widget()) : nullptr;
  return grid ? grid->MadeCells() : 0;
}

std::shared_ptr<SoundGrid> NewSoundGrid() { return std::make_shared<SoundGrid>(); }

}  // namespace quenlark::ui::sound_board
