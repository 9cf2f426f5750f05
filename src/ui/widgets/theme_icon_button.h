#pragma once

#include <QToolButton>
#include <string>

namespace quenlark::ui::widgets {

// An icon-only tool button showing a theme icon in the theme's foreground colour, and in its
// "disabled" colour while disabled; it follows theme changes.
class ThemeIconButton : public QToolButton {
 public:
  ThemeIconButton(std::string iconName, QWidget* parent = nullptr);

 protected:
  void changeEvent(QEvent* e) override;

 private:
  void Refresh();
  std::string iconName_;
};

}  // namespace quenlark::ui::widgets
