/*
 * Tests the playback chain built around one source: a volume stage outermost, then the pause
 * switch, then a resampler fed from the source, which loops on request. Most tests fill a buffer
 * with constant samples, let the builder wrap a slice of it, and pull through a fake speaker or
 * straight from the volume stage; those pulls move the position the chain reports. The chain's
 * volume methods take the speaker's lock themselves, while a test that flips the pause field takes
 * it by hand. The last test drives the fake speaker's own blocking play.
 */
#include "audio/stream_components.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>

#include "audio/fake_speaker.h"
#include "audio/stream/buffer.h"
#include "audio/stream/resample.h"

namespace quenlark::audio {
namespace {

using stream::Format;
using stream::Frame;
using stream::SampleRate;
using testing::FakeSpeaker;

// A buffer of n frames at rate, every sample 0.5.
stream::BufferPtr Constant(int n, int rate, int channels = 2) {
  // Samples are interleaved, so n frames need n * channels values; 16384 / 32768 gives the 0.5.
  auto b = stream::NewBuffer(Format{SampleRate{rate}, channels, 2});
  std::vector<int16_t> pcm(static_cast<std::size_t>(n * channels), 16384);
  b->AppendPCM(pcm);
  return b;
}

// The builder holds the same speaker the test pulls from, so the rate given here is the output
// rate its chains resample to.
struct Fixture {
  std::shared_ptr<FakeSpeaker> speaker;
  // Must stay declared after speaker: members are initialised in declaration order and the builder
  // is made from it.
  std::shared_ptr<StreamComponentsBuilder> builder;
  explicit Fixture(int rate) : speaker(std::make_shared<FakeSpeaker>(rate)), builder(NewStreamComponentsBuilder(speaker)) {}

  // Each call cuts a new slice, so chains built from one buffer keep separate positions.
  StreamComponentsPtr Build(const stream::BufferPtr& b, bool loop = false, double volume = 1.0) {
    return builder->Build(b->Slice(0, b->Len()), b->format(), loop, volume);
  }
};

// Plays the chain as an instance does (volume stage, then an end marker) and pulls the fake
// output until the marker has run; returns the frames pulled up to and including that pull.
std::vector<Frame> PlayToEnd(FakeSpeaker& speaker, const StreamComponents& c, bool& ended, int maxPulls = 1000) {
  // Cleared because a caller may pass the flag of an earlier run, and a flag already true would
  // skip the loop.
  ended = false;
  // The sequence reaches the callback only once the volume stage has ended. The callback refers to
  // the caller's flag, so the flag must outlive any later pull, even when maxPulls runs out first.
  speaker.Play({stream::NewSeq({c.volume, stream::NewCallback([&ended] { ended = true; })})});
  std::vector<Frame> all;
  // The limit turns a chain that never ends into a failed check on ended instead of a hang.
  for (int i = 0; i < maxPulls && !ended; ++i) {
    auto f = speaker.Pull(512);
    all.insert(all.end(), f.begin(), f.end());
  }
  return all;
}

TEST(VolumeMapping, StartingVolume) {
  struct Case {
    double percent;
    double exponent;
    bool silent;
  };
  Fixture fx(44100);
  auto buf = Constant(100, 44100);
  for (const Case c : {Case{1, 0, false}, Case{0, -8, true}, Case{-5.0, -8, true}, Case{0.5, -4, false},
                       Case{0.25, -6, false}, Case{1.5, 4, false}, Case{1e-9, -8 * (1 - 1e-9), false}}) {
    SCOPED_TRACE(c.percent);
    auto chain = fx.Build(buf, false, c.percent);
    EXPECT_DOUBLE_EQ(chain->volume->Exponent, c.exponent);
    EXPECT_EQ(chain->volume->Silent, c.silent);
    EXPECT_EQ(chain->volume->Base, 2.0);
    // The inverse needs the flag as well as the exponent. A volume of -5.0 comes back as 0, since
    // the mapping clamps it.
    EXPECT_NEAR(PercentFromVolume(c.exponent, c.silent), c.percent <= 0 ? 0.0 : c.percent, 1e-12);
  }
}

TEST(VolumeMapping, Operations) {
  Fixture fx(44100);
  auto buf = Constant(100, 44100);
  enum Op { Increase, Decrease, Set };
  struct Step {
    Op op;
    double amount;
    double exponent;
    bool silent;
  };
  struct Case {
    const char* name;
    double start;
    std::vector<Step> steps;
  };
  // Steps run in order on one chain, each from the volume the last one left. Increase stops at 1,
  // so 1.5 + 0.1 drops to 1, exponent 0. Decrease stops at 0 but has no upper limit: 1 - (-0.5)
  // gives 1.5, exponent 4.
  const std::vector<Case> cases = {
      {"increase from silent", 0, {{Increase, 0.5, -4, false}, {Increase, 0.5, 0, false}, {Increase, 0.5, 0, false}}},
      {"decrease to silent", 0.5, {{Decrease, 0.5, -8, true}, {Increase, 0.25, -6, false}}},
      {"decrease a quarter", 0.5, {{Decrease, 0.25, -6, false}, {Decrease, 5, -8, true}}},
      {"set above one amplifies", 0.5, {{Set, 1.5, 4, false}, {Increase, 0.1, 0, false}}},
      {"negative decrease goes above one", 1, {{Decrease, -0.5, 4, false}}},
      {"set silent and back", 1, {{Set, 0, -8, true}, {Set, -1, -8, true}, {Set, 0.75, -2, false}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto chain = fx.Build(buf, false, c.start);
    for (const Step& s : c.steps) {
      // All cases share one speaker, so only the difference tells how often this step locked.
      const int locksBefore = fx.speaker->locks;
      switch (s.op) {
        case Increase: chain->IncreaseVolume(s.amount); break;
        case Decrease: chain->DecreaseVolume(s.amount); break;
        case Set: chain->SetVolume(s.amount); break;
      }
      EXPECT_DOUBLE_EQ(chain->volume->Exponent, s.exponent);
      EXPECT_EQ(chain->volume->Silent, s.silent);
      EXPECT_EQ(fx.speaker->locks - locksBefore, 1);  // changed under the mixer lock
    }
  }
}

TEST(StreamComponents, VolumeReachesTheOutput) {
  Fixture fx(44100);
  auto chain = fx.Build(Constant(1000, 44100), false, 0.5);
  fx.speaker->Play({chain->volume});
  auto out = fx.speaker->Pull(256);
  EXPECT_FLOAT_EQ(out[10].left, 0.5f / 16);
  chain->SetVolume(0);
  out = fx.speaker->Pull(256);
  EXPECT_EQ(out[10].left, 0.0f);
  EXPECT_EQ(chain->GetCurrentPosition(), 512);  // a silent stage still plays on
}

// Gives null if the stage directly under the pause switch is not a resampler.
std::shared_ptr<stream::Resampler> ResamplerOf(const StreamComponents& c) {
  return std::dynamic_pointer_cast<stream::Resampler>(c.ctrl->Source);
}

TEST(StreamComponents, ResamplesToTheOutputRate) {
  Fixture fx(44100);
  auto chain = fx.Build(Constant(48000, 48000));
  auto r = ResamplerOf(*chain);
  ASSERT_NE(r, nullptr);
  // The ratio is source frames used per output frame, about 1.088 here.
  EXPECT_DOUBLE_EQ(r->Ratio(), 48000.0 / 44100.0);
  EXPECT_EQ(r->Quality(), 4);

  bool ended = false;
  auto out = PlayToEnd(*fx.speaker, *chain, ended);
  ASSERT_TRUE(ended);
  // The last pull holds the end and then silence: count the frames up to the level drop.
  std::size_t sounding = out.size();
  while (sounding > 0 && std::abs(out[sounding - 1].left) < 0.25f) --sounding;
  EXPECT_NEAR(static_cast<double>(sounding), 44100.0, 40.0);  // soxr's edge ringing aside
  // Pulls come in blocks of 512: 87 blocks make 44,544 frames and pass, an 88th would make 45,056
  // and fail.
  EXPECT_LT(out.size(), 44100u + 512u);
  EXPECT_EQ(fx.speaker->Len(), 0u);

  auto same = fx.Build(Constant(100, 44100));
  EXPECT_EQ(ResamplerOf(*same)->Ratio(), 1.0);
}

// Pulls the volume stage directly, so no silence added by the speaker enters the count.
TEST(StreamComponents, ExactFrameCountAtFortyEightToFortyFourOne) {
  Fixture fx(44100);
  auto chain = fx.Build(Constant(48000, 48000));
  std::vector<Frame> buf(300);
  int64_t total = 0;
  for (;;) {
    const auto [n, ok] = chain->volume->Stream(buf);
    // Added before the check, so frames that arrive with the final false would still count.
    total += n;
    if (!ok) break;
  }
  EXPECT_NEAR(static_cast<double>(total), 44100.0, 1.0);
}

TEST(StreamComponents, PausedChainIsSilentAndHoldsItsPlace) {
  Fixture fx(44100);
  auto chain = fx.Build(Constant(10000, 44100));
  EXPECT_FALSE(chain->ctrl->Paused);
  fx.speaker->Play({chain->volume});
  fx.speaker->Pull(100);
  EXPECT_EQ(chain->GetCurrentPosition(), 100);

  // Pulls act on Paused, so it is changed only while the speaker's lock is held.
  fx.speaker->Lock();
  chain->ctrl->Paused = true;
  fx.speaker->Unlock();
  auto out = fx.speaker->Pull(1000);
  for (const Frame& f : out) ASSERT_EQ(f.left, 0.0f);
  EXPECT_EQ(chain->GetCurrentPosition(), 100);
  // A pause yields silence, not an end, so the speaker keeps the chain.
  EXPECT_EQ(fx.speaker->Len(), 1u);

  fx.speaker->Lock();
  chain->ctrl->Paused = false;
  fx.speaker->Unlock();
  out = fx.speaker->Pull(10);
  EXPECT_FLOAT_EQ(out[0].left, 0.5f);
  EXPECT_EQ(chain->GetCurrentPosition(), 110);
}

TEST(StreamComponents, LoopReportsOnePassAndRewinds) {
  Fixture fx(44100);
  auto chain = fx.Build(Constant(1000, 44100), true);
  EXPECT_EQ(chain->GetTotalSamples(), 1000);
  bool ended = false;
  fx.speaker->Play({stream::NewSeq({chain->volume, stream::NewCallback([&] { ended = true; })})});
  bool rewound = false;
  int64_t last = 0;
  for (int i = 0; i < 20; ++i) {  // 10 passes
    auto out = fx.speaker->Pull(512);
    ASSERT_FLOAT_EQ(out[511].left, 0.5f) << i;
    const int64_t pos = chain->GetCurrentPosition();
    EXPECT_LE(pos, 1000);
    // The second pull brings the total to 1024 frames, 24 into the next pass, so the position
    // falls below the earlier 512.
    if (pos < last) rewound = true;
    last = pos;
  }
  EXPECT_TRUE(rewound);
  EXPECT_FALSE(ended);  // a looping chain is never drained
}

// A loop over nothing has no frame to repeat, so it must end instead of rewinding forever; the
// marker runs within the first pull.
TEST(StreamComponents, LoopOverEmptySourceEndsQuietly) {
  Fixture fx(44100);
  auto chain = fx.Build(Constant(0, 44100), true);
  EXPECT_EQ(chain->GetTotalSamples(), 0);
  bool ended = false;
  auto out = PlayToEnd(*fx.speaker, *chain, ended, 3);
  EXPECT_TRUE(ended);
  EXPECT_EQ(out.size(), 512u);
  EXPECT_EQ(fx.speaker->Len(), 0u);
}

// 0 or less, or above what any output serves (a failed Init still reports the rate asked for).
TEST(StreamComponents, OutputRateNoOutputServesNeitherCrashesNorPlays) {
  for (int rate : {0, -44100, kMaxSampleRate + 1, 1'000'000'000, INT32_MAX}) {
    SCOPED_TRACE(rate);
    Fixture fx(rate);
    for (bool loop : {false, true}) {
      auto chain = fx.Build(Constant(1000, 44100), loop);
      bool ended = false;
      auto out = PlayToEnd(*fx.speaker, *chain, ended, 3);
      EXPECT_TRUE(ended);
      for (const Frame& f : out) ASSERT_EQ(f.left, 0.0f);
      // The speaker sees an ordinary end, so the outermost stage's Err is where the failure shows.
      ASSERT_TRUE(chain->volume->Err().has_value());
      // Duration comes from the source's rate, not the output's, so it holds even here: 22,675,736
      // ns.
      EXPECT_EQ(chain->GetTotalDuration(), std::chrono::nanoseconds(1000LL * 1'000'000'000 / 44100));
    }
  }
  // A source without a rate, or with one beyond any output, and a builder without a speaker.
  Fixture fx(44100);
  auto noRate = stream::NewBuffer(Format{SampleRate{0}, 2, 2});
  auto chain = fx.Build(noRate);
  bool ended = false;
  PlayToEnd(*fx.speaker, *chain, ended, 3);
  EXPECT_TRUE(ended);
  EXPECT_EQ(chain->GetTotalDuration(), std::chrono::nanoseconds(0));
  auto tooFast = fx.Build(Constant(1000, 1'000'000'000));
  auto out = PlayToEnd(*fx.speaker, *tooFast, ended, 3);
  EXPECT_TRUE(ended);
  for (const Frame& f : out) ASSERT_EQ(f.left, 0.0f);
  EXPECT_TRUE(tooFast->volume->Err().has_value());
  // The highest rate still plays.
  Fixture top(kMaxSampleRate);
  EXPECT_DOUBLE_EQ(ResamplerOf(*top.Build(Constant(100, 44100)))->Ratio(), 44100.0 / kMaxSampleRate);

  // The slice keeps the temporary buffer alive. With no speaker there is neither an output rate
  // nor a lock, yet building and changing the volume must work, and the first pull ends.
  auto bare = NewStreamComponentsBuilder(nullptr)->Build(Constant(10, 44100)->Slice(0, 10), Format{SampleRate{44100}, 2, 2}, false, 1);
  bare->SetVolume(0.5);
  std::vector<Frame> buf(16);
  EXPECT_FALSE(bare->volume->Stream(buf).ok);
}

TEST(StreamComponents, TimeFromFrames) {
  Fixture fx(44100);
  auto chain = fx.Build(Constant(88200, 44100));
  EXPECT_EQ(chain->GetTotalSamples(), 88200);
  EXPECT_EQ(chain->GetTotalDuration(), std::chrono::seconds(2));
  // The reported time follows the source's position, so a seek shows without any pull.
  ASSERT_TRUE(chain->streamer->Seek(1).has_value());
  EXPECT_EQ(chain->GetCurrentTime(), std::chrono::nanoseconds(22675));  // 22,675.7 truncated
  ASSERT_TRUE(chain->streamer->Seek(22050).has_value());
  EXPECT_EQ(chain->GetCurrentTime(), std::chrono::milliseconds(500));
}

// A source of 100 frames that really closes: it counts each Close and yields nothing afterwards.
class ClosableSource : public stream::StreamSeekCloser {
 public:
  Pull Stream(std::span<Frame> frames) override {
    if (closed) return {0, false};
    const int n = static_cast<int>(std::min<int64_t>(static_cast<int64_t>(frames.size()), 100 - pos_));
    for (int i = 0; i < n; ++i) frames[static_cast<std::size_t>(i)] = {0.5f, 0.5f};
    pos_ += n;
    // A short last block is still ok; the end is reported by the next call, which has no frames to
    // give.
    return {n, n > 0};
  }
  int64_t Len() const override { return 100; }
  int64_t Position() const override { return pos_; }
  Status Seek(int64_t p) override {
    pos_ = p;
    return {};
  }
  Status Close() override {
    ++closes;
    closed = true;
    return {};
  }
  int closes = 0;
  bool closed = false;

 private:
  int64_t pos_ = 0;
};

TEST(StreamComponents, SourceHandle) {
  Fixture fx(44100);
  auto buf = Constant(100, 44100);
  auto inMemory = fx.Build(buf);
  // A buffer slice gets a wrapper whose Close does nothing, so closing twice leaves it playable.
  ASSERT_NE(std::dynamic_pointer_cast<StreamSeekCloserWrapper>(inMemory->streamer), nullptr);
  EXPECT_TRUE(inMemory->streamer->Close().has_value());
  EXPECT_TRUE(inMemory->streamer->Close().has_value());
  std::vector<Frame> out(50);
  EXPECT_EQ(inMemory->volume->Stream(out).n, 50);  // closing did nothing
  EXPECT_EQ(inMemory->streamer->Len(), 100);
  EXPECT_EQ(inMemory->streamer->Position(), 50);

  auto file = std::make_shared<ClosableSource>();
  auto streamed = fx.builder->Build(file, Format{SampleRate{44100}, 2, 2}, false, 1);
  // A source with its own Close is handed out as the same object, so closing the handle reaches
  // it.
  EXPECT_EQ(streamed->streamer, file);
  (void)streamed->streamer->Close();
  EXPECT_EQ(file->closes, 1);
}

TEST(FakeSpeaker, PlayAndWaitPullsUntilTheStreamsEnd) {
  FakeSpeaker speaker;
  EXPECT_EQ(speaker.SampleRate().hz, 0);
  EXPECT_FALSE(speaker.Init(SampleRate{0}, 100).has_value());
  EXPECT_FALSE(speaker.IsOpen());
  ASSERT_TRUE(speaker.Init(SampleRate{44100}, 11025).has_value());
  // The speaker lives on the stack, so the shared pointer gets a deleter that does nothing; the
  // speaker is declared first and outlives the chain.
  auto chain = NewStreamComponentsBuilder(std::shared_ptr<SpeakerAPI>(&speaker, [](SpeakerAPI*) {}))
                   ->Build(Constant(5000, 44100)->Slice(0, 5000), Format{SampleRate{44100}, 2, 2}, false, 1);
  speaker.PlayAndWait({chain->volume});
  EXPECT_EQ(chain->GetCurrentPosition(), 5000);
  EXPECT_EQ(speaker.Len(), 0u);
}

}  // namespace
}  // namespace quenlark::audio
