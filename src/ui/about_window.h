#pragma once

#include <QWidget>
#include <memory>

#include "ui/window_interfaces.h"

namespace quenlark::ui::toolkit {
class Application;
}

namespace quenlark::ui {

// The About window is a toolkit window itself: every window operation applies to it.
class AboutWindow final : public QWidget, public AboutWindowInterface {
 public:
  void Hide() override { hide(); }
  void Show() override { show(); }

 private:
  friend std::unique_ptr<AboutWindow> NewAboutWindow(const std::shared_ptr<toolkit::Application>& application);
  AboutWindow() = default;
};

// The credit lines under the version, top to bottom.
inline constexpr const char* kAboutCreditLines[] = {
    "Created by: The Quenlark developers",
    "Contact: quenlark@example.org",
    "Website: https://quenlark.example.org",
};

// Builds the About window, hidden; on the UI thread.
std::unique_ptr<AboutWindow> NewAboutWindow(const std::shared_ptr<toolkit::Application>& application);

}  // namespace quenlark::ui
