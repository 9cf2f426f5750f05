#pragma once

#include <memory>
#include <string>

#include "ui/theme/theme.h"

namespace quenlark::ui::color_utils {

// What DefaultColors needs of the GUI application: the theme and variant of its settings.
// The GUI layer implements it over its application object.
class App {
 public:
  virtual ~App() = default;
  virtual std::shared_ptr<const theme::Theme> SettingsTheme() const = 0;
  virtual int SettingsThemeVariant() const = 0;
};

// The default colours of the sound board and of the waveform pictures, taken from a theme
// captured at construction. Each method asks the theme afresh and gives "#RRGGBBAA", or the
// empty text when the theme has no such colour.
class DefaultColors {
 public:
  DefaultColors(std::shared_ptr<const App> app, std::shared_ptr<const theme::Theme> theme, int variant);

  std::string GetBackgroundColor() const;
  std::string GetTextColor() const;
  std::string GetProgressBarColor() const;
  std::string GetSoundwaveColor() const;

  // The board's three as colours: the straight 8-bit colour each text above names, or no
  // colour where that text is empty.
  Color BackgroundColor() const;
  Color TextColor() const;
  Color ProgressBarColor() const;

  const std::shared_ptr<const App>& app() const { return app_; }
  const std::shared_ptr<const theme::Theme>& theme() const { return theme_; }
  int variant() const { return variant_; }

 private:
  const std::shared_ptr<const App> app_;
  const std::shared_ptr<const theme::Theme> theme_;
  const int variant_;
};

// With an application: its settings' theme and variant, read now. Without one: the shared
// built-in theme's dark variant, whatever theme the program runs in.
std::shared_ptr<const DefaultColors> NewDefaultColors(std::shared_ptr<const App> app);

}  // namespace quenlark::ui::color_utils
