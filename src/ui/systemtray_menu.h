#pragma once

#include <QMenu>
#include <memory>

#include "ui/resources/resources.h"
#include "ui/window_interfaces.h"

namespace quenlark::ui::toolkit {
class Application;
}

namespace quenlark::ui {

class SystemTrayServiceInterface {
 public:
  virtual ~SystemTrayServiceInterface() = default;
  virtual void SetSystemTrayIcon(const resources::Resource& iconResource) = 0;
  virtual void SetSystemTrayMenu(QMenu* menu) = 0;
};

// Hands menu and icon to the application when it has a desktop tray; otherwise does nothing.
class SystemTrayService final : public SystemTrayServiceInterface {
 public:
  explicit SystemTrayService(std::shared_ptr<toolkit::Application> app) : app(std::move(app)) {}
  void SetSystemTrayIcon(const resources::Resource& iconResource) override;
  void SetSystemTrayMenu(QMenu* menu) override;

 private:
  std::shared_ptr<toolkit::Application> app;
};

std::unique_ptr<SystemTrayService> NewSystemTrayService(std::shared_ptr<toolkit::Application> app);

struct SystemTrayMenuOptions {
  ApplicationWindowInterface* ApplicationWindow = nullptr;  // may be absent
  AboutWindowInterface* AboutWindow = nullptr;
  const resources::Resource* IconResource = nullptr;
};

// The tray menu "Quenlark" with "Soundboard", "Collection editor" and "About"; the toolkit's
// tray appends a separator and its "Quit" entry when it installs the menu. With a tray service
// the menu and then the icon are installed. The windows must outlive the menu.
std::unique_ptr<QMenu> NewSystemTrayMenu(SystemTrayServiceInterface* systemTrayService,
                                         SystemTrayMenuOptions options);

}  // namespace quenlark::ui
