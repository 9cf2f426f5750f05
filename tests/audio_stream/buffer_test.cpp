#include "audio/stream/buffer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>
#include <utility>
#include <vector>

#include "audio_stream/test_streams.h"

namespace quenlark::audio::stream {
namespace {

using testing::FramesSource;
using testing::PullAll;

Format Fmt(int channels) { return Format{SampleRate{44100}, channels, 2}; }

TEST(Buffer, KeepsSixteenBitSamplesPerChannel) {
  struct Case {
    int channels;
    int64_t bytesPerFrame;
  };
  for (const Case c : {Case{2, 4}, Case{1, 2}}) {
    SCOPED_TRACE(c.channels);
    auto b = NewBuffer(Fmt(c.channels));
    std::vector<int16_t> pcm(static_cast<std::size_t>(1000 * c.channels), 123);
    b->AppendPCM(pcm);
    EXPECT_EQ(b->Len(), 1000);
    EXPECT_EQ(b->Bytes(), 1000 * c.bytesPerFrame);
    EXPECT_EQ(b->format().numChannels, c.channels);
    EXPECT_EQ(b->format().precision, 2);
  }
}

TEST(Buffer, ConvertsToFloatStereoOnRead) {
  auto stereo = NewBuffer(Fmt(2));
  const int16_t s[] = {16384, -16384, 32767, -32768};
  stereo->AppendPCM(s);
  auto out = PullAll(*stereo->Slice(0, stereo->Len()));
  ASSERT_EQ(out.size(), 2u);
  EXPECT_FLOAT_EQ(out[0].left, 0.5f);
  EXPECT_FLOAT_EQ(out[0].right, -0.5f);
  EXPECT_FLOAT_EQ(out[1].right, -1.0f);

  auto mono = NewBuffer(Fmt(1));
  const int16_t m[] = {8192, -8192, 5};  // the odd sample is a whole mono frame
  mono->AppendPCM(m);
  out = PullAll(*mono->Slice(0, mono->Len()));
  ASSERT_EQ(out.size(), 3u);
  EXPECT_FLOAT_EQ(out[0].left, 0.25f);
  EXPECT_FLOAT_EQ(out[0].right, 0.25f);
  EXPECT_FLOAT_EQ(out[1].left, -0.25f);
}

TEST(Buffer, IgnoresTrailingHalfFrame) {
  auto b = NewBuffer(Fmt(2));
  const int16_t s[] = {1, 2, 3};
  b->AppendPCM(s);
  EXPECT_EQ(b->Len(), 1);
}

TEST(Buffer, AppendsFromStreamerWithinOneStep) {
  FramesSource src(testing::Ramp(2000, 0.0004f));
  auto b = NewBuffer(Fmt(2));
  ASSERT_TRUE(b->Append(src).has_value());
  ASSERT_EQ(b->Len(), 2000);
  auto out = PullAll(*b->Slice(0, b->Len()), 333);
  ASSERT_EQ(out.size(), 2000u);
  for (std::size_t i = 0; i < out.size(); i += 97) {
    EXPECT_NEAR(out[i].left, 0.0004f * static_cast<float>(i + 1), 1.0 / 32768);
    EXPECT_NEAR(out[i].right, -0.0004f * static_cast<float>(i + 1), 1.0 / 32768);
  }
}

TEST(Buffer, MonoAppendKeepsMeanOfChannels) {
  FramesSource src({{0.5f, 0.0f}, {1.0f, 1.0f}, {2.0f, 2.0f}});  // the last one clips
  auto b = NewBuffer(Fmt(1));
  ASSERT_TRUE(b->Append(src).has_value());
  auto out = PullAll(*b->Slice(0, 3));
  ASSERT_EQ(out.size(), 3u);
  EXPECT_NEAR(out[0].left, 0.25f, 1e-4);
  EXPECT_NEAR(out[1].left, 32767.0f / 32768.0f, 1e-6);
  EXPECT_NEAR(out[2].left, 32767.0f / 32768.0f, 1e-6);
}

class FailingSource : public Streamer {
 public:
  Pull Stream(std::span<Frame> frames) override {
    if (calls_++ == 0) {
      frames[0] = {0.5f, 0.5f};
      return {1, true};
    }
    return {0, false};
  }
  std::optional<Error> Err() const override { return calls_ > 1 ? std::optional(Error("read failed")) : std::nullopt; }

 private:
  int calls_ = 0;
};

TEST(Buffer, AppendReportsSourceErrorAndKeepsWhatCameBefore) {
  FailingSource src;
  auto b = NewBuffer(Fmt(2));
  auto st = b->Append(src);
  ASSERT_FALSE(st.has_value());
  EXPECT_EQ(st.error().message(), "read failed");
  EXPECT_EQ(b->Len(), 1);
}

TEST(Buffer, SlicesAreIndependentAndClamped) {
  auto b = NewBuffer(Fmt(2));
  std::vector<int16_t> pcm;
  for (int i = 0; i < 100; ++i) pcm.insert(pcm.end(), {static_cast<int16_t>(i * 100), 0});
  b->AppendPCM(pcm);

  auto a = b->Slice(10, 20);
  auto c = b->Slice(10, 20);
  EXPECT_EQ(a->Len(), 10);
  auto first = PullAll(*a, 4);
  EXPECT_EQ(a->Position(), 10);
  EXPECT_EQ(c->Position(), 0);  // pulling one slice leaves the other where it was
  ASSERT_EQ(first.size(), 10u);
  EXPECT_FLOAT_EQ(first[0].left, 1000.0f / 32768.0f);
  EXPECT_FLOAT_EQ(first[9].left, 1900.0f / 32768.0f);

  EXPECT_EQ(b->Slice(-5, 1000)->Len(), 100);
  EXPECT_EQ(b->Slice(60, 40)->Len(), 0);
  auto empty = b->Slice(100, 100);
  Frame f[4];
  EXPECT_EQ(empty->Stream(f).n, 0);
  EXPECT_FALSE(empty->Stream(f).ok);
}

TEST(Buffer, SeekStaysInsideTheSlice) {
  auto b = NewBuffer(Fmt(1));
  std::vector<int16_t> pcm(50, 7);
  b->AppendPCM(pcm);
  auto s = b->Slice(0, 50);
  EXPECT_TRUE(s->Seek(50).has_value());
  Frame f[4];
  EXPECT_FALSE(s->Stream(f).ok);
  EXPECT_TRUE(s->Seek(0).has_value());
  EXPECT_FALSE(s->Seek(51).has_value());
  EXPECT_FALSE(s->Seek(-1).has_value());
  EXPECT_EQ(s->Position(), 0);
}

TEST(Buffer, SliceKeepsBufferAliveAfterOwnerLetsGo) {
  auto b = NewBuffer(Fmt(2));
  std::vector<int16_t> pcm(200, 1000);
  b->AppendPCM(pcm);
  std::weak_ptr<Buffer> weak = b;
  auto s = b->Slice(0, b->Len());
  b.reset();  // as when the cache evicts the entry
  EXPECT_FALSE(weak.expired());
  EXPECT_EQ(PullAll(*s).size(), 100u);
  s.reset();
  EXPECT_TRUE(weak.expired());
}

// 16-bit samples whose value tells their index, so a misplaced frame shows.
std::vector<int16_t> Pattern(int64_t frames, int channels) {
  std::vector<int16_t> pcm(static_cast<std::size_t>(frames * channels));
  for (std::size_t i = 0; i < pcm.size(); ++i) pcm[i] = static_cast<int16_t>(static_cast<int64_t>(i * 7919) % 65536 - 32768);
  return pcm;
}

TEST(Buffer, ReadsExactlyWhatWasAppendedAcrossStorageBoundaries) {
  // Long enough to span several storage chunks; reads start at awkward offsets and lengths.
  constexpr int64_t kFrames = 200'000;
  for (const int channels : {1, 2}) {
    SCOPED_TRACE(channels);
    auto b = NewBuffer(Fmt(channels));
    const auto pcm = Pattern(kFrames, channels);
    // Appended in uneven pieces, as a decoder hands them over.
    for (std::size_t at = 0; at < pcm.size();) {
      const std::size_t n = std::min<std::size_t>(pcm.size() - at, static_cast<std::size_t>(channels) * 16'381);
      b->AppendPCM(std::span<const int16_t>(pcm).subspan(at, n));
      at += n;
    }
    ASSERT_EQ(b->Len(), kFrames);
    for (const auto& [from, count] : {std::pair<int64_t, int64_t>{0, 1}, {3, 17}, {65'530, 13}, {65'536, 65'536},
                                     {1, kFrames - 1}, {kFrames - 5, 5}}) {
      SCOPED_TRACE(from);
      std::vector<Frame> out(static_cast<std::size_t>(count));
      b->ReadFrames(from, out);
      for (int64_t i = 0; i < count; ++i) {
        const std::size_t f = static_cast<std::size_t>(from + i);
        const float left = static_cast<float>(pcm[f * channels]) / 32768.0f;
        const float right = static_cast<float>(pcm[f * channels + (channels - 1)]) / 32768.0f;
        ASSERT_EQ(out[static_cast<std::size_t>(i)].left, left) << i;
        ASSERT_EQ(out[static_cast<std::size_t>(i)].right, right) << i;
      }
    }
  }
}

// Storage is cut from larger shared regions: many buffers of both layouts alive at once, some
// let go and replaced in between, must each read back exactly their own samples.
TEST(Buffer, BuffersAliveTogetherNeverShareStorage) {
  constexpr int64_t kFrames = 150'000;  // three chunks, the last one partly used
  std::vector<std::pair<BufferPtr, int>> alive;
  auto fill = [&](int i) {
    const int channels = 1 + i % 2;
    auto b = NewBuffer(Fmt(channels));
    std::vector<int16_t> pcm(static_cast<std::size_t>(kFrames * channels), static_cast<int16_t>(i + 1));
    b->AppendPCM(pcm);
    return std::pair{b, i};
  };
  for (int i = 0; i < 40; ++i) {
    alive.push_back(fill(i));
    if (i % 3 == 2) alive.erase(alive.begin() + i / 3 % static_cast<int>(alive.size()));
  }
  for (const auto& [b, i] : alive) {
    std::vector<Frame> out(static_cast<std::size_t>(kFrames));
    b->ReadFrames(0, out);
    const float want = static_cast<float>(i + 1) / 32768.0f;
    ASSERT_TRUE(std::all_of(out.begin(), out.end(), [&](const Frame& f) { return f.left == want && f.right == want; }))
        << "buffer " << i;
  }
}

// The fused add must give, bit for bit, what reading the frames and adding them scaled gives,
// at odd offsets and lengths and across storage chunks, into a mix that already holds sound.
TEST(Buffer, AddFramesSumsAsReadingThenAddingScaled) {
  constexpr int64_t kFrames = 140'000;
  constexpr float kGain = 0.3712f;
  for (const int channels : {1, 2}) {
    SCOPED_TRACE(channels);
    auto b = NewBuffer(Fmt(channels));
    b->AppendPCM(Pattern(kFrames, channels));
    for (const auto& [from, count] : {std::pair<int64_t, int64_t>{0, 1}, {5, 3}, {7, 29}, {65'533, 11},
                                     {65'535, 65'538}, {131'069, 8'931}}) {
      SCOPED_TRACE(from);
      std::vector<Frame> want(static_cast<std::size_t>(count));
      for (std::size_t i = 0; i < want.size(); ++i) want[i] = {0.001f * static_cast<float>(i % 113), -0.25f};
      std::vector<Frame> got = want;
      std::vector<Frame> read(want.size());
      b->ReadFrames(from, read);
      AddScaled(want.data(), read.data(), want.size(), kGain);
      b->AddFrames(from, got, kGain);
      for (std::size_t i = 0; i < want.size(); ++i) {
        ASSERT_EQ(got[i].left, want[i].left) << i;
        ASSERT_EQ(got[i].right, want[i].right) << i;
      }
    }
  }
}

// A slice pulled through StreamAdd adds what Stream then AddScaled would, stops at the frames
// published while the buffer fills without ending, and goes on to the real end.
TEST(Buffer, SliceStreamAddMatchesStreamThenAdd) {
  constexpr int64_t kFrames = 70'001;
  constexpr float kGain = 1.75f;
  for (const int channels : {1, 2}) {
    SCOPED_TRACE(channels);
    const auto pcm = Pattern(kFrames, channels);
    auto b = NewBuffer(Fmt(channels));
    b->BeginFill(kFrames);
    b->AppendPCM(std::span<const int16_t>(pcm).first(static_cast<std::size_t>(65'541 * channels)));
    auto fused = b->Slice(3, b->End());
    auto plain = b->Slice(3, b->End());
    // Room past the end for the last pieces asked for.
    std::vector<Frame> got(kFrames + 8'192), want(kFrames + 8'192), scratch(kFrames + 8'192);
    int64_t done = 0;
    bool publishedAll = false;
    for (const std::size_t piece : std::vector<std::size_t>{1, 7, 333, 65'000, 511, 4'099, 4'099, 4'099, 4'099}) {
      const auto f = fused->StreamAdd(std::span<Frame>(got).subspan(static_cast<std::size_t>(done), piece), kGain,
                                      scratch);
      const auto p = plain->Stream(std::span<Frame>(scratch).first(piece));
      AddScaled(want.data() + done, scratch.data(), static_cast<std::size_t>(p.n), kGain);
      ASSERT_EQ(f.n, p.n);
      ASSERT_EQ(f.ok, p.ok);
      if (f.n == 0 && !publishedAll) {
        EXPECT_TRUE(f.ok) << "a reader that caught up with the fill ended";
        EXPECT_EQ(done, 65'541 - 3);
        b->AppendPCM(std::span<const int16_t>(pcm).subspan(static_cast<std::size_t>(65'541 * channels)));
        b->EndFill();
        publishedAll = true;
      }
      done += f.n;
      if (!f.ok) break;
    }
    EXPECT_TRUE(publishedAll);
    EXPECT_EQ(done, kFrames - 3);
    for (std::size_t i = 0; i < got.size(); ++i) {
      ASSERT_EQ(got[i].left, want[i].left) << i;
      ASSERT_EQ(got[i].right, want[i].right) << i;
    }
  }
}

TEST(Buffer, AClaimedLengthReservesNothing) {
  auto b = NewBuffer(Fmt(2));
  // What a damaged header may claim: far beyond any memory.
  b->Reserve(int64_t{1} << 50);
  const int16_t s[] = {1, 2, 3, 4};
  b->AppendPCM(s);
  EXPECT_EQ(b->Len(), 2);
}

// A streamer made while the buffer fills reports the expected length, yields the frames
// published so far, goes on (without frames) when it catches up, and ends where the fill
// really ends, shorter or longer than expected.
TEST(Buffer, SliceFollowsAFillToItsRealEnd) {
  struct Case {
    int64_t expected;
    int64_t real;
  };
  for (const Case c : {Case{300, 300}, Case{300, 120}, Case{300, 450}, Case{0, 200}}) {
    SCOPED_TRACE(c.real);
    auto b = NewBuffer(Fmt(2));
    b->BeginFill(c.expected);
    const auto pcm = Pattern(c.real, 2);
    b->AppendPCM(std::span<const int16_t>(pcm).first(100 * 2));
    auto s = b->Slice(0, b->End());
    EXPECT_EQ(s->Len(), std::max<int64_t>(c.expected, 100));

    std::vector<Frame> out(256);
    auto p = s->Stream(out);
    EXPECT_EQ(p.n, 100);
    EXPECT_TRUE(p.ok);
    p = s->Stream(out);
    EXPECT_EQ(p.n, 0);
    EXPECT_TRUE(p.ok) << "a reader that caught up with the fill ended";

    b->AppendPCM(std::span<const int16_t>(pcm).subspan(100 * 2));
    b->EndFill();
    EXPECT_EQ(s->Len(), c.real);
    int64_t total = 100;
    for (;;) {
      p = s->Stream(out);
      for (int i = 0; i < p.n; ++i) {
        ASSERT_EQ(out[static_cast<std::size_t>(i)].left, static_cast<float>(pcm[static_cast<std::size_t>(2 * (total + i))]) / 32768.0f);
      }
      total += p.n;
      if (!p.ok) break;
    }
    EXPECT_EQ(total, c.real);
    // A slice short of the end stays where it was asked to stop.
    EXPECT_EQ(b->Slice(10, 50)->Len(), 40);
  }
}

// One writer appends while a reader pulls on another thread: the reader gets every frame in
// order, never one that was not yet written (run under the thread sanitizer too).
TEST(Buffer, OneWriterAndAReaderAtTheSameTime) {
  constexpr int64_t kFrames = 300'000;
  const auto pcm = Pattern(kFrames, 2);
  auto b = NewBuffer(Fmt(2));
  b->BeginFill(kFrames);
  auto s = b->Slice(0, b->End());
  std::thread writer([&] {
    for (std::size_t at = 0; at < pcm.size(); at += 2 * 4096) {
      b->AppendPCM(std::span<const int16_t>(pcm).subspan(at, std::min<std::size_t>(2 * 4096, pcm.size() - at)));
      std::this_thread::yield();
    }
    b->EndFill();
  });
  std::vector<Frame> out(777);
  int64_t got = 0;
  bool inOrder = true;
  for (;;) {
    const auto p = s->Stream(out);
    for (int i = 0; i < p.n && inOrder; ++i) {
      inOrder = out[static_cast<std::size_t>(i)].right == static_cast<float>(pcm[static_cast<std::size_t>(2 * (got + i) + 1)]) / 32768.0f;
    }
    got += p.n;
    if (!p.ok) break;
  }
  writer.join();
  EXPECT_TRUE(inOrder);
  EXPECT_EQ(got, kFrames);
}

TEST(SampleRate, ConvertsBetweenFramesAndTime) {
  const SampleRate r{44100};
  EXPECT_EQ(r.N(std::chrono::seconds(2)), 88200);
  EXPECT_EQ(r.D(88200), std::chrono::seconds(2));
  EXPECT_EQ(r.D(1), std::chrono::nanoseconds(22675));  // truncated
  EXPECT_EQ(r.N(std::chrono::hours(24 * 365)), int64_t{44100} * 3600 * 24 * 365);
  EXPECT_EQ(SampleRate{0}.D(100), std::chrono::nanoseconds(0));
  EXPECT_EQ(SampleRate{-1}.N(std::chrono::seconds(1)), 0);
}

}  // namespace
}  // namespace quenlark::audio::stream
