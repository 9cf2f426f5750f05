#pragma once

#include <functional>
#include <memory>
#include <string>

#include "collection/sound_info.h"
#include "config/config.h"
#include "core/color.h"
#include "ui/sound_board/color_resolver.h"
#include "ui/sound_board/playback_controller.h"
#include "ui/toolkit/shared_pictures.h"

namespace quenlark::ui::widgets {
class SoundPanelWidget;
}

namespace quenlark::ui::sound_board {

inline constexpr double FileSizeKB = 1024;

// Everything one sound button is made from.
struct SoundButtonData {
  std::string SoundID;
  std::string DisplayName;
  std::string BottomRightText;
  Color BackgroundColor;
  Color ProgressColor;
  Color TextColor;
  Color BorderColor;
  std::string BackgroundImagePath;
  // That picture decoded already (by the load); none: the button reads the file.
  toolkit::PicturePtr BackgroundPicture;
  bool LoopIcon = false;
  bool MultiShootIcon = false;
  std::function<void(widgets::SoundPanelWidget*)> OnTap;
  std::function<void()> OnRightTap;
  std::function<void(double)> OnVolumeChanged;
  double InitialVolume = 0;
};

// "%.1fKB" of the size in bytes.
std::string FormatFileSize(int64_t bytes);
// "%02d:%02d:%02d": whole hours, minutes and seconds.
std::string FormatPlayTime(std::chrono::nanoseconds duration);

// Turns a sound of a collection into the data of its button, with handlers bound to the
// playback controller. On the UI thread.
class SoundPanelFactory {
 public:
  SoundPanelFactory(std::shared_ptr<ColorResolver> colorResolver, std::shared_ptr<PlaybackController> controller)
      : colorResolver(std::move(colorResolver)), playbackController(std::move(controller)) {}

  SoundButtonData CreatePanelData(const collection::SoundInfo& sound, const config::Collection& col) const;

 private:
  std::shared_ptr<ColorResolver> colorResolver;
  std::shared_ptr<PlaybackController> playbackController;
};

std::shared_ptr<SoundPanelFactory> NewSoundPanelFactory(std::shared_ptr<ColorResolver> colorResolver,
                                                        std::shared_ptr<PlaybackController> controller);

}  // namespace quenlark::ui::sound_board
