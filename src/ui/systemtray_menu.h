#pragma once

#include <QMenu>
#include <QPointer>
#include <functional>
#include <memory>

#include "ui/resources/resources.h"
#include "ui/window_interfaces.h"

class QTimer;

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

// Hands menu and icon to the application when it has a desktop tray. The icon is shown only
// once its picture is set. A desktop whose tray host is not there yet (it may start after the
// program) gets both when one announces itself; where the platform cannot tell, it is asked
// again every TrayPollInterval while no tray is there.
class SystemTrayService final : public SystemTrayServiceInterface {
 public:
  explicit SystemTrayService(std::shared_ptr<toolkit::Application> app);
  ~SystemTrayService() override;
  void SetSystemTrayIcon(const resources::Resource& iconResource) override;
  void SetSystemTrayMenu(QMenu* menu) override;

  static constexpr int TrayPollIntervalMs = 2000;

 private:
  void install();

  std::shared_ptr<toolkit::Application> app;
  QPointer<QMenu> menu;
  const resources::Resource* icon = nullptr;
  bool waiting = false;  // for a tray host to appear
  std::shared_ptr<int> lifetime = std::make_shared<int>(0);
  std::unique_ptr<QTimer> waitForTray;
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
