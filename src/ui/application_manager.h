#pragma once

#include <QMenu>
#include <memory>
#include <string>

#include "audio/core_audio_system.h"
#include "collection/collection_service.h"
#include "collection/sound_info_provider.h"
#include "core/background_tasks.h"
#include "core/error.h"
#include "ui/about_window.h"
#include "ui/application_window/application_window.h"
#include "ui/splash_window/splash_window.h"
#include "ui/systemtray_menu.h"
#include "ui/toolkit/application.h"

namespace quenlark::ui {

inline constexpr const char* kApplicationID = "com.quenlark.soundboard";
inline constexpr const char* kDefaultMainWindowTitle = "🎵 Quenlark Soundboard";

struct SoundboardUIOptions {
  std::shared_ptr<toolkit::Application> App;  // none: the manager creates the application
  std::shared_ptr<collection::SoundInfoProvider> SoundInfoProvider;
  std::shared_ptr<collection::CollectionService> CollectionService;
  std::string ThemeName;  // may be empty
  const splash_window::SplashOptions* SplashOptions = nullptr;  // not read: the manager has its own
  std::shared_ptr<audio::CoreAudioSystemInterface> CoreAudioSystem;
  std::string MainWindowTitle;  // empty: kDefaultMainWindowTitle
};

// The top of the user interface: the application, its theme, the windows and the tray menu,
// and the start-up sequence from the splash window to the sound board.
class ApplicationManager {
 public:
  ~ApplicationManager();
  ApplicationManager(const ApplicationManager&) = delete;
  ApplicationManager& operator=(const ApplicationManager&) = delete;

  // StartWithSplash(true); returns when the application quits.
  void Start();
  // The start-up sequence, then Run. With a splash the start-up worker runs on its own thread;
  // without, the same steps run here before the event loop starts.
  void StartWithSplash(bool useSplash);
  // The event loop, until the application quits.
  void Run();

  // Inspection.
  const std::shared_ptr<toolkit::Application>& App() const { return app; }
  application_window::ApplicationWindow* GetApplicationWindow() const { return applicationWindow.get(); }
  // nullptr once the splash window has closed (UI thread).
  splash_window::SoundboardSplashUI* GetSplashWindow() const { return splashWindow.get(); }
  AboutWindow* GetAboutWindow() const { return aboutWindow.get(); }
  QMenu* GetSystrayMenu() const { return systrayMenu.get(); }

 private:
  friend std::unique_ptr<ApplicationManager> NewApplicationManager(SoundboardUIOptions soundboardUIOptions);
  ApplicationManager() = default;

  Status initializeApplication();
  void transitionToSoundboard();

  std::shared_ptr<toolkit::Application> app;
  std::unique_ptr<application_window::ApplicationWindow> applicationWindow;
  std::unique_ptr<splash_window::SoundboardSplashUI> splashWindow;
  std::unique_ptr<AboutWindow> aboutWindow;
  std::shared_ptr<audio::CoreAudioSystemInterface> audioSystem;
  std::shared_ptr<collection::SoundInfoProvider> soundInfoProvider;
  std::shared_ptr<collection::CollectionService> collectionService;
  std::unique_ptr<QMenu> systrayMenu;

  std::unique_ptr<SystemTrayService> systemTrayService;
  // The start-up worker. It borrows the manager, so quitting waits for it without a bound; its
  // pause is cut short then.
  core::BackgroundTasks startup{"start-up", 1, core::BackgroundTasks::kNoBound};
  std::shared_ptr<int> lifetime = std::make_shared<int>(0);  // watched by the posted transition
};

// Builds the application (unless given), theme, windows and tray menu; shows nothing. On the
// main thread.
std::unique_ptr<ApplicationManager> NewApplicationManager(SoundboardUIOptions soundboardUIOptions);

// "dark" and "light" (exact case) fix the built-in theme to that variant; any other non-empty
// name gives SystemDefaultTheme; an empty one changes nothing.
void setAppTheme(toolkit::Application& app, const std::string& themeName);

}  // namespace quenlark::ui
