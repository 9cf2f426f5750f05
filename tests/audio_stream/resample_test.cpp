/*
 * Runs Resampler over in-memory sources and checks the frame count, pitch, level, errors and end
 * of what comes out. Most tests build a FramesSource, give it to a Resampler, drain that through
 * PullAll and compare the collected frames. The ratio is source rate over output rate, so 48000 /
 * 44100 gives fewer frames than went in. Where the demand on the source matters, the test keeps
 * its own pointer to it and reads that state after the pull.
 */
#include "audio/stream/resample.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include <soxr.h>

#include "audio_stream/test_streams.h"

namespace quenlark::audio::stream {
namespace {

using testing::FramesSource;
using testing::PullAll;

TEST(Resample, QualityFourIsSoxrHighQuality) {
  EXPECT_EQ(SoxrRecipe(4), static_cast<unsigned long>(SOXR_HQ));
  // Qualities outside the range clamp to the nearest end: -3 gives the lowest recipe, 99 the
  // highest.
  EXPECT_EQ(SoxrRecipe(-3), static_cast<unsigned long>(SOXR_QQ));
  EXPECT_EQ(SoxrRecipe(99), static_cast<unsigned long>(SOXR_VHQ));
}

TEST(Resample, FortyEightToFortyFourOneKeepsDurationAndPitch) {
  // One second at 48 kHz becomes one second at 44.1 kHz, whatever the pull size.
  for (std::size_t chunk : {1u, 37u, 512u, 4096u}) {
    SCOPED_TRACE(chunk);
    auto src = std::make_shared<FramesSource>(testing::Sine(48000, 1000.0, 48000));
    Resampler r(4, 48000.0 / 44100.0, src);
    auto out = PullAll(r, chunk);
    EXPECT_NEAR(static_cast<double>(out.size()), 44100.0, 1.0);
    // A 1000 Hz tone lasting one second rises through zero about 1000 times; the tolerance covers
    // the edges.
    EXPECT_NEAR(testing::RisingZeroCrossings(out), 1000, 2);
    EXPECT_FALSE(r.Err().has_value());
    // Level kept: the middle of the tone still peaks near 0.5.
    float peak = 0;
    for (std::size_t i = 10000; i < 30000; ++i) peak = std::max(peak, std::abs(out[i].left));
    EXPECT_NEAR(peak, 0.5f, 0.01f);
  }
}

TEST(Resample, RatioOfOnePassesSamplesThroughUnchanged) {
  auto frames = testing::Ramp(1000, 0.00073f);
  auto src = std::make_shared<FramesSource>(frames);
  Resampler r(4, 1.0, src);
  auto out = PullAll(r, 100);
  ASSERT_EQ(out.size(), frames.size());
  for (std::size_t i = 0; i < out.size(); ++i) {
    // Exact equality, with no tolerance: filtering at ratio 1 would show in the low bits.
    ASSERT_EQ(out[i].left, frames[i].left);
    ASSERT_EQ(out[i].right, frames[i].right);
  }
}

TEST(Resample, RatioThatCannotBeFormedEndsWithErrorNotCrash) {
  for (double ratio : {0.0, -1.0, 48000.0 / 0.0, std::numeric_limits<double>::quiet_NaN()}) {
    SCOPED_TRACE(ratio);
    auto src = std::make_shared<FramesSource>(testing::Ramp(100));
    Resampler r(4, ratio, src);
    Frame f[64];
    const auto p = r.Stream(f);
    EXPECT_EQ(p.n, 0);
    EXPECT_FALSE(p.ok);
    ASSERT_TRUE(r.Err().has_value());
    EXPECT_NE(r.Err()->message().find("invalid resampling ratio"), std::string::npos);
    // The ratio is refused before the source loses a frame.
    EXPECT_EQ(src->Position(), 0);
  }
}

class Recording : public FramesSource {
 public:
  using FramesSource::FramesSource;
  // Notes the size asked for, not the frames delivered.
  Pull Stream(std::span<Frame> out) override {
    largest = std::max(largest, out.size());
    return FramesSource::Stream(out);
  }
  std::size_t largest = 0;
};

TEST(Resample, PullsItsSourceInSmallChunks) {
  auto src = std::make_shared<Recording>(testing::Sine(96000, 440.0, 48000));
  Resampler r(4, 48000.0 / 44100.0, src);
  std::vector<Frame> big(44100);
  // 44100 output frames need about 48000 of the 96000 source frames, so the source cannot run
  // short.
  const auto p = r.Stream(big);  // one large pull from the output
  EXPECT_EQ(p.n, 44100);
  EXPECT_LE(src->largest, 1024u);
}

TEST(Resample, EmptySourceEnds) {
  Resampler r(4, 2.0, std::make_shared<FramesSource>(std::vector<Frame>{}));
  EXPECT_TRUE(PullAll(r).empty());
  Frame f[4];
  EXPECT_FALSE(r.Stream(f).ok);
}

}  // namespace
}  // namespace quenlark::audio::stream
