#pragma once

#include <QComboBox>
#include <QLayout>
#include <QWidget>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/color.h"
#include "ui/toolkit/application.h"
#include "ui/toolkit/theme.h"
#include "ui/widgets/svg_icon_widget.h"

class QLabel;
class QPushButton;
class QScrollArea;
class QVBoxLayout;

namespace quenlark::examples {

// A rectangle filled with one colour, optionally outlined.
class ColorRect : public QWidget {
 public:
  explicit ColorRect(QWidget* parent = nullptr) : QWidget(parent) {}
  void SetFillColor(Color c) { fill_ = c; update(); }
  Color FillColor() const { return fill_; }
  void SetStroke(Color c, int width) { stroke_ = c; strokeWidth_ = width; update(); }
  Color StrokeColor() const { return stroke_; }

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  Color fill_;
  Color stroke_;
  int strokeWidth_ = 0;
};

// "#RRGGBBAA" of a straight 8-bit colour; "#00000000" for any other kind of colour value.
std::string hexColorString(Color c);

// A colour read-out: the hexadecimal text in a monospace label beside a swatch.
struct displayColor {
  QLabel* label = nullptr;
  ColorRect* rect = nullptr;
  void setColor(Color c);
};
std::shared_ptr<displayColor> newDisplayColor();

// A picker of that size and style (0 to 3) above its read-out and the style's name.
QWidget* createPickerContainer(int size, int style);
// The style's name: "StyleHue" for 0 and anything unknown.
std::string PickerStyleName(int style);

// A drop-down of texts with the placeholder "(Select one)".
class CustomSelector : public QWidget {
 public:
  std::vector<std::string> Options;
  std::function<void(const std::string&)> OnChanged;

  QLayout* CreateRenderer();
  // The current choice, "" before any.
  std::string Selected() const;
  QComboBox* SelectBox() const { return selectBox; }

 private:
  friend CustomSelector* NewCustomSelector(std::vector<std::string> options,
                                           std::function<void(const std::string&)> changed);
  CustomSelector() = default;
  QComboBox* selectBox = nullptr;
};
CustomSelector* NewCustomSelector(std::vector<std::string> options, std::function<void(const std::string&)> changed);

// "#RRGGBBAA" from the high bytes of a colour's premultiplied 16-bit components.
std::string colorToHex(Color c);

// The theme-colours window: the 19 named colours of the light or the dark theme.
class themeColorsExample {
 public:
  // Sets the application's theme to the light one.
  explicit themeColorsExample(std::shared_ptr<ui::toolkit::Application> app);
  ~themeColorsExample();

  void onThemeToggle();
  void updateColorsDisplay();
  QWidget* createColorBox(const std::string& caption, const std::string& name, Color color);

  // The caption and theme colour name of each row, in display order.
  static const std::vector<std::pair<std::string, std::string>>& ColorTable();

  std::shared_ptr<ui::toolkit::Application> app;
  std::unique_ptr<QWidget> window;
  ui::toolkit::ThemePtr currentTheme;
  QPushButton* themeButton = nullptr;
  QWidget* colorsContainer = nullptr;
  QVBoxLayout* colorsLayout = nullptr;
  QScrollArea* scrollContainer = nullptr;

 private:
  int Variant() const;
};

// The "svg_icon" window and the icons it shows (declared first: the window goes first).
struct SVGIconsWindow {
  std::unique_ptr<ui::widgets::SVGIconWidget> playIcon;
  std::unique_ptr<ui::widgets::SVGIconWidget> loopIcon;
  // The play icon as first made: the "Play" button's icon.
  ui::resources::ResourcePtr playButtonResource;
  QPushButton* playButton = nullptr;
  std::unique_ptr<QWidget> window;
};
SVGIconsWindow NewSVGIconsWindow();

// The windows, built and not shown.
std::unique_ptr<QWidget> NewColorPickerWindow();
std::unique_ptr<QWidget> NewSelectorWindow();
std::unique_ptr<QWidget> NewVolumeSlicerWindow();
std::unique_ptr<QWidget> NewWidgetColorWindow();
std::unique_ptr<QWidget> NewLoadingIndicatorWindow();

}  // namespace quenlark::examples
