/*
 * Checks FrameRing as a bounded queue, first on one thread, then with a writer and a reader
 * running at once. Each frame carries its running number on the left and the negated number on the
 * right, so a lost, repeated, reordered or torn frame shows up as a wrong value.
 */
#include "audio/frame_ring.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace quenlark::audio {
namespace {

using stream::Frame;

std::vector<Frame> Count(float from, std::size_t n) {
  std::vector<Frame> out(n);
  for (std::size_t i = 0; i < n; ++i) out[i] = Frame{from + static_cast<float>(i), -(from + static_cast<float>(i))};
  return out;
}

// Writes and reads of uneven sizes across the wrap keep every frame, in order, and never
// more than the ring holds.
TEST(FrameRing, KeepsOrderAcrossTheWrapAndTakesNoMoreThanItsRoom) {
  struct Case {
    std::size_t capacity, write, read;
  };
  // The sizes cover a ring that fills slowly, one emptied every round, and writes larger than the
  // ring. With capacity 4, write 6 and read 1, the first write takes 4 and each later one only the
  // single frame freed.
  for (const Case c : {Case{8, 3, 2}, Case{8, 5, 5}, Case{7, 7, 3}, Case{4, 6, 1}, Case{1, 2, 1}}) {
    SCOPED_TRACE(testing::Message() << "capacity " << c.capacity << " write " << c.write << " read " << c.read);
    FrameRing ring;
    ring.Reset(c.capacity);
    float written = 0, expected = 0;
    for (int round = 0; round < 20; ++round) {
      const auto in = Count(written, c.write);
      const std::size_t room = ring.Room();
      const std::size_t took = ring.Write(in);
      EXPECT_EQ(took, std::min(room, c.write));
      // Only accepted frames advance the count, so the refused tail is offered again next round
      // under the same numbers.
      written += static_cast<float>(took);
      EXPECT_LE(ring.Queued(), c.capacity);
      std::vector<Frame> out(c.read);
      const std::size_t got = ring.Read(out);
      for (std::size_t i = 0; i < got; ++i, ++expected) {
        ASSERT_EQ(out[i].left, expected);
        ASSERT_EQ(out[i].right, -expected);
      }
    }
    // Room for a full ring lets a single read drain whatever the rounds left behind.
    std::vector<Frame> rest(c.capacity);
    const std::size_t got = ring.Read(rest);
    EXPECT_EQ(expected + static_cast<float>(got), written);
    EXPECT_EQ(ring.Queued(), 0u);
  }
}

TEST(FrameRing, DiscardEmptiesItAndResetResizes) {
  FrameRing ring;
  ring.Reset(4);
  EXPECT_EQ(ring.Write(Count(0, 3)), 3u);
  ring.Discard();
  EXPECT_EQ(ring.Queued(), 0u);
  EXPECT_EQ(ring.Room(), 4u);
  ring.Reset(16);
  EXPECT_EQ(ring.Capacity(), 16u);
  EXPECT_EQ(ring.Write(Count(0, 20)), 16u);
}

// One writer and one reader on their own threads: what the reader takes is exactly what was
// written, frame by frame.
TEST(FrameRing, AWriterAndAReaderOnTwoThreadsLoseAndRepeatNothing) {
  // At 256 frames the ring is far smaller than the total, so it wraps thousands of times, and
  // batches of 37 and 53 meet the wrap at shifting offsets.
  FrameRing ring;
  ring.Reset(256);
  constexpr std::size_t kTotal = 1 << 20;
  std::thread writer([&] {
    std::size_t sent = 0;
    while (sent < kTotal) {
      // Wrapping the value keeps it exact as a float.
      std::vector<Frame> wrapped(std::min<std::size_t>(37, kTotal - sent));
      for (std::size_t i = 0; i < wrapped.size(); ++i) {
        const float v = static_cast<float>((sent + i) % 65536);
        wrapped[i] = Frame{v, -v};
      }
      // A full ring may take part of the batch or none, and the next pass rebuilds it from the
      // first frame not yet sent.
      sent += ring.Write(wrapped);
    }
  });
  std::size_t seen = 0;
  std::vector<Frame> out(53);
  while (seen < kTotal) {
    // An empty read just polls again until the writer catches up.
    const std::size_t got = ring.Read(out);
    for (std::size_t i = 0; i < got; ++i, ++seen) {
      const float v = static_cast<float>(seen % 65536);
      ASSERT_EQ(out[i].left, v) << "at frame " << seen;
      ASSERT_EQ(out[i].right, -v) << "at frame " << seen;
    }
  }
  writer.join();
  EXPECT_EQ(ring.Queued(), 0u);
}

}  // namespace
}  // namespace quenlark::audio
