/*
 * Fills a SoundButtonData from one sound: its texts, colours, icons and three handlers that pass
 * taps and volume moves on to the playback controller. The handlers own copies of what they need
 * and share ownership of the controller, so they stay usable after the factory and the passed
 * sound are gone. A later change to the sound shows only once its data is created again.
 */
#include "ui/sound_board/sound_panel_factory.h"

#include <fmt/format.h>

#include <chrono>

#include "logger/logger.h"
#include "ui/toolkit/theme.h"
#include "ui/widgets/sound_panel_widget.h"

namespace quenlark::ui::sound_board {

// Stays in KB at every size: 1536 bytes give "1.5KB", 100 bytes give "0.1KB".
std::string FormatFileSize(int64_t bytes) { return fmt::format("{:.1f}KB", static_cast<double>(bytes) / FileSizeKB); }

// Each cast drops the fraction, so 3725.9 seconds become "01:02:05". Hours are not wrapped and
// take a third digit from 100 on.
std::string FormatPlayTime(std::chrono::nanoseconds duration) {
  using namespace std::chrono;
  const int64_t hours = duration_cast<std::chrono::hours>(duration).count();
  const int64_t minutes = duration_cast<std::chrono::minutes>(duration).count() % 60;
  const int64_t seconds = duration_cast<std::chrono::seconds>(duration).count() % 60;
  return fmt::format("{:02d}:{:02d}:{:02d}", hours, minutes, seconds);
}

SoundButtonData SoundPanelFactory::CreatePanelData(const collection::SoundInfo& sound,
                                                   const config::Collection& col) const {
  logger::Debug("Creating panel data", "soundID", sound.ID, "displayName", sound.Label);

  SoundButtonData data;
  data.BottomRightText = fmt::format("{} | {} | {:.1f} dB", FormatPlayTime(sound.DurationTime),
                                     FormatFileSize(sound.FileSize), sound.Volume);
  // Without a resolver these three colours keep their default value; the border colour below comes
  // from the theme either way.
  if (colorResolver) {
    data.BackgroundColor = colorResolver->ResolveBackgroundColor(sound, col);
    data.ProgressColor = colorResolver->ResolveProgressColor(sound, col);
    data.TextColor = colorResolver->ResolveTextColor(sound, col);
  }
  data.BorderColor = toolkit::CurrentColor("inputBorder");
  logger::Debug("Panel data initial volume assigned", "soundID", sound.ID, "initialVolume", sound.Volume);

  data.SoundID = sound.ID;
  data.DisplayName = sound.Label;
  // Only the path is set; BackgroundPicture stays empty here.
  data.BackgroundImagePath = sound.SoundWaveFilePath;
  data.LoopIcon = sound.Loop;
  data.MultiShootIcon = sound.MultiShoot;
  data.InitialVolume = sound.Volume;

  const std::string soundID = sound.ID;
  const bool multiShoot = sound.MultiShoot;
  auto controller = playbackController;
  // The sound is captured by value because the reference may be dead by the time of the tap. The
  // button's current volume wins over the stored one, which serves only when no button is passed.
  data.OnTap = [soundID, sound, controller](widgets::SoundPanelWidget* button) {
    logger::Debug("Button tap event", "soundID", soundID);
    if (!controller) return;
    const double volume = button ? button->GetCurrentVolume() : sound.Volume;
    controller->PlayOrPause(soundID, volume, sound);
  };
  data.OnRightTap = [soundID, multiShoot, controller] {
    logger::Debug("Button right tap event", "soundID", soundID);
    if (!controller) return;
    // A multi-shoot sound is addressed through the All calls, here and for the volume; the choice
    // is fixed when the data is made.
    if (multiShoot) {
      controller->StopAll(soundID);
    } else {
      controller->Stop(soundID);
    }
  };
  data.OnVolumeChanged = [soundID, multiShoot, controller](double sliderValue) {
    logger::Debug("Volume changed callback", "soundID", soundID, "sliderValue", sliderValue);
    if (!controller) return;
    if (multiShoot) {
      controller->SetVolumeAll(soundID, sliderValue);
    } else {
      controller->SetVolume(soundID, sliderValue);
    }
  };
  return data;
}

std::shared_ptr<SoundPanelFactory> NewSoundPanelFactory(std::shared_ptr<ColorResolver> colorResolver,
                                                        std::shared_ptr<PlaybackController> controller) {
  logger::Debug("SoundPanelFactory initialized", "hasColorResolver", colorResolver != nullptr, "hasPlaybackController",
                controller != nullptr);
  return std::make_shared<SoundPanelFactory>(std::move(colorResolver), std::move(controller));
}

}  // namespace quenlark::ui::sound_board
