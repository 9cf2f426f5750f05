/*
 * Checks the stages that wrap or join streamers: looping, pausing, volume, sequences, callbacks
 * and silence. Each test builds a small chain over a FramesSource, pulls it in chunks that seldom
 * divide the source length, and compares frames, the ok flag and the source position. Ramp gives
 * every frame its own value, so a lost, repeated or misplaced frame shows. The last two tests hold
 * StreamAdd to the result of Stream, and the AddScaled and Scale kernels to plain arithmetic.
 */
#include "audio/stream/stages.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <thread>

#include "audio_stream/test_streams.h"

namespace quenlark::audio::stream {
namespace {

using testing::FramesSource;
using testing::PullAll;
using testing::Ramp;

TEST(Loop, RepeatsTheWholeSourceAndRewindsPosition) {
  auto src = std::make_shared<FramesSource>(Ramp(3));
  Loop loop(src);
  // Chunks that do not divide the pass length cross the loop point inside one pull.
  auto out = PullAll(loop, 7, 20);
  // PullAll tests its limit of 20 before a pull, not after, so three pulls of 7 give 21 frames.
  ASSERT_EQ(out.size(), 21u);
  for (std::size_t i = 0; i < out.size(); ++i) EXPECT_FLOAT_EQ(out[i].left, 0.001f * static_cast<float>(i % 3 + 1)) << i;
  EXPECT_EQ(src->Position(), 3);  // seven whole passes; the rewind comes with the next frame
  Frame f[2];
  loop.Stream(f);
  // The pull rewound the source from 3 to 0 and then took two frames.
  EXPECT_EQ(src->Position(), 2);
}

TEST(Loop, OverEmptySourcePlaysOnceAndEnds) {
  auto src = std::make_shared<FramesSource>(std::vector<Frame>{});
  Loop loop(src);
  Frame f[16];
  const auto p = loop.Stream(f);
  EXPECT_EQ(p.n, 0);
  EXPECT_FALSE(p.ok);
  EXPECT_FALSE(loop.Err().has_value());
  EXPECT_FALSE(loop.Stream(f).ok);
  EXPECT_LE(src->pulls, 1);  // ended, not retried
  EXPECT_FALSE(Loop(nullptr).Stream(f).ok);
}

// Plays its frames normally but refuses every Seek, so the first pass succeeds and the loop fails
// at the rewind.
class NoRewind : public FramesSource {
 public:
  using FramesSource::FramesSource;
  Status Seek(int64_t) override { return Fail("not seekable"); }
};

TEST(Loop, FailedRewindEndsWithError) {
  Loop loop(std::make_shared<NoRewind>(Ramp(4)));
  auto out = PullAll(loop, 3);
  // The fourth frame shares a pull of 3 with the failed rewind and must still be delivered.
  EXPECT_EQ(out.size(), 4u);
  ASSERT_TRUE(loop.Err().has_value());
  EXPECT_EQ(loop.Err()->message(), "loop: not seekable");
}

TEST(Ctrl, PausedYieldsSilenceWithoutPullingTheSource) {
  auto src = std::make_shared<FramesSource>(Ramp(100));
  Ctrl ctrl(src, true);
  // Filled with 9 so that a buffer left untouched cannot pass for silence.
  std::vector<Frame> buf(10, Frame{9, 9});
  auto p = ctrl.Stream(buf);
  EXPECT_EQ(p.n, 10);
  EXPECT_TRUE(p.ok);
  for (const Frame& f : buf) EXPECT_EQ(f.left, 0.0f);
  // Pausing keeps the place: the first pull after it starts at the first frame.
  EXPECT_EQ(src->Position(), 0);

  ctrl.Paused = false;
  p = ctrl.Stream(buf);
  EXPECT_EQ(p.n, 10);
  EXPECT_FLOAT_EQ(buf[0].left, 0.001f);
  EXPECT_EQ(src->Position(), 10);

  // Without a source, Ctrl gives silence and stays ok instead of ending.
  Ctrl empty;
  buf.assign(5, Frame{1, 1});
  p = empty.Stream(buf);
  EXPECT_TRUE(p.ok);
  EXPECT_EQ(p.n, 5);
  EXPECT_EQ(buf[4].right, 0.0f);
}

TEST(Ctrl, PassesTheEndOfItsSourceOn) {
  Ctrl ctrl(std::make_shared<FramesSource>(Ramp(3)));
  EXPECT_EQ(PullAll(ctrl, 2).size(), 3u);
  Frame f[2];
  EXPECT_FALSE(ctrl.Stream(f).ok);
}

// The gain is base to the power of exponent, so base 2 and exponent -4 give 1/16. Silent wins over
// the exponent, even at exponent 0 where the gain would be 1.
TEST(Volume, ScalesByBaseRaisedToExponent) {
  struct Case {
    double exponent;
    bool silent;
    float gain;
  };
  for (const Case c : {Case{0, false, 1.0f}, Case{-4, false, 1.0f / 16}, Case{-8, false, 1.0f / 256},
                       Case{4, false, 16.0f}, Case{-8, true, 0.0f}, Case{0, true, 0.0f}}) {
    SCOPED_TRACE(c.exponent);
    auto src = std::make_shared<FramesSource>(std::vector<Frame>(8, Frame{0.5f, -0.25f}));
    Volume v(src, 2.0, c.exponent, c.silent);
    auto out = PullAll(v, 3);
    ASSERT_EQ(out.size(), 8u);  // a silent stage still plays through its source
    for (const Frame& f : out) {
      EXPECT_FLOAT_EQ(f.left, 0.5f * c.gain);
      EXPECT_FLOAT_EQ(f.right, -0.25f * c.gain);
    }
  }
}

// Pulls one frame at a time, so each field change must show in the very next frame.
TEST(Volume, PicksUpChangesBetweenPulls) {
  Volume v(std::make_shared<FramesSource>(std::vector<Frame>(4, Frame{1, 1})));
  Frame f[1];
  v.Stream(f);
  EXPECT_FLOAT_EQ(f[0].left, 1.0f);
  v.Exponent = -1;
  v.Stream(f);
  EXPECT_FLOAT_EQ(f[0].left, 0.5f);
  v.Base = 4;
  v.Stream(f);
  // The exponent is still -1 from the change before, so base 4 gives 1/4.
  EXPECT_FLOAT_EQ(f[0].left, 0.25f);
  v.Silent = true;
  v.Stream(f);
  EXPECT_FLOAT_EQ(f[0].left, 0.0f);
  // The source held four frames and four pulls took them, the silent one included.
  EXPECT_FALSE(v.Stream(f).ok);
}

// A level changed on one thread while another pulls: each pull is either the old level or the
// new one, never the new exponent without its silence (or the other way round).
TEST(Volume, APullOnAnotherThreadNeverSeesHalfALevel) {
  // An endless source of ones, so each output sample is the gain itself.
  struct Ones final : Streamer {
    Pull Stream(std::span<Frame> frames) override {
      std::fill(frames.begin(), frames.end(), Frame{1, 1});
      return {static_cast<int>(frames.size()), true};
    }
  };
  Volume v(std::make_shared<Ones>(), 2.0, -1.0, false);  // 0.5, sounding
  std::atomic<bool> done{false};
  std::thread writer([&] {
    // Loud goes only with silent: a pull at gain 4 is half a change.
    for (int i = 0; i < 2'000'000; ++i) i % 2 ? v.SetLevel(-1.0, false) : v.SetLevel(2.0, true);
    done.store(true);
  });
  int halves = 0;
  Frame f[4];
  while (!done.load()) {
    v.Stream(f);
    // The two whole levels give 0 and 0.5. All four frames of a pull share its level here, so the
    // first is enough to look at.
    if (f[0].left != 0.0f && f[0].left != 0.5f) ++halves;
  }
  // The writer uses v and done by reference, so it must end before they go out of scope.
  writer.join();
  EXPECT_EQ(halves, 0) << "pulls that saw half a change";
}

TEST(Seq, PlaysInOrderThenRunsEndMarkerOnce) {
  int fired = 0;
  int64_t firedAfter = -1;
  auto a = std::make_shared<FramesSource>(Ramp(5));
  auto b = std::make_shared<FramesSource>(Ramp(4, 0.01f));
  auto marker = NewCallback([&] {
    ++fired;
    // Read at the moment the marker runs, to show how far b had been consumed by then.
    firedAfter = b->Position();
  });
  Seq seq({a, b, marker});
  auto out = PullAll(seq, 3);
  ASSERT_EQ(out.size(), 9u);
  // The second pull of 3 covers frames 3 to 5, so it takes the last two of a and the first of b.
  EXPECT_FLOAT_EQ(out[4].left, 0.005f);
  EXPECT_FLOAT_EQ(out[5].left, 0.01f);
  EXPECT_EQ(fired, 1);
  EXPECT_EQ(firedAfter, 4);  // the marker runs once the last frames have been taken
  Frame f[3];
  // A pull after the end reports the end again and must not run the marker a second time.
  EXPECT_FALSE(seq.Stream(f).ok);
  EXPECT_EQ(fired, 1);
}

TEST(Seq, EmptyAndMarkerOnly) {
  Frame f[4];
  EXPECT_FALSE(Seq({}).Stream(f).ok);
  int fired = 0;
  Seq only({NewCallback([&] { ++fired; })});
  const auto p = only.Stream(f);
  EXPECT_EQ(p.n, 0);
  EXPECT_FALSE(p.ok);
  EXPECT_EQ(fired, 1);
}

TEST(Callback, RunsOnceAndHasNoSamples) {
  int fired = 0;
  Callback c([&] { ++fired; });
  Frame f[4];
  // Each pull reports the end, but the function runs on the first one alone.
  for (int i = 0; i < 3; ++i) {
    const auto p = c.Stream(f);
    EXPECT_EQ(p.n, 0);
    EXPECT_FALSE(p.ok);
  }
  EXPECT_EQ(fired, 1);
  EXPECT_FALSE(Callback(nullptr).Stream(f).ok);
}

TEST(Silence, EndlessOrCounted) {
  Silence endless;
  Frame f[8];
  // Pulled directly, since PullAll would go on to its frame limit with a source that does not end.
  EXPECT_EQ(endless.Stream(f).n, 8);
  Silence five(5);
  EXPECT_EQ(PullAll(five, 3).size(), 5u);
}

// The mixer pulls every chain through StreamAdd; each stage must add exactly what its Stream
// would give, scaled, over pulls of odd sizes that cross pass and sequence boundaries, and
// leave the frames past its count alone.
TEST(StreamAdd, AddsWhatStreamGivesScaled) {
  struct Case {
    const char* name;
    // Builds a fresh chain at each call. Stages and sources keep their position, so the two chains
    // under comparison must not share them.
    std::function<StreamerPtr()> make;
  };
  auto ramp = [](int n) { return std::make_shared<FramesSource>(Ramp(n)); };
  const std::vector<Case> cases = {
      {"volume", [&] { return std::make_shared<Volume>(ramp(300), 2.0, -1.5, false); }},
      {"volume at unity", [&] { return std::make_shared<Volume>(ramp(300), 2.0, 0.0, false); }},
      {"silent volume", [&] { return std::make_shared<Volume>(ramp(300), 2.0, -1.0, true); }},
      {"ctrl", [&] { return std::make_shared<Ctrl>(ramp(300)); }},
      {"paused ctrl", [&] { return std::make_shared<Ctrl>(ramp(300), true); }},
      {"loop", [&] { return NewLoop(ramp(37)); }},
      {"seq", [&] { return NewSeq({ramp(41), NewCallback([] {}), ramp(29)}); }},
      {"counted silence", [] { return std::make_shared<Silence>(100); }},
      {"chain",
       [&] {
         return std::make_shared<Volume>(std::make_shared<Ctrl>(NewLoop(ramp(53))), 2.0, -0.75, false);
       }},
  };
  const float gain = 0.375f;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    StreamerPtr plain = c.make();
    StreamerPtr adding = c.make();
    std::vector<Frame> got, want;
    // The sizes add up to 315, more than the longest ramp of 300, so the finite chains also end
    // within the series. In the seq case the second pull covers frames 7 to 70 and so crosses the
    // join at 41 as well as the end at 70.
    for (std::size_t size : {7u, 64u, 13u, 131u, 1u, 99u}) {
      // The output starts at 0.5 and -0.5, so overwriting instead of adding shows, and has three
      // extra frames to catch writes past the span.
      std::vector<Frame> frames(size), out(size + 3, Frame{0.5f, -0.5f}), scratch(size);
      const auto p = plain->Stream(frames);
      const auto q = adding->StreamAdd(std::span<Frame>(out.data(), size), gain, scratch);
      // Count and ok must agree pull by pull, also at and after the end; equal totals would hide a
      // shift between pulls.
      ASSERT_EQ(p.n, q.n);
      ASSERT_EQ(p.ok, q.ok);
      for (int i = 0; i < p.n; ++i) {
        want.push_back({0.5f + gain * frames[static_cast<std::size_t>(i)].left,
                        -0.5f + gain * frames[static_cast<std::size_t>(i)].right});
      }
      for (std::size_t i = static_cast<std::size_t>(std::max(q.n, 0)); i < out.size(); ++i) {
        ASSERT_EQ(out[i].left, 0.5f) << "frame " << i << " past the count was written";
      }
      got.insert(got.end(), out.begin(), out.begin() + std::max(q.n, 0));
    }
    ASSERT_EQ(got.size(), want.size());
    for (std::size_t i = 0; i < got.size(); ++i) {
      // Compared with a small tolerance, because applying the volume and the mix gain in another
      // order may round differently.
      ASSERT_FLOAT_EQ(got[i].left, want[i].left) << i;
      ASSERT_FLOAT_EQ(got[i].right, want[i].right) << i;
    }
  }
}

// The vector loops and their scalar tails agree with the plain sums at every length.
TEST(StreamAdd, KernelsMatchPlainLoops) {
  // Lengths on both sides of 4 and 256, and zero, so that full blocks, tails and the empty case
  // are all met.
  for (std::size_t n : {0u, 1u, 3u, 4u, 5u, 8u, 255u, 256u, 257u}) {
    SCOPED_TRACE(n);
    // One frame more than is added: in[n] is not zero, so a loop that runs one too far changes
    // out[n].
    const auto in = Ramp(static_cast<int>(n) + 1);
    std::vector<Frame> out(n + 1, Frame{1.0f, 2.0f});
    AddScaled(out.data(), in.data(), n, 0.25f);
    std::vector<Frame> scaled(in.begin(), in.begin() + static_cast<std::ptrdiff_t>(n));
    Scale(scaled, -2.0f);
    for (std::size_t i = 0; i < n; ++i) {
      // Exact equality holds because 0.25 is a power of two: the product is exact here and the sum
      // is rounded once, even if the two are fused into one operation.
      EXPECT_EQ(out[i].left, 1.0f + in[i].left * 0.25f);
      EXPECT_EQ(out[i].right, 2.0f + in[i].right * 0.25f);
      EXPECT_EQ(scaled[i].left, in[i].left * -2.0f);
    }
    EXPECT_EQ(out[n].left, 1.0f) << "wrote past the end";
  }
}

}  // namespace
}  // namespace quenlark::audio::stream
