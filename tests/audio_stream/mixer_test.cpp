#include "audio/stream/mixer.h"

#include <gtest/gtest.h>

#include <vector>

#include "audio/stream/buffer.h"
#include "audio/stream/resample.h"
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

  // Added into what is there, scaled, as the device's block takes it over the ring's frames.
  m.Add(std::make_shared<FramesSource>(std::vector<Frame>(4, Frame{0.5f, 0.25f})));
  buf.assign(6, Frame{0.125f, 0.125f});
  p = m.StreamAdd(buf, 0.5f, {});
  EXPECT_EQ(p.n, 6);
  EXPECT_TRUE(m.Yielded());
  EXPECT_FLOAT_EQ(buf[0].left, 0.375f);
  EXPECT_FLOAT_EQ(buf[0].right, 0.25f);
  EXPECT_FLOAT_EQ(buf[5].left, 0.125f);  // past the stream's end, left as it was
}

// Whether a chain may block follows what it holds now: samples in memory never wait, a source
// of unknown make may. Only the chains that may are moved out of the mix, the rest stay.
TEST(Mixer, TakeBlockingMovesTheChainsThatMayWaitAndKeepsTheRest) {
  auto memory = [] {
    auto b = NewBuffer(Format{SampleRate{44100}, 2, 2});
    b->AppendPCM(std::vector<int16_t>(64, 1000));
    return b->Slice(0, b->End());
  };
  auto unknown = [] { return std::make_shared<FramesSource>(std::vector<Frame>(8)); };
  struct Case {
    const char* name;
    StreamerPtr chain;
    bool mayBlock;
  };
  const Case cases[] = {
      {"buffer slice", memory(), false},
      {"loop, resampler, pause switch, volume over a slice",
       std::make_shared<Volume>(std::make_shared<Ctrl>(NewResample(4, 0.5, NewLoop(memory())))), false},
      {"pause switch without a source", std::make_shared<Ctrl>(), false},
      {"silence and an end marker", NewSeq({std::make_shared<Silence>(10), NewCallback([] {})}), false},
      {"source of unknown make", unknown(), true},
      {"volume over an unknown source", std::make_shared<Volume>(std::make_shared<Ctrl>(unknown())), true},
      {"sequence with one unknown part", NewSeq({memory(), unknown()}), true},
  };
  Mixer m;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.chain->MayBlock(), c.mayBlock);
    m.Add(c.chain);
  }
  std::vector<StreamerPtr> moved;
  m.TakeBlocking(moved);
  EXPECT_EQ(moved.size(), 3u);
  EXPECT_EQ(m.Len(), 4u);
  for (const StreamerPtr& s : moved) EXPECT_TRUE(s->MayBlock());

  // A pause switch whose source is swapped for one that may wait is moved at the next look.
  auto ctrl = std::make_shared<Ctrl>(memory());
  m.Add(ctrl);
  moved.clear();
  m.TakeBlocking(moved);
  EXPECT_TRUE(moved.empty());
  ctrl->Source = unknown();
  m.TakeBlocking(moved);
  ASSERT_EQ(moved.size(), 1u);
  EXPECT_EQ(moved[0], ctrl);
  EXPECT_EQ(m.Len(), 4u);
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
