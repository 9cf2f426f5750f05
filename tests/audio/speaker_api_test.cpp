#include "audio/speaker_api.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include <unistd.h>

#include "audio/audio_decoder.h"
#include "audio/file_system.h"
#include "audio/stream/mixer.h"
#include "audio/stream/resample.h"
#include "audio/stream/stages.h"
#include "audio/stream_components.h"
#include "support/audio_fixtures.h"
#include "support/disk_output.h"
#include "support/log_capture.h"
#include "support/scoped_env.h"

namespace quenlark::audio {
namespace {

using stream::Frame;

void UseDriver(const char* driver) { ::setenv("SDL_AUDIODRIVER", driver, 1); }

// Counts how often it is dropped, so a test sees a stream leave the mix.
class Probe final : public stream::Streamer {
 public:
  explicit Probe(int* destroyed) : destroyed_(destroyed) {}
  ~Probe() override { ++*destroyed_; }
  Pull Stream(std::span<Frame> frames) override {
    std::fill(frames.begin(), frames.end(), Frame{});
    return {static_cast<int>(frames.size()), true};
  }

 private:
  int* destroyed_;
};

// The peak resident size of this process so far, in KiB; 0 where /proc cannot tell.
long PeakRssKiB() {
  std::FILE* f = std::fopen("/proc/self/status", "r");
  if (!f) return 0;
  long kib = 0;
  char line[256];
  while (std::fgets(line, sizeof line, f)) {
    if (std::sscanf(line, "VmHWM: %ld kB", &kib) == 1) break;
  }
  std::fclose(f);
  return kib;
}

// Each rate with the quarter-second buffer the engine asks for. A rate no output serves is
// refused before anything is sized by it, and is still reported as the rate asked for.
TEST(RealSpeaker, RatesNoOutputServesFailCleanlyAndAreStillReported) {
  UseDriver("dummy");
  auto speaker = NewRealSpeaker();
  EXPECT_EQ(speaker->SampleRate().hz, 0);
  struct Case {
    int rate;
    const char* error;  // empty: opens
  };
  const Case cases[] = {
      {0, "speaker: invalid sample rate 0 Hz"},
      {-44100, "speaker: invalid sample rate -44100 Hz"},
      {1, "speaker: invalid buffer size 0 frames"},
      {kMaxSampleRate, ""},
      {kMaxSampleRate + 1,
       "speaker: sample rate 768001 Hz is beyond what an audio output can serve (at most 768000 Hz)"},
      {1'000'000'000,
       "speaker: sample rate 1000000000 Hz is beyond what an audio output can serve (at most 768000 Hz)"},
      {INT32_MAX,
       "speaker: sample rate 2147483647 Hz is beyond what an audio output can serve (at most 768000 Hz)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rate);
    const int bufferSize = static_cast<int>(static_cast<int64_t>(c.rate) / 4);
    const long peakBefore = PeakRssKiB();
    testing::internal::CaptureStdout();
    auto st = speaker->Init(stream::SampleRate{c.rate}, bufferSize);
    const std::string log = testing::internal::GetCapturedStdout();
    EXPECT_EQ(speaker->SampleRate().hz, c.rate);
    if (*c.error == '\0') {
      EXPECT_TRUE(st) << st.error().message();
      speaker->Close();
      continue;
    }
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().message(), c.error);
    EXPECT_NE(log.find("Failed to initialize speaker"), std::string::npos) << log;
    // A quarter second at 10^9 Hz would be 2 GB of ring.
    EXPECT_LT(PeakRssKiB() - peakBefore, 64 * 1024);
    // Nothing is open: these report or do nothing, and never wait.
    EXPECT_FALSE(speaker->Suspend());
    EXPECT_FALSE(speaker->Resume());
    speaker->PlayAndWait({std::make_shared<stream::Silence>(100)});
  }
  struct BufferCase {
    int bufferSize;
    const char* error;
  };
  const BufferCase buffers[] = {
      {0, "speaker: invalid buffer size 0 frames"},
      {kMaxBufferFrames + 1, "speaker: buffer of 768001 frames is beyond what an audio output can serve (at most 768000)"},
      {INT32_MAX, "speaker: buffer of 2147483647 frames is beyond what an audio output can serve (at most 768000)"},
  };
  for (const BufferCase& b : buffers) {
    auto st = speaker->Init(stream::SampleRate{44100}, b.bufferSize);
    ASSERT_FALSE(st) << b.bufferSize;
    EXPECT_EQ(st.error().message(), b.error);
  }
  ASSERT_TRUE(speaker->Init(stream::SampleRate{44100}, kMaxBufferFrames));
  speaker->Close();
}

TEST(RealSpeaker, SecondInitReplacesTheFirstOpening) {
  UseDriver("dummy");
  auto speaker = NewRealSpeaker();
  ASSERT_TRUE(speaker->Init(stream::SampleRate{44100}, 11025));
  EXPECT_EQ(speaker->SampleRate().hz, 44100);
  int dropped = 0;
  speaker->Play({std::make_shared<Probe>(&dropped)});
  EXPECT_EQ(dropped, 0);

  ASSERT_TRUE(speaker->Init(stream::SampleRate{48000}, 4800));
  EXPECT_EQ(speaker->SampleRate().hz, 48000);
  EXPECT_EQ(dropped, 1) << "the first opening's streams stay in the mix";

  EXPECT_TRUE(speaker->Suspend());
  EXPECT_TRUE(speaker->Resume());
  // Waits for the real end of the stream, pulled by the mixing thread.
  auto tail = std::make_shared<stream::Silence>(2400);
  speaker->PlayAndWait({tail, std::make_shared<stream::Silence>(10)});

  speaker->Play({std::make_shared<Probe>(&dropped)});
  speaker->Clear();
  EXPECT_EQ(dropped, 2);
  speaker->Close();
  speaker->Close();
  EXPECT_FALSE(speaker->Suspend());
}

// Debug records need LOG_LEVEL=debug, which the logger reads once per process.
TEST(RealSpeaker, InitIsLogged) {
  test_support::ExpectDebugRecords(
      "json",
      [] {
        UseDriver("dummy");
        auto speaker = NewRealSpeaker();
        const bool opened = speaker->Init(stream::SampleRate{22050}, 2205).has_value();
        const bool refused = !speaker->Init(stream::SampleRate{0}, 2205).has_value();
        speaker->Close();
        return opened && refused;
      },
      {
          R"("level":"DEBUG","msg":"RealSpeaker initialized"})",
          R"("level":"DEBUG","msg":"Initializing speaker","sampleRate":22050,"bufferSize":2205})",
          R"("level":"INFO","msg":"Speaker initialized successfully","sampleRate":22050,"bufferSize":2205})",
          R"("level":"DEBUG","msg":"Initializing speaker","sampleRate":0,"bufferSize":2205})",
          R"("level":"ERROR","msg":"Failed to initialize speaker","sampleRate":0,"bufferSize":2205,"error":"speaker: invalid sample rate 0 Hz"})",
      },
      test_support::RecordOrder::Any);
}

[[noreturn]] void ExitWhilePlaying() {
  UseDriver("dummy");
  auto speaker = NewRealSpeaker();
  if (!speaker->Init(stream::SampleRate{44100}, 4410)) std::exit(2);
  speaker->Play({std::make_shared<stream::Silence>()});
  std::exit(0);
}

// The output is never closed by the application; leaving the process with it open is clean.
TEST(RealSpeaker, ProcessExitsWithTheOutputOpen) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(ExitWhilePlaying(), ::testing::ExitedWithCode(0), "");
}

std::vector<float> ReadFloats(const std::string& path) {
  auto bytes = test_support::ReadFile(path);
  EXPECT_TRUE(bytes) << path;
  std::vector<float> out(bytes ? bytes->size() / sizeof(float) : 0);
  if (!out.empty()) std::memcpy(out.data(), bytes->data(), out.size() * sizeof(float));
  return out;
}

// Frames of one value; notes when the mixer has pulled its last one. It may say that it
// blocks (as a file does) or not (as samples in memory do), to take either way through the
// output.
class Constant final : public stream::Streamer {
 public:
  Constant(int frames, float value, std::atomic<bool>* drained, bool mayBlock = true)
      : left_(frames), value_(value), drained_(drained), mayBlock_(mayBlock) {}
  bool MayBlock() const override { return mayBlock_; }
  Pull Stream(std::span<Frame> frames) override {
    if (left_ == 0) {
      drained_->store(true);
      return {0, false};
    }
    const int n = std::min(left_, static_cast<int>(frames.size()));
    std::fill(frames.begin(), frames.begin() + n, Frame{value_, value_});
    left_ -= n;
    return {n, true};
  }

 private:
  int left_;
  float value_;
  std::atomic<bool>* drained_;
  bool mayBlock_;
};

const char* Way(bool mayBlock) { return mayBlock ? "mixed ahead" : "mixed by the device's thread"; }

// A hang, not a timing: the bound is generous.
bool WaitFor(const std::atomic<bool>& flag) {
  for (int i = 0; i < 10'000 && !flag.load(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  return flag.load();
}

// With nothing in the mix the output goes quiet; every stream added after such a spell still
// reaches the device whole, each frame once.
TEST(RealSpeaker, StreamsAddedAfterSilenceReachTheDeviceWhole) {
  for (const bool mayBlock : {true, false}) {
    SCOPED_TRACE(Way(mayBlock));
    test_support::TempDir dir;
    const std::string out = dir.File("out.raw");
    test_support::DiskAudioOutput disk(out);
    auto speaker = NewRealSpeaker();
    ASSERT_TRUE(speaker->Init(stream::SampleRate{44100}, 44100 / 4));
    const std::vector<float> values = {0.25f, 0.5f, 0.125f};
    constexpr int kFrames = 3001;
    for (float v : values) {
      std::this_thread::sleep_for(std::chrono::milliseconds(60));  // the ring drains, the mix is empty
      std::atomic<bool> drained{false};
      speaker->Play({std::make_shared<Constant>(kFrames, v, &drained, mayBlock)});
      ASSERT_TRUE(WaitFor(drained)) << "the stream added after silence was never pulled";
    }
    // Whatever was still queued leaves the ring before the output closes.
    std::atomic<bool> tail{false};
    speaker->Play({std::make_shared<Constant>(4096, 0.0f, &tail)});
    ASSERT_TRUE(WaitFor(tail));
    speaker->Close();

    const std::vector<float> samples = ReadFloats(out);
    for (float v : values) {
      SCOPED_TRACE(v);
      EXPECT_EQ(std::count(samples.begin(), samples.end(), v), 2 * kFrames);
    }
  }
}

bool WaitForDevice(bool open) {
  for (int i = 0; i < 10'000 && SpeakerDeviceOpen() != open; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  return SpeakerDeviceOpen() == open;
}

// After a spell of silence the device is closed; the next stream opens it again and is heard
// whole from the device's first block on. Every call works on the output in that state.
TEST(RealSpeaker, ClosesTheDeviceAfterSilenceAndPlaysTheNextStreamWhole) {
  test_support::TempDir dir;
  const std::string out = dir.File("out.raw");
  test_support::DiskAudioOutput disk(out);
  SetSpeakerIdleClose(std::chrono::seconds(60));
  auto speaker = NewRealSpeaker();
  ASSERT_TRUE(speaker->Init(stream::SampleRate{44100}, 44100 / 4));
  const int block = SpeakerDeviceBlock();
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_TRUE(SpeakerDeviceOpen());
  // A spell set while the output sleeps through a longer one counts from now.
  SetSpeakerIdleClose(std::chrono::milliseconds(50));
  ASSERT_TRUE(WaitForDevice(false)) << "the device stayed open through silence";
  EXPECT_EQ(SpeakerDeviceBlock(), block);

  constexpr int kFrames = 3001;
  for (const auto& [v, mayBlock] : {std::pair{0.25f, true}, std::pair{0.5f, false}}) {
    SCOPED_TRACE(Way(mayBlock));
    ASSERT_TRUE(WaitForDevice(false));
    std::atomic<bool> drained{false};
    speaker->Play({std::make_shared<Constant>(kFrames, v, &drained, mayBlock)});
    ASSERT_TRUE(WaitFor(drained)) << "the stream added to a closed device was never pulled";
    // Closed again only once all of it has been played; the disk driver starts a new file
    // at each opening.
    ASSERT_TRUE(WaitForDevice(false));
    const std::vector<float> samples = ReadFloats(out);
    // The sound leads: the ring is filled before the device opens, or the device's first block
    // mixes it. A thread that is late (sanitizers, a busy machine) may still let a block of
    // silence through first.
    const auto first = test_support::FirstSoundingFrame(samples);
    EXPECT_GE(first, 0);
    EXPECT_LE(first, 2 * block) << "the sound came late after opening";
    EXPECT_EQ(std::count(samples.begin(), samples.end(), v), 2 * kFrames);
  }

  // Pausing, resuming and waiting on a closed device; then closing and opening the output.
  EXPECT_TRUE(speaker->Suspend());
  EXPECT_TRUE(speaker->Resume());
  std::atomic<bool> waited{false};
  speaker->PlayAndWait({std::make_shared<Constant>(kFrames, 0.125f, &waited)});
  EXPECT_TRUE(waited.load());
  ASSERT_TRUE(WaitForDevice(false));
  speaker->Close();
  EXPECT_FALSE(SpeakerDeviceOpen());
  EXPECT_FALSE(speaker->Suspend());
  ASSERT_TRUE(speaker->Init(stream::SampleRate{44100}, 44100 / 4));
  EXPECT_TRUE(SpeakerDeviceOpen());
  SetSpeakerIdleClose(std::nullopt);
  speaker->Close();
}

// A stream that stalls the mixing thread leaves the device short, and that is counted; the
// silence the device plays with nothing in the mix is not.
TEST(RealSpeaker, CountsGapsInPlayNotSilenceWithNothingToPlay) {
  UseDriver("dummy");
  auto speaker = NewRealSpeaker();
  ASSERT_TRUE(speaker->Init(stream::SampleRate{44100}, 44100 / 4));
  const uint64_t before = SpeakerUnderruns();
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(SpeakerUnderruns(), before) << "silence with nothing to play counted as underruns";

  struct Stall final : stream::Streamer {
    std::atomic<bool>* done;
    int pulls = 0;
    explicit Stall(std::atomic<bool>* d) : done(d) {}
    Pull Stream(std::span<Frame> frames) override {
      std::fill(frames.begin(), frames.end(), Frame{0.1f, 0.1f});
      // Far longer than the few periods queued ahead of the device.
      if (++pulls == 3) std::this_thread::sleep_for(std::chrono::milliseconds(80));
      if (pulls == 6) {
        done->store(true);
        return {0, false};
      }
      return {static_cast<int>(frames.size()), true};
    }
  };
  std::atomic<bool> done{false};
  speaker->Play({std::make_shared<Stall>(&done)});
  ASSERT_TRUE(WaitFor(done));
  EXPECT_GT(SpeakerUnderruns(), before);
  speaker->Close();
}

// A change of volume holds the settings' lock (a UI thread may be descheduled while it does):
// the device goes on playing the sounds in memory meanwhile.
std::atomic<int> blocksSeen{0};
std::atomic<int> soundingBlocks{0};
TEST(RealSpeaker, ASettingsChangeHeldLongKeepsNoBlockWaiting) {
  UseDriver("dummy");
  SetSpeakerIdleClose(std::nullopt);
  auto speaker = NewRealSpeaker();
  ASSERT_TRUE(speaker->Init(stream::SampleRate{44100}, 44100 / 4));
  struct Tone final : stream::StreamSeeker {
    bool MayBlock() const override { return false; }
    Pull Stream(std::span<Frame> frames) override {
      std::fill(frames.begin(), frames.end(), Frame{0.25f, 0.25f});
      return {static_cast<int>(frames.size()), true};
    }
    int64_t Len() const override { return int64_t{1} << 40; }
    int64_t Position() const override { return 0; }
    Status Seek(int64_t) override { return {}; }
  };
  stream::Format format;
  format.sampleRate = stream::SampleRate{44100};
  auto components = NewStreamComponentsBuilder(speaker)->Build(std::make_shared<Tone>(), format, false, 1.0);
  SetDeviceObserver(
      [](void*, const Frame* frames, std::size_t count) {
        blocksSeen.fetch_add(1);
        if (count > 0 && frames[count - 1].left != 0.0f) soundingBlocks.fetch_add(1);
      },
      nullptr);
  speaker->Play({components->volume});
  for (int i = 0; i < 2000 && soundingBlocks.load() == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  ASSERT_GT(soundingBlocks.load(), 0) << "the tone never reached the device";
  int during = 0;
  {
    std::lock_guard settings(*components);
    const int before = soundingBlocks.load();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    during = soundingBlocks.load() - before;
    components->volume->SetLevel(VolumeFromPercent(0.5).exponent, false);
  }
  SetDeviceObserver(nullptr, nullptr);
  speaker->Close();
  // A block is 256 frames here, some 6 ms; a busy machine may give fewer.
  EXPECT_GE(during, 10) << "blocks that carried the tone while the lock was held (" << blocksSeen.load()
                        << " blocks in all)";
}

// Which thread pulls what: the device's thread never pulls a stream that may block (not even
// one whose source is swapped for such a stream while it plays), and it mixes the others
// itself; the device gets the sum of both kinds.
struct Pulls {
  std::atomic<pid_t> device{0};
  std::atomic<int> onDevice{0};
  std::atomic<int> elsewhere{0};
};
Pulls* observedPulls = nullptr;

class Recorder final : public stream::Streamer {
 public:
  Recorder(float value, bool mayBlock, Pulls* pulls) : value_(value), mayBlock_(mayBlock), pulls_(pulls) {}
  bool MayBlock() const override { return mayBlock_; }
  Pull Stream(std::span<Frame> frames) override {
    (gettid() == pulls_->device.load() ? pulls_->onDevice : pulls_->elsewhere).fetch_add(1);
    std::fill(frames.begin(), frames.end(), Frame{value_, value_});
    return {static_cast<int>(frames.size()), true};
  }

 private:
  float value_;
  bool mayBlock_;
  Pulls* pulls_;
};

TEST(RealSpeaker, StreamsThatMayBlockAreNeverPulledOnTheDevicesThread) {
  test_support::TempDir dir;
  const std::string out = dir.File("out.raw");
  test_support::DiskAudioOutput disk(out);
  // One device thread throughout: no close for silence in between.
  SetSpeakerIdleClose(std::nullopt);
  auto speaker = NewRealSpeaker();
  ASSERT_TRUE(speaker->Init(stream::SampleRate{44100}, 44100 / 4));
  Pulls memory, file, swapped;
  observedPulls = &memory;
  SetDeviceObserver([](void*, const Frame*, std::size_t) { observedPulls->device.store(gettid()); }, nullptr);
  // The device's thread is known before anything plays.
  for (int i = 0; i < 10'000 && memory.device.load() == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  ASSERT_NE(memory.device.load(), 0);
  file.device.store(memory.device.load());
  swapped.device.store(memory.device.load());

  auto ctrl = std::make_shared<stream::Ctrl>(std::make_shared<stream::Silence>());
  speaker->Play({std::make_shared<Recorder>(0.25f, false, &memory), std::make_shared<Recorder>(0.5f, true, &file),
                 ctrl});
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  {
    std::lock_guard mix(*speaker);
    ctrl->Source = std::make_shared<Recorder>(0.0f, true, &swapped);
  }
  auto pulledSince = [](const Pulls& p, int before) {
    for (int i = 0; i < 10'000 && p.elsewhere.load() < before + 20; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return p.elsewhere.load() >= before + 20;
  };
  EXPECT_TRUE(pulledSince(swapped, 0)) << "the swapped stream stopped playing";
  EXPECT_TRUE(pulledSince(file, file.elsewhere.load()));
  // A tenth of a second of both kinds summed, however often a busy machine starves the ring.
  auto summed = [&] {
    const std::vector<float> samples = ReadFloats(out);
    return std::count(samples.begin(), samples.end(), 0.75f) / 2;
  };
  for (int i = 0; i < 1000 && summed() < 4410; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  SetDeviceObserver(nullptr, nullptr);
  speaker->Close();

  EXPECT_EQ(file.onDevice.load(), 0);
  EXPECT_EQ(swapped.onDevice.load(), 0);
  EXPECT_GT(memory.onDevice.load(), 0);
  EXPECT_EQ(memory.elsewhere.load(), 0);
  EXPECT_GE(summed(), 4410) << "the two kinds were not summed";
}

// A stream that ends in the device's mix is released on another thread: the mix may hold its
// last reference, and a release may free memory or wait on a lock.
TEST(RealSpeaker, AStreamEndingInTheDevicesMixIsReleasedElsewhere) {
  UseDriver("dummy");
  SetSpeakerIdleClose(std::nullopt);
  auto speaker = NewRealSpeaker();
  ASSERT_TRUE(speaker->Init(stream::SampleRate{44100}, 44100 / 4));
  static std::atomic<pid_t> device{0};
  SetDeviceObserver([](void*, const Frame*, std::size_t) { device.store(gettid()); }, nullptr);
  for (int i = 0; i < 10'000 && device.load() == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  ASSERT_NE(device.load(), 0);
  struct Ending final : stream::Streamer {
    std::atomic<pid_t>* releasedOn;
    int left = 3000;
    explicit Ending(std::atomic<pid_t>* on) : releasedOn(on) {}
    ~Ending() override { releasedOn->store(gettid()); }
    bool MayBlock() const override { return false; }
    Pull Stream(std::span<Frame> frames) override {
      const int n = std::min(left, static_cast<int>(frames.size()));
      std::fill(frames.begin(), frames.begin() + n, Frame{0.1f, 0.1f});
      left -= n;
      return {n, n > 0};
    }
  };
  std::atomic<pid_t> releasedOn{0};
  // Handed over without a copy left behind (a braced list would keep one until the call returns).
  std::vector<stream::StreamerPtr> streams;
  streams.push_back(std::make_shared<Ending>(&releasedOn));
  speaker->PlayAndWait(std::move(streams));
  for (int i = 0; i < 10'000 && releasedOn.load() == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  SetDeviceObserver(nullptr, nullptr);
  speaker->Close();
  ASSERT_NE(releasedOn.load(), 0) << "the ended stream was never released";
  EXPECT_NE(releasedOn.load(), device.load()) << "released on the device's thread";
}

// An output that could not be opened for want of a sound server says so, and the next sound
// played a second later tries again (here on the disk driver, as if the server had come); an
// opening refused for its rate is not tried again.
TEST(RealSpeaker, AnOutputWithoutItsServerSaysSoAndTheNextSoundTriesAgain) {
  test_support::TempDir dir;
  auto speaker = NewRealSpeaker();
  {
    test_support::ScopedEnv driver("SDL_AUDIODRIVER", "pulseaudio");
    test_support::ScopedEnv server("PULSE_SERVER", "unix:" + dir.File("no-server"));
    auto st = speaker->Init(stream::SampleRate{44100}, 11025);
    ASSERT_FALSE(st);
    EXPECT_NE(st.error().message().find("speaker: no sound server answered (pulseaudio)"), std::string::npos)
        << st.error().message();
  }
  const std::string out = dir.File("out.raw");
  test_support::DiskAudioOutput disk(out);
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));
  const std::string log = test_support::CaptureStdout(
      [&] { speaker->PlayAndWait({std::make_shared<stream::Silence>(4410)}); });
  EXPECT_TRUE(SpeakerDeviceOpen());
  EXPECT_NE(log.find("speaker: audio output opened on a later try"), std::string::npos) << log;
  speaker->Close();
  EXPECT_GT(test_support::DiskOutputFrames(out), 0) << "nothing reached the device opened on the later try";

  ASSERT_FALSE(speaker->Init(stream::SampleRate{0}, 11025));
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));
  speaker->Play({std::make_shared<stream::Silence>(10)});
  EXPECT_FALSE(SpeakerDeviceOpen()) << "an opening refused for its rate was tried again";
  speaker->Clear();
}

// A tone streamed from its MP3 through resampler, pause switch and volume stage reaches the
// device (SDL's disk driver writes what it is given as float stereo) at its pitch and level;
// a paused chain adds only silence.
TEST(RealSpeaker, EndToEndThroughTheDiskDriver) {
  test_support::TempDir dir;
  const std::string out = dir.File("out.raw");
  test_support::DiskAudioOutput disk(out);

  test_support::Mp3Options o;
  o.seconds = 1.0;
  o.frequency = 440;
  o.amplitude = 0.5;
  const std::string& path = test_support::SharedMp3(o);
  ASSERT_FALSE(path.empty());

  auto speaker = NewRealSpeaker();
  const int64_t underrunsBefore = static_cast<int64_t>(SpeakerUnderruns());
  ASSERT_TRUE(speaker->Init(stream::SampleRate{44100}, 44100 / 4));

  auto open = [&] {
    auto file = NewDefaultFileSystem()->Open(path);
    EXPECT_TRUE(file);
    auto decoded = NewDefaultAudioDecoder()->DecodeMP3(*file);
    EXPECT_TRUE(decoded);
    return decoded->streamer;
  };
  auto makeChain = [&](stream::StreamSeekCloserPtr source, bool paused, double exponent) {
    auto resampled = stream::NewResample(4, 44100.0 / speaker->SampleRate().hz, source);
    auto ctrl = std::make_shared<stream::Ctrl>(resampled, paused);
    return std::make_shared<stream::Volume>(ctrl, 2.0, exponent, false);
  };

  // Half the amplitude through the volume stage: 2^-1.
  auto source = open();
  speaker->PlayAndWait({makeChain(source, false, -1.0)});
  EXPECT_EQ(source->Position(), 44100);

  auto pausedSource = open();
  speaker->Play({makeChain(pausedSource, true, 0.0)});
  speaker->PlayAndWait({std::make_shared<stream::Silence>(22050)});
  EXPECT_EQ(pausedSource->Position(), 0) << "a paused chain pulled its source";
  speaker->Close();

  const std::vector<float> samples = ReadFloats(out);
  ASSERT_GT(samples.size(), 2u * 44100);
  const std::size_t frames = samples.size() / 2;
  std::size_t first = frames, last = 0;
  for (std::size_t i = 0; i < frames; ++i) {
    if (std::abs(samples[2 * i]) > 0.01f) {
      first = std::min(first, i);
      last = i;
    }
  }
  ASSERT_LT(first, last);
  // One second of tone, give or take the fade of the encoder at both ends (and any gap the
  // device filled while the machine was busy, counted in SpeakerUnderruns).
  const int64_t underruns = static_cast<int64_t>(SpeakerUnderruns()) - underrunsBefore;
  EXPECT_NEAR(static_cast<double>(last - first), 44100.0, 500.0 + 256.0 * underruns);

  // Pitch over the longest stretch the device got without a gap (a run of exact zeros, which
  // a 440 Hz tone never has), past the encoder's fade.
  std::size_t bestFrom = first, bestTo = first, from = first, zeros = 0;
  for (std::size_t i = first; i <= last; ++i) {
    zeros = samples[2 * i] == 0.0f ? zeros + 1 : 0;
    if (zeros == 32 || i == last) {
      const std::size_t to = zeros == 32 ? i - 31 : i;
      if (to - from > bestTo - bestFrom) bestFrom = from, bestTo = to;
    }
    if (zeros >= 32) from = i + 1;
  }
  if (bestFrom == first) bestFrom += 2205;
  if (bestTo == last) bestTo -= 2205;
  ASSERT_GT(bestTo, bestFrom + 4410) << "no stretch of tone without a gap";
  std::vector<float> left, right;
  for (std::size_t i = bestFrom; i < bestTo; ++i) {
    left.push_back(samples[2 * i]);
    right.push_back(samples[2 * i + 1]);
  }
  for (const auto& channel : {left, right}) {
    const auto tone = test_support::MeasureTone(channel, 44100);
    EXPECT_NEAR(tone.frequency, 440.0, 2.0);
    EXPECT_NEAR(tone.peak, 0.25, 0.02);
  }
  // Everything after the tone, with the paused chain in the mix, is silence.
  float after = 0;
  for (std::size_t i = 2 * (last + 1); i < samples.size(); ++i) after = std::max(after, std::abs(samples[i]));
  EXPECT_EQ(after, 0.0f);
  // The last few periods of the silence were still queued when the output closed.
  EXPECT_GE(static_cast<int64_t>(frames - last), 22050 - 1024 - 256 * underruns);
}

}  // namespace
}  // namespace quenlark::audio
