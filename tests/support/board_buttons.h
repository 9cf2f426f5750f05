#pragma once

// Waiting for a sound board's buttons in tests. The board has a record of every sound before
// its grid is shown, laid out and scrolled, which is when the buttons in sight are made, in later
// turns of the event loop: on a slow build or a busy machine, well after the records. A test that reads or clicks a button
// waits for that button, never for the record count. A button found is the sound's only while
// its cell stays near sight: the grid gives a button that leaves to another sound coming in, so a
// test that scrolls asks Button(id) again rather than keep the pointer.
//
// Header only: every suite that includes it links the sound board already.

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <vector>

#include "support/qt_events.h"
#include "ui/sound_board/sound_grid.h"
#include "ui/widgets/sound_panel_widget.h"

namespace quenlark::test_support {

// Generous, as ProcessUntil's own: a button that takes this long is a hang, not a timing.
inline constexpr int kButtonBoundMs = 20000;

// Whether the sound's button exists and, in a grid that is on screen, is shown with its size.
inline bool ButtonShown(const ui::sound_board::SoundGrid& grid, const std::string& soundID) {
  const ui::widgets::SoundPanelWidget* b = grid.Button(soundID);
  if (!b) return false;
  const QWidget* container = grid.GetContainer();
  return !container || !container->isVisible() || (b->isVisible() && b->width() > 0);
}

// Runs the event loop until every one of the sounds has a shown button. The failure names the
// sounds still without one.
inline ::testing::AssertionResult ButtonsAppear(const ui::sound_board::SoundGrid& grid,
                                                const std::vector<std::string>& soundIDs,
                                                int boundMs = kButtonBoundMs) {
  const auto missing = [&] {
    std::string names;
    for (const std::string& id : soundIDs) {
      if (!ButtonShown(grid, id)) names += (names.empty() ? "'" : ", '") + id + "'";
    }
    return names;
  };
  if (ProcessUntil([&] { return missing().empty(); }, boundMs)) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "no button shown within " << boundMs << " ms for " << missing() << " ("
                                       << grid.ButtonCount() << " records, " << grid.MadeButtons()
                                       << " buttons made)";
}

// The same for one sound, whose button goes to *button.
inline ::testing::AssertionResult ButtonAppears(const ui::sound_board::SoundGrid& grid, const std::string& soundID,
                                                ui::widgets::SoundPanelWidget** button = nullptr,
                                                int boundMs = kButtonBoundMs) {
  ::testing::AssertionResult shown = ButtonsAppear(grid, {soundID}, boundMs);
  if (button) *button = shown ? grid.Button(soundID) : nullptr;
  return shown;
}

}  // namespace quenlark::test_support
