// The console demonstrations that play, through the built program and a real sound server (a
// private PulseAudio, or a private PipeWire stack through either of SDL's drivers), as a new user
// hears them: each must be heard for as long as it plays, without gaps, and its output never
// taken for lost.

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "examples/running_example.h"
#include "support/audio_fixtures.h"
#include "support/disk_output.h"
#include "support/scoped_env.h"
#include "support/sound_server.h"

namespace {

using namespace std::chrono_literals;
using quenlark::examples::testing_support::ExitedWith;
using quenlark::examples::testing_support::MakeExampleSounds;
using quenlark::examples::testing_support::Running;
using quenlark::test_support::SoundServer;

struct ServerCase {
  const char* name;
  SoundServer::Kind kind;
  const char* driver;  // SDL_AUDIODRIVER
  int sinkRate;
};

std::string CaseName(const testing::TestParamInfo<ServerCase>& info) { return info.param.name; }
void PrintTo(const ServerCase& c, std::ostream* out) { *out << c.name; }

class ExamplesThroughSoundServer : public testing::TestWithParam<ServerCase> {
 protected:
  static void SetUpTestSuite() {
    sounds_ = new quenlark::test_support::TempDir;
    MakeExampleSounds(sounds_->path());
  }
  static void TearDownTestSuite() {
    delete sounds_;
    sounds_ = nullptr;
  }

  void SetUp() override {
    auto started = SoundServer::Start(GetParam().sinkRate, GetParam().kind);
    if (!started) {
      const char* ci = std::getenv("CI");
      if (ci && std::string_view(ci) == "true") FAIL() << started.error().message();
      GTEST_SKIP() << "no sound server could be started here: " << started.error().message();
    }
    server_ = std::move(*started);
    env_ = server_->UseAsClient();
    if (auto st = server_->StartRecording(recording_.File("monitor.raw")); !st) FAIL() << st.error().message();
  }

  // A plain client playing beside the example for seconds, asking for what the examples' output
  // asks for at their 44.1 kHz.
  void StartPlainClient(double seconds) {
    auto st = server_->StartPlainClient(seconds, server_->ProgramBlock(), 44100);
    EXPECT_TRUE(st) << st.error().message();
  }
  quenlark::test_support::Gaps PlainClient() {
    auto plain = server_->PlainClientGaps();
    EXPECT_TRUE(plain) << plain.error().message();
    return plain ? *plain : quenlark::test_support::Gaps{};
  }

  // What reached the sink, once the recording is stopped.
  quenlark::test_support::Gaps Heard() {
    EXPECT_TRUE(server_->StopRecording());
    auto samples = quenlark::test_support::ReadDiskOutput(recording_.File("monitor.raw"));
    EXPECT_TRUE(samples) << samples.error().message();
    if (!samples) return {};
    const auto heard = quenlark::test_support::CountGaps(*samples, server_->Rate(), 10.0);
    std::cout << fmt::format("heard {:.2f} s, {} gaps of 10 ms or more, {:.0f} ms in all:{}\n", heard.soundSeconds,
                             heard.gaps, heard.gapMs, heard.where);
    return heard;
  }

  static quenlark::test_support::TempDir* sounds_;
  std::unique_ptr<SoundServer> server_;
  std::vector<std::unique_ptr<quenlark::test_support::ScopedEnv>> env_;
  quenlark::test_support::TempDir recording_;
};
quenlark::test_support::TempDir* ExamplesThroughSoundServer::sounds_ = nullptr;

INSTANTIATE_TEST_SUITE_P(, ExamplesThroughSoundServer,
                         testing::Values(ServerCase{"PulseAudio", SoundServer::Kind::PulseAudio, "pulseaudio", 44100},
                                         ServerCase{"PipeWireThroughPulse", SoundServer::Kind::PipeWire, "pulseaudio",
                                                    48000},
                                         ServerCase{"PipeWireNative", SoundServer::Kind::PipeWire, "pipewire", 48000}),
                         CaseName);

// "sound" opens the output twice (a second at first, then a tenth of a second at the file's
// rate) and loops its melody until told to quit.
TEST_P(ExamplesThroughSoundServer, SoundLoopsItsMelodyUntilQuit) {
  Running run(sounds_->path(), {"example", "sound"}, GetParam().driver);
  ASSERT_TRUE(run.WaitFor("  q - Quit", 20s)) << run.Err();
  const auto started = std::chrono::steady_clock::now();
  StartPlainClient(6.0);
  std::this_thread::sleep_for(6s);
  const double played = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  run.Write("q\n");
  ASSERT_TRUE(ExitedWith(run.Wait(20s), 0)) << run.Err();
  std::this_thread::sleep_for(300ms);
  const auto heard = Heard();
  EXPECT_EQ(run.Out().find("audio device lost"), std::string::npos) << run.Out();
  // The sound starts within moments of the controls' text, and stops with the quit: what a
  // plain client of the same length beside it loses of its span more.
  const auto plain = PlainClient();
  EXPECT_GE(heard.soundSeconds, played - 0.3 - std::max(0.0, played - plain.soundSeconds));
  EXPECT_EQ(quenlark::test_support::GapsBeyondAPlainClient(heard, plain), "");
}

// "master_volumen" plays its file once (3.2 s), an eighth as loud after 3 s, then waits.
TEST_P(ExamplesThroughSoundServer, MasterVolumenPlaysItsFileWhole) {
  Running run(sounds_->path(), {"example", "master_volumen"}, GetParam().driver);
  ASSERT_TRUE(run.WaitFor("Running example: master_volumen", 20s)) << run.Err();
  StartPlainClient(3.2);
  std::this_thread::sleep_for(5s);
  run.Terminate();
  run.Wait(20s);
  const auto heard = Heard();
  EXPECT_EQ(run.Out().find("audio device lost"), std::string::npos) << run.Out();
  EXPECT_GE(heard.soundSeconds, 3.15);
  // Played once: what sounded, its gaps aside (a starved server plays on late), is the file.
  EXPECT_LE(heard.soundSeconds - heard.gapMs / 1000, 3.4);
  EXPECT_EQ(quenlark::test_support::GapsBeyondAPlainClient(heard, PlainClient()), "");
}

}  // namespace
