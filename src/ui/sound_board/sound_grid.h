#pragma once

#include <QPointer>
#include <QWidget>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/mutex.h"
#include "ui/sound_board/progress_frames.h"
#include "ui/sound_board/sound_panel_factory.h"
#include "ui/widgets/sound_panel_widget.h"

namespace quenlark::ui::sound_board {

// What a button shows of its sound, as the playback callbacks report it.
enum class ButtonState { Playing, Paused, Stopped };

// "playing", "paused" or "stopped": the state's name in log records.
const char* ButtonStateName(ButtonState state);

// The grid of sound buttons: a record per sound, a map from sound ID to its record, and
// buttons only for the rows in sight and near it. BuildGrid runs on the UI thread; the
// updates may come from any thread and only post to the UI thread.
class SoundGrid : public std::enable_shared_from_this<SoundGrid> {
 public:
  SoundGrid();
  ~SoundGrid();
  SoundGrid(const SoundGrid&) = delete;
  SoundGrid& operator=(const SoundGrid&) = delete;

  // Replaces the records and the container (the grid takes its width from its layout).
  // The buttons of a screen from the top are made at once, the rest as they come near sight.
  // The previous container is deleted unless it has been given a parent.
  void BuildGrid(const std::vector<SoundButtonData>& buttonDataList);
  // BuildGrid spread over turns of the event loop, so that a board of thousands of sounds
  // never holds the UI thread for longer than a slice (kSliceBudgetMs). The turn after the
  // data is made replaces the map and the container with a grid of every record; the next
  // runs onShown, which is to show it (the grid then makes the buttons in sight), and onDone.
  // A newer build of either kind, CancelBuild or the grid's end drops a build in progress:
  // what it made goes with its container, and the map is left empty. UI thread.
  void BuildGridInSlices(std::vector<SoundButtonData> buttonDataList, std::function<void()> onShown,
                         std::function<void()> onDone);
  // The same with the buttons' data made by make(0) to make(count - 1), in that order and in
  // turns of their own before the first button: thousands of them would take a stall.
  void BuildGridInSlices(size_t count, std::function<SoundButtonData(size_t)> make, std::function<void()> onShown,
                         std::function<void()> onDone);
  // Adds the records made by make(0) to make(count - 1) after the grid's last, in slices as
  // above, once the build in progress (and any append before) is done; onDone once they are in.
  // Dropped like a build in progress, and so is a grid with none to append to. UI thread.
  void AppendInSlices(size_t count, std::function<SoundButtonData(size_t)> make, std::function<void()> onDone);
  void CancelBuild();
  // Whether a sliced build is in progress, and how many buttons it has made so far.
  bool Building() const { return building != nullptr; }
  size_t BuiltSoFar() const;

  static constexpr int kSliceBudgetMs = 8;  // half a frame
  // The vertical scroll area over the grid, or nullptr before the first BuildGrid or once the
  // widget that showed it has deleted it.
  QWidget* GetContainer() const;

  // Progress arrives up to a thousand times a second per sound: the latest value is kept, and
  // the UI thread wakes only when it would move the button's bar by a pixel, at most once
  // per frame (kFrameInterval).
  void UpdateButtonProgress(const std::string& soundID, float progress);
  // What UpdateButtonProgress does for one sound, with the button found once rather than at
  // every report (and again only after the grid is rebuilt or gone): no lock, no lookup.
  // Meant for one instance's reports: to be called from one thread at a time. Holds the grid
  // weakly.
  static std::function<void(float)> ProgressReporter(const std::shared_ptr<SoundGrid>& grid, std::string soundID);
  // The button's pending progress is applied with the state, so a stop shows its empty bar
  // with the stop icon.
  void UpdateButtonState(const std::string& soundID, ButtonState state);
  // The same by name: "playing", "paused" or "stopped"; any other text changes nothing.
  void UpdateButtonState(const std::string& soundID, const std::string& state);

  static constexpr int kFrameInterval = ProgressFrames::kFrameInterval;
  // Times the UI thread woke for progress (a posted frame or a timer tick), for tests.
  uint64_t ProgressWakes() const;

  // The button of the sound while it is in sight or near it (UI thread), else nullptr: the
  // grid keeps a record of every sound and makes buttons only for the rows around the view.
  widgets::SoundPanelWidget* Button(const std::string& soundID) const;
  // The sounds of the last build, with a button or not.
  size_t ButtonCount() const;
  // The buttons that exist now (UI thread).
  size_t MadeButtons() const;

 private:
  void updateButtonState(const std::string& soundID, std::string_view name, std::optional<ButtonState> state);

  struct ButtonHandle : PacedProgress {
    // UI thread: what a button made again for the sound shows.
    ButtonState state = ButtonState::Stopped;
    double volume = 0;
  };
  // Every sound of the grid in grid order, whose buttons the grid widget makes on demand.
  struct Cells;
  struct SliceBuild;
  std::shared_ptr<ButtonHandle> find(const std::string& soundID) const QUENLARK_EXCLUDES(mutex);
  // The container over the cells of the records; their handles go into `buttons`.
  void installLocked(std::vector<SoundButtonData> records, bool makeFirst) QUENLARK_REQUIRES(mutex);
  // Adds the records and their handles to the cells and the map.
  void addRecordsLocked(Cells& to, std::vector<SoundButtonData> records) QUENLARK_REQUIRES(mutex);
  // How many it added: none without a grid to add to.
  size_t appendLocked(std::vector<SoundButtonData> records) QUENLARK_REQUIRES(mutex);
  void startBuild(const std::shared_ptr<SliceBuild>& build);
  void runSlice(const std::shared_ptr<SliceBuild>& build);
  // The build in progress is over: the next queued one begins.
  void finishBuild(const std::shared_ptr<SliceBuild>& build);

  std::unordered_map<std::string, std::shared_ptr<ButtonHandle>> buttons QUENLARK_GUARDED_BY(mutex);
  std::shared_ptr<ProgressFrames> frames;
  mutable core::SharedMutex mutex;
  QPointer<QWidget> container QUENLARK_GUARDED_BY(mutex);
  std::shared_ptr<SliceBuild> building;  // UI thread only
  // Appends waiting for the build in progress, in order. UI thread only.
  std::vector<std::shared_ptr<SliceBuild>> queued;
  std::shared_ptr<Cells> cells;          // UI thread only
};

std::shared_ptr<SoundGrid> NewSoundGrid();

}  // namespace quenlark::ui::sound_board
