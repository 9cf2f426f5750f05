#include "audio/stream/mixer.h"

#include <gtest/gtest.h>

#include <vector>

#include "audio/stream/stages.h"
#include "audio_stream/test_streams.h"

namespace quenlark::audio::stream {
namespace {

using testing::FramesSource;
using testing::Ramp;

TEST(Mixer, SumsAndDropsStreamsThatEnd) {
  Mixer m;
  int fired = 0;
  m.Add(std::make_shared<FramesSource>(std::vector<Frame>(10, Frame{0.25f, 0.5f})));
  m.Add(NewSeq({std::make_shared<FramesSource>(std::vector<Frame>(4, Frame{0.5f, 0.5f})),
                NewCallback([&] { ++fired; })}));
  m.Add(nullptr);
  EXPECT_EQ(m.Len(), 2u);

  std::vector<Frame> buf(6, Frame{9, 9});
  auto p = m.Stream(buf);
  EXPECT_EQ(p.n, 6);
  EXPECT_TRUE(p.ok);
  EXPECT_TRUE(m.Yielded());
  EXPECT_FLOAT_EQ(buf[0].left, 0.75f);
  EXPECT_FLOAT_EQ(buf[0].right, 1.0f);
  EXPECT_FLOAT_EQ(buf[3].left, 0.75f);
  EXPECT_FLOAT_EQ(buf[4].left, 0.25f);  // the short one has run out
  EXPECT_EQ(fired, 1);                  // its end marker ran in the same pull
  EXPECT_EQ(m.Len(), 1u);

  m.Stream(buf);
  EXPECT_FLOAT_EQ(buf[3].left, 0.25f);
  EXPECT_FLOAT_EQ(buf[4].left, 0.0f);
  EXPECT_EQ(m.Len(), 0u);

  buf.assign(6, Frame{9, 9});
  p = m.Stream(buf);  // nothing left: silence, and the mixer goes on
  EXPECT_TRUE(p.ok);
  EXPECT_EQ(p.n, 6);
  EXPECT_EQ(buf[5].left, 0.0f);
  EXPECT_FALSE(m.Yielded());
}

class Stalled : public Streamer {
 public:
  Pull Stream(std::span<Frame>) override {
    ++pulls;
    return {0, true};
  }
  int pulls = 0;
};

TEST(Mixer, KeepsAStreamThatHasNothingYetWithoutSpinning) {
  Mixer m;
  auto s = std::make_shared<Stalled>();
  m.Add(s);
  Frame f[16];
  m.Stream(f);
  EXPECT_EQ(s->pulls, 1);
  EXPECT_EQ(m.Len(), 1u);
  EXPECT_FALSE(m.Yielded());  // nothing ready is not silence to play
  m.Clear();
  EXPECT_EQ(m.Len(), 0u);
}

TEST(Mixer, PausedChainStaysSilentInTheMix) {
  Mixer m;
  auto src = std::make_shared<FramesSource>(Ramp(100));
  auto ctrl = std::make_shared<Ctrl>(src, true);
  m.Add(std::make_shared<Volume>(ctrl));
  Frame f[32];
  m.Stream(f);
  EXPECT_EQ(f[0].left, 0.0f);
  EXPECT_EQ(src->Position(), 0);
  EXPECT_EQ(m.Len(), 1u);
  EXPECT_TRUE(m.Yielded());  // a paused chain's silence is what it plays
  ctrl->Paused = false;
  m.Stream(f);
  EXPECT_FLOAT_EQ(f[0].left, 0.001f);
  EXPECT_EQ(src->Position(), 32);
}

}  // namespace
}  // namespace quenlark::audio::stream
