/*
 * Builds the tray menu and hands it, with the icon, to the application once a tray is there. Both
 * setters store their argument and go through install(), which either delivers or starts a single
 * wait for a tray. The wait calls install() again, so that method has to stand repeated calls.
 */
#include "ui/systemtray_menu.h"

#include <QAction>
#include <QTimer>

#include "logger/logger.h"
#include "ui/toolkit/application.h"

namespace quenlark::ui {

SystemTrayService::SystemTrayService(std::shared_ptr<toolkit::Application> a) : app(std::move(a)) {}

SystemTrayService::~SystemTrayService() = default;

void SystemTrayService::SetSystemTrayIcon(const resources::Resource& iconResource) {
  // Only the address is kept and a later install() reads it, so the resource must outlive the
  // service.
  icon = &iconResource;
  install();
}

void SystemTrayService::SetSystemTrayMenu(QMenu* m) {
  menu = m;
  // Without its picture the icon would be shown blank; it is installed with the picture.
  if (icon) install();
}

void SystemTrayService::install() {
  // A menu set before the icon is kept, and goes in when the icon arrives.
  if (!app || !icon || !app->IsDesktopDriver()) return;
  if (!app->HasSystemTray()) {
    // A wait is already running; timer ticks that still find no tray also end here.
    if (waiting) return;
    waiting = true;
    // The application outlives this service.
    if (app->WatchSystemTray([this, alive = std::weak_ptr<int>(lifetime)] {
          // The weak pointer expires with the service and must be tested first, since waiting is a
          // member of it.
          if (!alive.expired() && waiting) install();
        })) {
      return;
    }
    // The application cannot watch for a tray, so poll for one.
    waitForTray = std::make_unique<QTimer>();
    waitForTray->setInterval(TrayPollIntervalMs);
    QObject::connect(waitForTray.get(), &QTimer::timeout, [this] { install(); });
    waitForTray->start();
    return;
  }
  if (waiting) {
    waiting = false;
    // Stopped, not deleted: this may be running inside the timer's own timeout signal.
    if (waitForTray) waitForTray->stop();
    logger::Info("System tray became available, installing tray icon");
  }
  // The picture first: showing an icon without one only draws a blank square.
  app->SetSystemTrayIcon(*icon);
  if (menu) app->SetSystemTrayMenu(menu);
}

std::unique_ptr<SystemTrayService> NewSystemTrayService(std::shared_ptr<toolkit::Application> app) {
  return std::make_unique<SystemTrayService>(std::move(app));
}

namespace {

std::unique_ptr<QMenu> constructSystemTrayMenu(const SystemTrayMenuOptions& options) {
  auto menu = std::make_unique<QMenu>(QStringLiteral("Quenlark"));
  ApplicationWindowInterface* main = options.ApplicationWindow;
  AboutWindowInterface* about = options.AboutWindow;
  // The window pointers are copied because options is gone by the time of a click.
  QObject::connect(menu->addAction(QStringLiteral("Soundboard")), &QAction::triggered, menu.get(), [main, about] {
    if (main) main->ShowSoundBoard();
    if (about) about->Hide();
  });
  QObject::connect(menu->addAction(QStringLiteral("Collection editor")), &QAction::triggered, menu.get(), [main] {
    if (main) main->ShowCollections();
  });
  QObject::connect(menu->addAction(QStringLiteral("About")), &QAction::triggered, menu.get(), [main, about] {
    if (main) main->Hide();
    if (about) about->Show();
  });
  return menu;
}

}  // namespace

std::unique_ptr<QMenu> NewSystemTrayMenu(SystemTrayServiceInterface* systemTrayService,
                                         SystemTrayMenuOptions options) {
  auto menu = constructSystemTrayMenu(options);
  if (systemTrayService) {
    // The service does not own the menu; the caller must keep the returned pointer for as long as
    // the tray uses it.
    systemTrayService->SetSystemTrayMenu(menu.get());
    if (options.IconResource) systemTrayService->SetSystemTrayIcon(*options.IconResource);
  }
  return menu;
}

}  // namespace quenlark::ui
