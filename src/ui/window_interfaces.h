#pragma once

// The small faces through which the tray menu drives the main window and the About window,
// so the menu can be built and tested without the real windows.

namespace quenlark::ui {

class ApplicationWindowInterface {
 public:
  virtual ~ApplicationWindowInterface() = default;
  virtual void Hide() = 0;
  virtual void ShowCollections() = 0;
  virtual void ShowSoundBoard() = 0;
};

class AboutWindowInterface {
 public:
  virtual ~AboutWindowInterface() = default;
  virtual void Hide() = 0;
  virtual void Show() = 0;
};

}  // namespace quenlark::ui
