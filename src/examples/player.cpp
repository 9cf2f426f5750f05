/*
 * Lists the MP3 files of a folder in a window and plays the one that is selected. Selecting a row
 * decodes its file and hands the stream to Player, which swaps it into a chain the speaker already
 * plays. The mixing thread reads that same chain, so Load, PauseToggle and the volume methods
 * change it under the speaker's lock. A row number doubles as an index into the file list, so the
 * two must keep the same order.
 */
#include "examples/player.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QSplitter>
#include <QVBoxLayout>
#include <algorithm>
#include <filesystem>
#include <mutex>

#include <fmt/format.h>

#include "audio/audio_decoder.h"
#include "audio/file_system.h"
#include "core/try.h"
#include "examples/app.h"
#include "examples/console.h"
#include "examples/examples.h"
#include "examples/list_selection.h"
#include "logger/logger.h"
#include "ui/toolkit/dialogs.h"

namespace quenlark::examples {

namespace fs = std::filesystem;
namespace st = audio::stream;

namespace {

// Appends to out and recurses when it meets a folder, so a folder's files appear at the folder's
// own place in the order: a.mp3, b/x.mp3, c.mp3. A folder that can't be opened adds nothing.
void Walk(const fs::path& dir, std::vector<std::string>& out) {
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) return;
  std::vector<fs::directory_entry> entries;
  for (const fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) break;
    entries.push_back(*it);
  }
  // directory_iterator gives entries in an unspecified order; sorting by name makes the list the
  // same on each run.
  std::sort(entries.begin(), entries.end(),
            [](const fs::directory_entry& a, const fs::directory_entry& b) {
              return a.path().filename().string() < b.path().filename().string();
            });
  for (const auto& e : entries) {
    std::error_code typeEc;
    if (e.is_directory(typeEc)) {
      Walk(e.path(), out);
      continue;
    }
    if (typeEc) continue;
    const std::string name = e.path().filename().string();
    const auto dot = name.rfind('.');
    // The text from the last dot on is compared, case included: "a.b.mp3" is taken and "a.MP3" is
    // not. A file named just ".mp3" also counts, where path::extension() would give an empty
    // string.
    if (dot != std::string::npos && name.substr(dot) == ".mp3") out.push_back(e.path().string());
  }
}

}  // namespace

std::vector<std::string> loadSoundFiles(const std::string& dir) {
  std::vector<std::string> out;
  Walk(fs::path(dir), out);
  return out;
}

Result<OpenedMP3> openMP3(const std::string& path) {
  QUENLARK_ASSIGN_OR_RETURN(auto file, audio::NewDefaultFileSystem()->Open(path));
  auto decoded = audio::NewDefaultAudioDecoder()->DecodeMP3(file);
  // Only a failed decode closes the file here. On success the stream goes to the caller, and
  // Player closes it once it is replaced or the player is destroyed.
  if (!decoded) {
    (void)file->Close();
    return Fail(decoded.error());
  }
  PrintLine("Reproduciendo: " + path);
  return OpenedMP3{decoded->streamer, decoded->format};
}

// The volume stage is built from ctrl, so ctrl must stay declared before volume in the class:
// members are initialised in declaration order. The switch starts paused and without a source.
Player::Player(std::shared_ptr<audio::SpeakerAPI> speaker)
    : ctrl(std::make_shared<st::Ctrl>(nullptr, true)),
      volume(std::make_shared<st::Volume>(ctrl, 2.0, 0.0, false)),
      speaker_(std::move(speaker)) {}

Player::~Player() {
  if (loaded_) (void)loaded_->Close();
}

// Builds the new source before taking the lock and closes the old stream after releasing it, so
// the lock covers just the pointer swaps.
void Player::Load(st::StreamSeekCloserPtr stream, st::Format /*format*/) {
  st::StreamSeekCloserPtr previous;
  // Silence after the file's end keeps the chain in the output's mix for the next file.
  auto source = st::NewSeq({stream, std::make_shared<st::Silence>()});
  {
    std::lock_guard mix(*speaker_);
    ctrl->Source = source;
    // A newly chosen file starts playing even if the one before it was paused.
    ctrl->Paused = false;
    volume->Source = ctrl;
    previous = std::exchange(loaded_, std::move(stream));
  }
  // Out of the mix now, so closing cannot race the thread that mixes it.
  if (previous) (void)previous->Close();
}

void Player::PauseToggle() {
  std::lock_guard mix(*speaker_);
  ctrl->Paused = !ctrl->Paused;
}

void Player::VolumeUp() {
  std::lock_guard mix(*speaker_);
  // The exponent moves in steps of 0.2, so five presses add 1.0 and five presses of the other
  // button take it back.
  volume->Exponent += 0.2;
}

void Player::VolumeDown() {
  std::lock_guard mix(*speaker_);
  volume->Exponent -= 0.2;
}

void PlayerExample() {
  auto app = ExampleApp();
  auto window = std::make_unique<QWidget>();
  window->setWindowTitle(QStringLiteral("Reproductor de sonidos con Qt y SDL"));
  window->resize(600, 400);

  std::shared_ptr<audio::SpeakerAPI> speaker = audio::NewRealSpeaker();
  // A failed Init is logged and the function carries on, so the window with the file list still
  // opens.
  if (auto s = speaker->Init(st::SampleRate{44100}, 4410); !s) {
    logger::Error("Could not open the audio output", "error", s.error());
  }
  Player player(speaker);
  speaker->Play({player.Chain()});

  const std::vector<std::string> files = loadSoundFiles("./example_config/sounds");
  auto* list = new QListWidget;
  for (const std::string& path : files) {
    auto* row = new QListWidgetItem(QStringLiteral("archivo"), list);
    row->setText(QString::fromStdString(fs::path(path).filename().string()));
  }
  QWidget* windowPtr = window.get();
  // The handler refers to player and files by reference, which holds because the event loop runs
  // inside this function, while both are alive.
  OnRowSelected(list, [&player, &files, windowPtr](int row) {
    if (row < 0 || row >= static_cast<int>(files.size())) return;
    auto opened = openMP3(files[static_cast<std::size_t>(row)]);
    if (!opened) {
      logger::Error("Could not play the sound file", "path", files[static_cast<std::size_t>(row)], "error",
                    opened.error());
      ui::toolkit::ShowError(opened.error(), windowPtr);
      return;
    }
    player.Load(opened->stream, opened->format);
  });

  auto* controls = new QWidget;
  auto* column = new QVBoxLayout(controls);
  column->addWidget(new QLabel(QStringLiteral("Reproductor")));
  auto* playPause = new QPushButton(QStringLiteral("Play/Pause"));
  auto* up = new QPushButton(QStringLiteral("Vol +"));
  auto* down = new QPushButton(QStringLiteral("Vol -"));
  column->addWidget(playPause);
  column->addWidget(up);
  column->addWidget(down);
  column->addStretch(1);
  QObject::connect(playPause, &QPushButton::clicked, [&player] { player.PauseToggle(); });
  QObject::connect(up, &QPushButton::clicked, [&player] { player.VolumeUp(); });
  QObject::connect(down, &QPushButton::clicked, [&player] { player.VolumeDown(); });

  auto* split = new QSplitter(Qt::Horizontal);
  split->addWidget(list);
  split->addWidget(controls);
  split->setSizes({180, 420});  // the divider at 0.3 of the width
  // Stretch factors of 3 and 7 keep the 180 to 420 split when the window is resized.
  split->setStretchFactor(0, 3);
  split->setStretchFactor(1, 7);
  auto* layout = new QHBoxLayout(window.get());
  layout->addWidget(split);
  RunUntilClosed(*app, window);
  // Must come before player goes out of scope: its destructor closes the loaded stream without
  // taking the speaker's lock.
  speaker->Clear();
}

}  // namespace quenlark::examples
