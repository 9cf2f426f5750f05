/*
 * Assembles the user interface and runs it from the splash window to the sound board.
 * NewApplicationManager creates the application, windows and tray menu; Start then shows the
 * splash, hands initializeApplication to the startup worker and enters the event loop. The worker
 * doesn't swap the windows itself but posts that step to the UI thread. The lifetime token lets a
 * posted step notice that the manager is gone.
 */
#include "ui/application_manager.h"

#include <chrono>

#include "logger/logger.h"
#include "ui/resources/resources.h"
#include "ui/toolkit/run_on_ui_thread.h"
#include "ui/toolkit/theme.h"

namespace quenlark::ui {

// The match is exact, so "Dark" falls through to the system default theme.
void setAppTheme(toolkit::Application& app, const std::string& themeName) {
  if (themeName.empty()) return;
  logger::Debug("Setting application theme", "themeName", themeName);
  if (themeName == "dark") {
    app.GetSettings().SetTheme(toolkit::DarkTheme());
    logger::Info("Theme set", "theme", "Dark");
  } else if (themeName == "light") {
    app.GetSettings().SetTheme(toolkit::LightTheme());
    logger::Info("Theme set", "theme", "Light");
  } else {
    app.GetSettings().SetTheme(toolkit::SystemDefaultTheme());
    logger::Info("Theme set", "theme", "System Default");
  }
}

std::unique_ptr<ApplicationManager> NewApplicationManager(SoundboardUIOptions options) {
  logger::Debug("Creating application manager", "themeName", options.ThemeName, "mainWindowTitle",
                options.MainWindowTitle);
  std::unique_ptr<ApplicationManager> m(new ApplicationManager());
  // A given application is shared with the caller.
  if (options.App) {
    logger::Debug("Using provided application");
    m->app = options.App;
  } else {
    logger::Debug("Creating new application");
    m->app = toolkit::NewApplication(kApplicationID);
  }

  if (!options.ThemeName.empty()) {
    logger::Debug("Setting application theme", "themeName", options.ThemeName);
    setAppTheme(*m->app, options.ThemeName);
  }

  logger::Debug("Creating application window");
  // Must follow the choice of the application above, since each window is built on m->app.
  m->applicationWindow = application_window::NewApplicationWindow(application_window::ApplicationWindowOptions{
      .App = m->app,
      .WindowTitle = options.MainWindowTitle.empty() ? kDefaultMainWindowTitle : options.MainWindowTitle,
      .CoreAudioSystem = options.CoreAudioSystem,
      .SoundInfoProvider = options.SoundInfoProvider,
      .CollectionService = options.CollectionService,
      .HasSystemTray = nullptr,
  });

  logger::Debug("Creating splash window");
  m->splashWindow = splash_window::NewSoundboardSplashUI(
      m->app, splash_window::SplashOptions{.ImagePath = "",
                                           .ImageResource = &resources::ResourceSplashPng,
                                           .WindowSize = QSizeF(300, 223)});

  logger::Debug("Creating about window");
  m->aboutWindow = NewAboutWindow(m->app);

  logger::Debug("Setting up system tray menu");
  m->systemTrayService = NewSystemTrayService(m->app);
  // Comes after the windows because the menu receives plain pointers to them and to the tray
  // service.
  m->systrayMenu = NewSystemTrayMenu(m->systemTrayService.get(),
                                     SystemTrayMenuOptions{.ApplicationWindow = m->applicationWindow.get(),
                                                           .AboutWindow = m->aboutWindow.get(),
                                                           .IconResource = &resources::ResourceSystrayiconPng});

  // These shares are released only after the destructor's body has destroyed the windows, so the
  // services stay alive that long.
  m->audioSystem = options.CoreAudioSystem;
  m->soundInfoProvider = options.SoundInfoProvider;
  m->collectionService = options.CollectionService;
  logger::Debug("Soundboard UI created successfully", "themeName", options.ThemeName);
  return m;
}

ApplicationManager::~ApplicationManager() {
  // The worker posts to the windows below.
  startup.Shutdown();
  // Expires the weak_ptr in a transition that is still queued, so it returns before touching this
  // object.
  lifetime.reset();
  // The menu goes before the windows whose plain pointers it was given.
  systrayMenu.reset();
  splashWindow.reset();
  aboutWindow.reset();
  applicationWindow.reset();
}

void ApplicationManager::Start() {
  logger::Debug("Starting soundboard UI");
  StartWithSplash(true);
}

// With useSplash false the splash window is merely not shown: it still exists, so
// initializeApplication takes the same path, pause included, on the calling thread.
void ApplicationManager::StartWithSplash(bool useSplash) {
  logger::Debug("Starting soundboard UI with splash", "useSplash", useSplash);
  if (useSplash) {
    logger::Debug("Showing splash screen");
    if (splashWindow) splashWindow->Show();
    const bool started = startup.Submit([this](const core::BackgroundTasks::Ticket&) {
      (void)initializeApplication();
      logger::Info("Application initialized successfully");
    });
    if (!started) {
      // No thread to be had: the same steps here, the splash showing what it can.
      (void)initializeApplication();
      logger::Info("Application initialized successfully");
    }
  } else {
    (void)initializeApplication();
    logger::Info("Application initialized successfully");
  }
  // With the worker running, the event loop starts while initializeApplication is still pausing,
  // which keeps the splash responsive and lets the posted transition run.
  Run();
}

Status ApplicationManager::initializeApplication() {
  logger::Debug("Initializing application");
  if (splashWindow) {
    splashWindow->UpdateStatus("Initializing application...");
    splashWindow->UpdateStatus("Ready! Starting soundboard...");
    // Keeps the splash up for at most two seconds. The wait belongs to the startup worker's
    // ticket, so shutting down needn't sit out the full time.
    startup.Current().WaitSuperseded(std::chrono::seconds(2));
  }
  if (splashWindow) {
    transitionToSoundboard();
  } else {
    applicationWindow->ShowSoundBoard();
  }
  return {};
}

void ApplicationManager::transitionToSoundboard() {
  logger::Debug("Transitioning from splash to soundboard");
  // The application may quit before the post runs; a manager gone by then is left alone.
  toolkit::RunOnUiThread([this, alive = std::weak_ptr<int>(lifetime)] {
    // Tested before any member is used, because the captured this may dangle once lifetime has
    // been reset.
    if (alive.expired()) return;
    if (splashWindow) {
      splashWindow->Close();
      // From here GetSplashWindow returns nullptr. The reset happens on the UI thread, as the
      // widget must not be destroyed on the worker.
      splashWindow.reset();
    }
    applicationWindow->ShowSoundBoard();
    logger::Info("Transitioned from splash to soundboard");
  });
}

// Blocks until the application quits, so code after Start or StartWithSplash runs only then.
void ApplicationManager::Run() {
  logger::Debug("Running soundboard application");
  app->Run();
  logger::Debug("Soundboard application stopped");
}

}  // namespace quenlark::ui
