/*
 * Opens the sound editing form on its own, filled with a sample record, so it can be tried without
 * the rest of the program. The save and delete callbacks just print what they were given and
 * report success. The form and its window travel together in SoundFormWindow, which the entry
 * function holds until the event loop ends.
 */
#include <QFrame>
#include <QLabel>
#include <QVBoxLayout>

#include <fmt/format.h>

#include "config/config.h"
#include "examples/app.h"
#include "examples/console.h"
#include "examples/demos.h"
#include "examples/form_demos.h"
#include "ui/collection_editor/sound_form.h"

namespace quenlark::examples {

config::Sound SampleSound() {
  config::Sound s;
  s.ID = "example-sound-1";
  s.Label = "Example Sound";
  s.File = "path/to/sound.mp3";
  s.Loop = false;
  s.MultiShoot = false;
  s.Volume = 0.7;
  s.Position = 0;
  s.BackgroundColor = "#FF0000FF";
  s.TextColor = "#FFFFFFFF";
  s.ProgressBarColor = "#00FF00FF";
  s.SoundWaveColor = "#0000FFFF";
  return s;
}

// Doubled braces are fmt's escape for literal ones, so the text reads {ID:example-sound-1
// Label:Example Sound ...}, with booleans as true or false.
std::string SoundRecordText(const config::Sound& s) {
  return fmt::format(
      "{{ID:{} Label:{} File:{} Loop:{} MultiShoot:{} Volume:{} Position:{} BackgroundColor:{} TextColor:{} "
      "ProgressBarColor:{} SoundWaveColor:{}}}",
      s.ID, s.Label, s.File, s.Loop, s.MultiShoot, s.Volume, s.Position, s.BackgroundColor, s.TextColor,
      s.ProgressBarColor, s.SoundWaveColor);
}

SoundFormWindow NewSoundFormWindow() {
  SoundFormWindow w;
  w.window = std::make_unique<QWidget>();
  w.window->setWindowTitle(QStringLiteral("SoundForm Example"));

  ui::collection_editor::SoundFormOptions options;
  options.Sound = SampleSound();
  options.ConfigFilePath = ".";
  // A plain pointer to the window stays valid when w is returned, since moving a unique_ptr leaves
  // the widget where it is.
  options.ParentWindow = w.window.get();
  options.IsNewSound = false;
  options.OnSave = [](const config::Sound& saved) -> Status {
    PrintText(fmt::format("Save successful! Sound: {}\n", SoundRecordText(saved)));
    // An empty Status tells the form that the save succeeded.
    return {};
  };
  options.OnDelete = [](const std::string& id) -> Status {
    PrintText(fmt::format("Delete sound: {}\n", id));
    return {};
  };
  w.form = ui::collection_editor::NewSoundForm(options);

  auto* separator = new QFrame;
  separator->setFrameShape(QFrame::HLine);
  auto* box = new QVBoxLayout(w.window.get());
  box->addWidget(new QLabel(QStringLiteral("SoundForm Standalone Example")));
  box->addWidget(separator);
  // Without a form the window still opens, showing the title and the separator. The stretch of 1
  // gives the form the spare height.
  if (w.form) box->addWidget(w.form->GetContainer(), 1);
  w.window->resize(600, 700);
  return w;
}

void SoundFormExample() {
  auto app = ExampleApp();
  SoundFormWindow w = NewSoundFormWindow();
  RunUntilClosed(*app, w.window);
}

}  // namespace quenlark::examples
