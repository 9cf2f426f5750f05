#include "ui/systemtray_menu.h"

#include <QAction>

#include "ui/toolkit/application.h"

namespace quenlark::ui {

void SystemTrayService::SetSystemTrayIcon(const resources::Resource& iconResource) {
  if (app) app->SetSystemTrayIcon(iconResource);
}

void SystemTrayService::SetSystemTrayMenu(QMenu* menu) {
  if (app) app->SetSystemTrayMenu(menu);
}

std::unique_ptr<SystemTrayService> NewSystemTrayService(std::shared_ptr<toolkit::Application> app) {
  return std::make_unique<SystemTrayService>(std::move(app));
}

namespace {

std::unique_ptr<QMenu> constructSystemTrayMenu(const SystemTrayMenuOptions& options) {
  auto menu = std::make_unique<QMenu>(QStringLiteral("Quenlark"));
  ApplicationWindowInterface* main = options.ApplicationWindow;
  AboutWindowInterface* about = options.AboutWindow;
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
    systemTrayService->SetSystemTrayMenu(menu.get());
    if (options.IconResource) systemTrayService->SetSystemTrayIcon(*options.IconResource);
  }
  return menu;
}

}  // namespace quenlark::ui
