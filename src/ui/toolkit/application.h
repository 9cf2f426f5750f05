#pragma once

#include <QWidget>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "ui/color_utils/default_colors.h"
#include "ui/resources/resources.h"
#include "ui/toolkit/theme.h"

class QApplication;
class QMenu;
class QSystemTrayIcon;

namespace quenlark::ui::toolkit {

class TrayHostWatch;

// What the program tells the toolkit about itself before the application object exists.
struct AppMetadata {
  std::string ID;
  std::string Name;
  std::string Version;
  int Build = 0;
  const resources::Resource* Icon = nullptr;  // the application icon (a PNG)
};

// Registers the metadata; applied to the application object now or when it is created.
void SetMetadata(const AppMetadata& metadata);
AppMetadata CurrentMetadata();

// The application's settings: the current theme and the theme variant.
class Settings {
 public:
  // The current theme; SystemDefaultTheme until one is set.
  ThemePtr Theme() const;
  // Sets the theme and applies it to Qt at once; listeners are told afterwards.
  void SetTheme(ThemePtr theme);
  // The variant passed to colour lookups: the system's appearance. Fixed-variant themes
  // ignore it.
  int ThemeVariant() const;
  // fn runs on the UI thread after every SetTheme.
  void AddChangeListener(std::function<void()> fn);

 private:
  friend class Application;
  explicit Settings(QApplication* app) : app_(app) {}
  QApplication* app_;
  mutable std::mutex mu_;
  ThemePtr theme_;
  std::vector<std::function<void()>> listeners_;
};

// The GUI application: one per process, over Qt's QApplication. Its event loop ends on Quit,
// or once every window that was shown has been closed: hiding a window (to the tray, say)
// keeps the application running, and so does closing one window while another is hidden.
class Application : public color_utils::App {
 public:
  ~Application() override;
  Application(const Application&) = delete;
  Application& operator=(const Application&) = delete;

  // The application made by NewApplication, or nullptr before that.
  static std::shared_ptr<Application> Current();

  // The ID given at creation, or the metadata's ID when that was empty.
  std::string UniqueID() const;
  AppMetadata Metadata() const { return CurrentMetadata(); }
  Settings& GetSettings() { return *settings_; }
  const Settings& GetSettings() const { return *settings_; }

  // The top-level windows, shown or hidden, in creation order.
  std::vector<QWidget*> Windows() const;
  // Runs the event loop on the calling (main) thread until Quit; returns its exit code.
  int Run();
  // Ends the event loop, whatever the windows' state: none is asked to close first, so a
  // window that only hides on close cannot hold the application up. Safe from any thread.
  void Quit();
  // Whether the desktop offers a system tray.
  bool HasSystemTray() const;
  // Calls fn on the UI thread whenever a tray host announces itself on the desktop. False
  // where the platform cannot tell; the caller then has to ask HasSystemTray again itself.
  bool WatchSystemTray(std::function<void()> fn);
  // Whether Qt drives a real desktop (not the offscreen or minimal platform used by tests and
  // headless runs); only a desktop gets borderless splash windows and a tray.
  bool IsDesktopDriver() const;
  // Installs the tray menu, to which the toolkit appends a separator and its own "Quit" entry,
  // and the tray icon. Both do nothing and return false without a desktop tray.
  bool SetSystemTrayMenu(QMenu* menu);
  bool SetSystemTrayIcon(const resources::Resource& icon);
  // The tray icon once installed, else nullptr.
  QSystemTrayIcon* SystemTray() const { return tray_; }
  QApplication* Qt() const { return app_; }

  // color_utils::App
  std::shared_ptr<const theme::Theme> SettingsTheme() const override { return settings_->Theme(); }
  int SettingsThemeVariant() const override { return settings_->ThemeVariant(); }

 private:
  friend std::shared_ptr<Application> NewApplication(std::string id);
  Application(std::string id, QApplication* app, bool ownsApp);

  std::string id_;
  QApplication* app_;
  [[maybe_unused]] bool ownsApp_;
  std::unique_ptr<Settings> settings_;
  QSystemTrayIcon* tray_ = nullptr;
  QSystemTrayIcon* Tray();
  std::unique_ptr<TrayHostWatch> trayWatch_;
};

// Call before showing a hidden top-level window: it is to come back in its normal state. On X11
// the window manager maps a window in the initial state of its hints, and Qt leaves "minimised"
// there when the window manager, not Qt, restored the window; the next show would map it
// minimised. Does nothing elsewhere.
void PrepareToShowNormal(QWidget* window);
// Lets the allocator give the memory freed since back to the system once the user interface
// has been quiet for a moment (a quarter of a second after the last call). UI thread.
void GiveBackFreedMemorySoon();

// Creates the application with that ID, making Qt's QApplication when there is none yet, on
// the main thread. A second call returns the application made by the first.
std::shared_ptr<Application> NewApplication(std::string id);

}  // namespace quenlark::ui::toolkit
