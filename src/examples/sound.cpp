/*
 * Plays one MP3 on a loop and lets the user steer it by typing commands. A background task reads
 * lines from standard input and passes each to HandleSoundCommand, while the calling thread waits
 * on a shared finish signal. That signal is sent by the sound's finish callback, by the quit
 * command or by the end of input. Teardown then runs from the outside in: signal, sound, reader,
 * and last the decoded stream.
 */
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cmath>
#include <cstring>
#include <memory>
#include <thread>

#include <fmt/format.h>

#include "audio/audio_decoder.h"
#include "audio/core_sound.h"
#include "audio/file_system.h"
#include "audio/speaker_api.h"
#include "audio/stream_components.h"
#include "core/background_tasks.h"
#include "examples/console.h"
#include "examples/example_mp3.h"
#include "examples/examples.h"
#include "examples/finish_signal.h"
#include "examples/sound_commands.h"
#include "logger/logger.h"

namespace quenlark::examples {

namespace {

// Text made up of white space alone gives an empty string. The cast to unsigned char is needed
// because std::isspace is undefined for negative values.
std::string Trim(const std::string& s) {
  std::size_t b = 0;
  std::size_t e = s.size();
  while (b < e && std::isspace(static_cast<unsigned char>(s[b]))) ++b;
  while (e > b && std::isspace(static_cast<unsigned char>(s[e - 1]))) --e;
  return s.substr(b, e - b);
}

std::string VolumeText(double volume) { return fmt::format("Volume: {:.0f}%\n", volume * 100); }

// Lines of standard input through a 4096-byte buffer; false at the end of input or on an error.
class LineReader {
 public:
  // Collects one line without its line break, over several reads if it is longer than the buffer.
  // For the input "ab\ncd" the calls give "ab", then "cd" when the input ends, then false.
  bool Next(std::string& line) {
    line.clear();
    for (;;) {
      // The buffer is refilled only once it is used up, so text after a line break is kept for the
      // next call.
      if (pos_ == len_) {
        ssize_t n;
        do {
          // A read interrupted by a signal is tried again rather than taken as the end of input.
          n = ::read(STDIN_FILENO, buf_, sizeof buf_);
        } while (n < 0 && errno == EINTR);
        if (n <= 0) return !line.empty();
        pos_ = 0;
        len_ = static_cast<std::size_t>(n);
      }
      const char* start = buf_ + pos_;
      const void* nl = std::memchr(start, '\n', len_ - pos_);
      if (nl) {
        const std::size_t count = static_cast<const char*>(nl) - start;
        line.append(start, count);
        // The extra 1 steps over the line break itself.
        pos_ += count + 1;
        return true;
      }
      line.append(start, len_ - pos_);
      pos_ = len_;
    }
  }

 private:
  char buf_[4096];
  std::size_t pos_ = 0;
  std::size_t len_ = 0;
};

}  // namespace

// Commands are one character long and case matters, so "pp" and "P" both get the unknown command
// answer. A blank line gives no answer at all, so pressing Enter alone prints nothing.
SoundCommandResult HandleSoundCommand(audio::CoreSoundInterface& sound, const std::string& line) {
  const std::string cmd = Trim(line);
  if (cmd.empty()) return {};
  if (cmd.size() == 1) {
    const char c = cmd[0];
    if (c == 'p') {
      if (sound.IsPlaying()) {
        sound.Pause();
        return {"Paused\n"};
      }
      sound.Resume();
      return {"Resumed\n"};
    }
    if (c == '+') {
      // The step is capped at full volume: 0.95 becomes 1.0, not 1.05. Lowering stops at 0 in the
      // same way.
      const double v = std::min(sound.GetVolume() + 0.1, 1.0);
      sound.SetVolume(v);
      return {VolumeText(v)};
    }
    if (c == '-') {
      const double v = std::max(sound.GetVolume() - 0.1, 0.0);
      sound.SetVolume(v);
      return {VolumeText(v)};
    }
    if (c == '0') {
      sound.SetVolume(0);
      return {"Volume: 0% (silence)\n"};
    }
    if (c == '1') {
      sound.SetVolume(1);
      return {"Volume: 100% (original)\n"};
    }
    if (c >= '2' && c <= '9') {
      // The digit is a tenth of full volume, so '5' gives 0.5. '0' and '1' were handled above,
      // which is why '1' means 100% and not 10%.
      const double v = (c - '0') / 10.0;
      sound.SetVolume(v);
      return {VolumeText(v)};
    }
    if (c == 'q') return {"Quitting...\n", true};
  }
  return {"Unknown command. Use p, +, -, 0-9, or q\n"};
}

void SoundExample() {
  std::shared_ptr<audio::SpeakerAPI> speaker = audio::NewRealSpeaker();
  // Runs before a file is opened, so a failure here has nothing to close. The second Init below
  // uses the file's own sample rate, with a tenth of a second as its buffer size.
  if (auto s = speaker->Init(audio::stream::SampleRate{44100}, 44100); !s) {
    logger::PlainLog(fmt::format("Error opening audio output: {}", s.error().message()));
    return;
  }
  const std::string path = "./example_config/sounds/creepy_halloween_melody.mp3";
  auto decoded = OpenExampleMP3(path);
  if (!decoded) return;
  auto closeStream = [&] { (void)decoded->streamer->Close(); };

  const int rate = decoded->format.sampleRate.hz;
  if (auto s = speaker->Init(decoded->format.sampleRate, static_cast<int>(std::floor(rate * 0.1))); !s) {
    logger::PlainLog(fmt::format("Error opening audio output: {}", s.error().message()));
    closeStream();
    return;
  }

  // Shared, because the callback and the reader task each keep a copy that may outlive this
  // function.
  auto finished = std::make_shared<FinishSignal>();
  auto callbacks = std::make_shared<audio::CoreSoundCallbacks>();
  callbacks->OnPlay = [](audio::CoreSoundInterface& s) { logger::Info("Sound started", "soundID", s.GetSoundID()); };
  callbacks->OnPause = [](audio::CoreSoundInterface& s) { logger::Info("Sound paused", "soundID", s.GetSoundID()); };
  callbacks->OnResume = [](audio::CoreSoundInterface& s) {
    logger::Info("Sound resumed", "soundID", s.GetSoundID());
  };
  callbacks->OnStop = [](audio::CoreSoundInterface& s) { logger::Info("Sound stopped", "soundID", s.GetSoundID()); };
  callbacks->OnFinish = [finished](audio::CoreSoundInterface& s) {
    logger::Info("Sound finished", "soundID", s.GetSoundID());
    finished->Send(true);
  };
  callbacks->OnProgress = [](audio::CoreSoundInterface&) {};

  auto chain = audio::NewStreamComponentsBuilder(speaker)->Build(decoded->streamer, decoded->format, true, 1.0);
  auto sound = audio::NewCoreSound("test_sound_1", path, true, 1.0, callbacks, chain);
  sound->Play();

  PrintLine("Sound playing. Controls:");
  PrintLine("  p - Pause/Resume");
  PrintLine("  + - Increase volume by 10%");
  PrintLine("  - - Decrease volume by 10%");
  PrintLine("  0 - Set volume to 0% (silence)");
  PrintLine("  1 - Set volume to 100% (original)");
  PrintLine("  [0-9] - Set volume to [0-9]0%");
  PrintLine("  q - Quit");
  PrintLine("");

  // The reader owns what it uses: blocked on standard input (the sound ended by itself), it is
  // left to the exit.
  core::BackgroundTasks input("standard input", 1, std::chrono::milliseconds(200));
  // The captures are copies of shared pointers, so a reader still blocked on input keeps the sound
  // and the signal alive. A false result means no reader was accepted.
  const bool reading = input.Submit([sound, finished](const core::BackgroundTasks::Ticket&) {
    LineReader lines;
    std::string line;
    while (lines.Next(line)) {
      SoundCommandResult r = HandleSoundCommand(*sound, line);
      if (r.answer) PrintText(*r.answer);
      if (r.quit) {
        finished->Send(true);
        return;
      }
    }
    // End of input: nothing more can be typed, so end as on "q".
    finished->Send(true);
  });
  // Without a reader nothing could end a looping sound: it closes at once.
  if (reading) finished->Receive();
  finished->Close();  // closing the instance reports its finish once more
  sound->Close();
  (void)input.Shutdown();
  // Closed last, as the sound's chain was built on this stream and an earlier close would take it
  // away while still in use.
  closeStream();
}

}  // namespace quenlark::examples
