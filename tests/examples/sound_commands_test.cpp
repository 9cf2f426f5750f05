// The "sound" demonstration's command table.
#include "examples/sound_commands.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace quenlark::examples {
namespace {

// The instance as the command reader drives it.
class FakeSound : public audio::CoreSoundInterface {
 public:
  // Of the overrides that change something, just Play, Pause, Resume and SetVolume do so; the rest
  // are empty or give fixed answers.
  void Close() override {}
  void DecreaseVolume(double) override {}
  std::chrono::steady_clock::time_point GetCreatedAt() const override { return {}; }
  int64_t GetCurrentPosition() const override { return 0; }
  std::chrono::nanoseconds GetCurrentTime() const override { return {}; }
  const std::string& GetInstanceID() const override { return id; }
  bool GetLoop() const override { return true; }
  const std::string& GetSoundID() const override { return id; }
  std::chrono::nanoseconds GetTotalDuration() const override { return {}; }
  int64_t GetTotalSamples() const override { return 0; }
  double GetVolume() const override { return volume; }
  // Left empty like DecreaseVolume, so a row for "+" or "-" passes when the new level arrives
  // through SetVolume.
  void IncreaseVolume(double) override {}
  bool IsActive() const override { return true; }
  bool IsClosed() const override { return false; }
  bool IsPlaying() const override { return playing; }
  void Pause() override { playing = false; }
  void Play() override { playing = true; }
  void Resume() override { playing = true; }
  // Stores the value without clamping: if "+" at 1.0 sent 1.1, the row expecting 1.0 would fail.
  void SetVolume(double v) override { volume = v; }
  void Stop() override {}
  std::string id = "s";
  double volume = 1.0;
  bool playing = true;
};

TEST(SoundCommands, TableOfLines) {
  struct Case {
    std::string line;
    // nullopt means no answer at all, as blank lines expect; an unrecognised line expects the
    // unknown text instead.
    std::optional<std::string> answer;
    double volumeAfter;
    bool playingAfter;
    bool quit;
  };
  // The rows "10" and "pp" expect this text too, although "1", "0" and "p" are commands: one
  // character is allowed once the surrounding blanks are gone.
  const std::string unknown = "Unknown command. Use p, +, -, 0-9, or q\n";
  // Run in order on one instance: each case starts where the one before ended.
  const std::vector<Case> cases = {
      {" p ", "Paused\n", 1.0, false, false},
      {"p", "Resumed\n", 1.0, true, false},
      {"10", unknown, 1.0, true, false},
      {"pp", unknown, 1.0, true, false},
      {"x", unknown, 1.0, true, false},
      {"", std::nullopt, 1.0, true, false},
      {"   ", std::nullopt, 1.0, true, false},
      {"+", "Volume: 100%\n", 1.0, true, false},
      {"-", "Volume: 90%\n", 0.9, true, false},
      {"-", "Volume: 80%\n", 0.8, true, false},
      {"-", "Volume: 70%\n", 0.7, true, false},
      {"5", "Volume: 50%\n", 0.5, true, false},
      {"0", "Volume: 0% (silence)\n", 0.0, true, false},
      {"-", "Volume: 0%\n", 0.0, true, false},
      {"1", "Volume: 100% (original)\n", 1.0, true, false},
      {"9\r", "Volume: 90%\n", 0.9, true, false},
      {"q", "Quitting...\n", 0.9, true, true},
  };
  FakeSound sound;
  for (const Case& c : cases) {
    // Names the input line in a failure, since all rows share the same checks.
    SCOPED_TRACE("line \"" + c.line + "\"");
    SoundCommandResult r = HandleSoundCommand(sound, c.line);
    EXPECT_EQ(r.answer, c.answer);
    // Compared with a tolerance because tenths have no exact binary form: 1.0 less 0.1 three times
    // need not equal the literal 0.7.
    EXPECT_NEAR(sound.volume, c.volumeAfter, 1e-9);
    EXPECT_EQ(sound.playing, c.playingAfter);
    EXPECT_EQ(r.quit, c.quit);
  }
}

}  // namespace
}  // namespace quenlark::examples
