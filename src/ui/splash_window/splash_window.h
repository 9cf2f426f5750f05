#pragma once

#include <QPointer>
#include <QSizeF>
#include <QWidget>
#include <memory>
#include <string>

#include "ui/resources/resources.h"

class QLabel;

namespace quenlark::ui::toolkit {
class Application;
}

namespace quenlark::ui::splash_window {

struct SplashOptions {
  std::string ImagePath;                            // a picture file; only the classic kind reads it
  const resources::Resource* ImageResource = nullptr;  // wins over ImagePath when given
  QSizeF WindowSize;
};

// The two kinds of splash window behind one face.
class splashWindow {
 public:
  virtual ~splashWindow() = default;
  virtual void Close() = 0;
  virtual void Show() = 0;
  virtual void UpdateStatus(const std::string& message) = 0;
  // Inspection.
  virtual QWidget* Window() const = 0;
  virtual QString StatusText() const = 0;
  virtual bool Borderless() const = 0;
};

// The two kinds, whatever the driver (the factory below picks one).
std::unique_ptr<splashWindow> newBorderLessSplashWindow(const SplashOptions& options);
std::unique_ptr<splashWindow> newClassicSplashWindow(const SplashOptions& options);

// The window shown while the application starts: the splash picture with one status line.
// A borderless splash window on a desktop driver, an ordinary untitled window otherwise.
class SoundboardSplashUI {
 public:
  ~SoundboardSplashUI();
  SoundboardSplashUI(const SoundboardSplashUI&) = delete;
  SoundboardSplashUI& operator=(const SoundboardSplashUI&) = delete;

  void Show();
  // Any thread: the text changes on the UI thread.
  void UpdateStatus(const std::string& message);
  // The window is closed and let go; a later Show only logs a warning.
  void Close();

  // Inspection; nullptr and "" once closed.
  QWidget* Window() const;
  QString StatusText() const;
  bool Borderless() const;

 private:
  friend std::unique_ptr<SoundboardSplashUI> NewSoundboardSplashUI(std::shared_ptr<toolkit::Application> app,
                                                                   SplashOptions options);
  SoundboardSplashUI() = default;

  std::shared_ptr<toolkit::Application> app;
  std::unique_ptr<splashWindow> window;
};

// Builds the splash window, not shown; on the UI thread.
std::unique_ptr<SoundboardSplashUI> NewSoundboardSplashUI(std::shared_ptr<toolkit::Application> app,
                                                          SplashOptions options);

}  // namespace quenlark::ui::splash_window
