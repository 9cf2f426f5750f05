#include "ui/sound_board/sound_grid.h"

#include <QGridLayout>
#include <QScrollArea>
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

SoundGrid::~SoundGrid() {
  // May run on a playback thread (the board's callbacks hold the grid); widgets are only
  // touched on the UI thread.
  toolkit::RunOnUiThread([c = container] {
    if (c && !c->parent()) delete c.data();
  });
}

void SoundGrid::BuildGrid(const std::vector<SoundButtonData>& buttonDataList, float /*containerWidth*/) {
  std::unique_lock lock(mutex);
  buttons.clear();

  std::vector<QWidget*> items;
  items.reserve(buttonDataList.size());
  for (const auto& data : buttonDataList) {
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

    auto handle = std::make_shared<ButtonHandle>();
    handle->button = button;
    buttons[data.SoundID] = std::move(handle);
    items.push_back(button);
  }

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
  handle->pendingProgress.store(progress);
  if (handle->progressPosted.exchange(true)) return;  // the waiting task will apply this value
  toolkit::RunOnUiThread([handle] {
    // Cleared before reading, so a value stored after the read posts a task of its own.
    handle->progressPosted.store(false);
    const float value = handle->pendingProgress.load();
    if (handle->button) handle->button->SetProgress(value);
  });
}

void SoundGrid::UpdateButtonState(const std::string& soundID, const std::string& state) {
  logger::Debug("Update button state requested", "soundID", soundID, "state", state);
  auto handle = find(soundID);
  if (!handle) {
    logger::Debug("Button not found", "soundID", soundID);
    return;
  }
  toolkit::RunOnUiThread([handle, state] {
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
