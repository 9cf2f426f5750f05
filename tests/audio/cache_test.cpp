/*
 * Tests the sound cache, the forecast of what a burst of preloads leaves in it, and the shelf that
 * holds decoded samples until they are taken once. The caches are filled with tiny buffers while
 * the file size is passed separately, so the size rules can be tested without large data. Hit,
 * miss and eviction counters are shared by all caches in the process, so tests compare differences
 * or run in a fresh process. The shelf tests write real files, because the shelf checks that a
 * file is still the one it was offered for.
 */
#include "audio/cache.h"

#include <gtest/gtest.h>

#include <stdlib.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <functional>
#include <thread>
#include <utility>
#include <vector>

#include "support/log_capture.h"

namespace quenlark::audio {
namespace {

using stream::BufferPtr;
using stream::Format;
using stream::NewBuffer;

// Stereo, so two samples go in per frame. The memory used has nothing to do with the size given to
// Put, which is what the bounds count.
BufferPtr Buf(int frames = 10) {
  auto b = NewBuffer(Format{stream::SampleRate{44100}, 2, 2});
  std::vector<int16_t> pcm(static_cast<std::size_t>(frames) * 2, 100);
  b->AppendPCM(pcm);
  return b;
}

const Format kFormat{stream::SampleRate{44100}, 2, 2};

TEST(Cache, ShouldCacheWindowIncludesBothBounds) {
  auto cache = NewDefaultCache();
  struct Case {
    int64_t size;
    bool cached;
  };
  // The window runs from 100 x 1024 to 2 x 1024 x 1024 bytes; the cases sit on both limits and one
  // byte outside them.
  for (const Case c : {Case{-1, false}, Case{0, false}, Case{102'399, false}, Case{102'400, true},
                       Case{1'000'000, true}, Case{2'097'152, true}, Case{2'097'153, false}}) {
    EXPECT_EQ(cache->ShouldCache(c.size), c.cached) << c.size;
  }
}

TEST(Cache, PutOutsideWindowStoresNothing) {
  auto cache = NewLruCache(maxCacheSize, maxCacheEntries);
  cache->Put("small", Buf(), kFormat, 102'399);
  cache->Put("large", Buf(), kFormat, 2'097'153);
  EXPECT_EQ(cache->GetStats().TotalEntries, 0);
  EXPECT_EQ(cache->GetStats().TotalSize, 0);
  cache->Put("low", Buf(), kFormat, 102'400);
  cache->Put("high", Buf(), kFormat, 2'097'152);
  EXPECT_EQ(cache->GetStats().TotalEntries, 2);
  EXPECT_EQ(cache->GetStats().TotalSize, 102'400 + 2'097'152);
}

TEST(Cache, GetReturnsSharedBufferAndFormat) {
  auto cache = NewLruCache(maxCacheSize, maxCacheEntries);
  auto b = Buf();
  // Unlike the format the buffer was made with, which shows that a hit returns the format given to
  // Put.
  const Format mono{stream::SampleRate{22050}, 1, 2};
  cache->Put("a", b, mono, 200'000);
  auto hit = cache->Get("a");
  ASSERT_TRUE(hit.found);
  EXPECT_EQ(hit.buffer, b);
  EXPECT_EQ(hit.format.sampleRate.hz, 22050);
  EXPECT_EQ(hit.format.numChannels, 1);
  auto miss = cache->Get("b");
  EXPECT_FALSE(miss.found);
  EXPECT_EQ(miss.buffer, nullptr);
  // A miss carries an empty format and no buffer, so callers must look at found first.
  EXPECT_EQ(miss.format.sampleRate.hz, 0);
}

// The default bounds with 21 sounds of the largest cacheable size: the entry bound binds.
TEST(Cache, TwentyFirstSoundEvictsEarliestUse) {
  for (bool touchFirst : {false, true}) {
    SCOPED_TRACE(touchFirst);
    auto cache = NewLruCache(maxCacheSize, maxCacheEntries);
    // Twenty entries of 2 MiB come to 40 MiB, below the 50 MiB byte bound, so the next Put can run
    // into the entry bound alone.
    for (int i = 0; i < 20; ++i) cache->Put("s" + std::to_string(i), Buf(), kFormat, largeFileSize);
    EXPECT_EQ(cache->GetStats().TotalEntries, 20);
    if (touchFirst) {
      ASSERT_TRUE(cache->Get("s0").found);  // a hit protects the oldest entry
    }
    // Evictions by earlier tests in the same process are in this counter too, so the difference is
    // what counts.
    const int evictedBefore = cache->GetStats().EvictCount;

    cache->Put("s20", Buf(), kFormat, largeFileSize);
    const CacheStats s = cache->GetStats();
    EXPECT_EQ(s.TotalEntries, 20);
    EXPECT_EQ(s.TotalSize, 20 * largeFileSize);
    EXPECT_EQ(s.EvictCount - evictedBefore, 1);
    // A usage count of 0 means the sound is not in the cache. Untouched, s0 is the oldest and
    // goes; after the hit on s0 the oldest is s1, which goes instead.
    EXPECT_EQ(cache->UsageCount("s0") > 0, touchFirst);
    EXPECT_EQ(cache->UsageCount("s1") > 0, !touchFirst);
    EXPECT_GT(cache->UsageCount("s20"), 0);
  }
}

TEST(Cache, ByteBoundEvictsOldestUntilItFits) {
  auto cache = NewLruCache(1'000'000, maxCacheEntries);
  cache->Put("a", Buf(), kFormat, 400'000);
  cache->Put("b", Buf(), kFormat, 400'000);
  cache->Put("c", Buf(), kFormat, 400'000);  // 800,000 + 400,000 > 1,000,000
  EXPECT_EQ(cache->GetStats().TotalEntries, 2);
  // Dropping "a" alone makes room: 400,000 + 400,000 stays within the bound, so "b" must survive.
  EXPECT_EQ(cache->GetStats().TotalSize, 800'000);
  EXPECT_EQ(cache->UsageCount("a"), 0);
  EXPECT_EQ(cache->UsageCount("b"), 1);
  EXPECT_EQ(cache->UsageCount("c"), 1);

  // One entry larger than the whole bound empties the cache and still goes in.
  cache->Put("big", Buf(), kFormat, 1'500'000);
  EXPECT_EQ(cache->GetStats().TotalEntries, 1);
  EXPECT_EQ(cache->GetStats().TotalSize, 1'500'000);
}

// What a burst of preloads leaves in a real cache (each a look-up, then a Put on a miss, as
// PreloadSound does) is what KeptAfterPreloads foretells, place by place: sizes in and out of
// the cacheable range, repeated sounds, left-out places, and either bound binding.
TEST(Cache, KeptAfterPreloadsFollowsWhatTheCacheKeeps) {
  using Burst = std::vector<std::pair<std::string, int64_t>>;
  struct Case {
    std::string name;
    // Identifiers with their file sizes, in preload order; a negative size marks a place that is
    // left out.
    Burst burst;
    int64_t maxSize;
    int maxEntries;
  };
  // In "bytes bind", c brings the total to 1,100,000 and pushes out a, then d does the same to b,
  // leaving c and d. In "repeats refresh", the second a is a hit that makes b the oldest, so d
  // evicts b.
  std::vector<Case> cases = {
      {"fewer than the bounds", {{"a", 200'000}, {"b", 50'000}, {"c", 2'097'152}}, maxCacheSize, maxCacheEntries},
      {"entries bind", {}, maxCacheSize, 3},
      {"bytes bind", {{"a", 400'000}, {"b", 400'000}, {"c", 300'000}, {"d", 400'000}}, 1'000'000, 20},
      {"one larger than the bound", {{"a", 400'000}, {"big", 1'500'000}}, 1'000'000, 20},
      {"repeats refresh", {{"a", 200'000}, {"b", 200'000}, {"c", 200'000}, {"a", 200'000}, {"d", 200'000}},
       maxCacheSize, 3},
      {"left out and uncacheable", {{"a", 200'000}, {"x", -1}, {"t", 1'000}, {"b", 200'000}, {"s", 3'000'000}},
       maxCacheSize, 1},
  };
  // Fills the "entries bind" case, found by its index, so the order of the first two cases
  // matters. Of the ten sounds the last three remain.
  for (int i = 0; i < 10; ++i) cases[1].burst.emplace_back("s" + std::to_string(i), 150'000 + i);
  // A longer mix, of every kind at once.
  Case mixed{"mixed", {}, 3'000'000, 6};
  uint32_t seed = 7;
  for (int i = 0; i < 200; ++i) {
    // A simple generator with a fixed start, so the mix is the same on every run. Unsigned
    // arithmetic wraps around by definition.
    seed = seed * 1'103'515'245u + 12'345u;
    // One left-out marker, one size below the window, three inside it and one above.
    const int64_t sizes[] = {-1, 5'000, 110'000, 700'000, 2'097'152, 2'500'000};
    mixed.burst.emplace_back("s" + std::to_string((seed >> 8) % 40), sizes[(seed >> 20) % 6]);
  }
  cases.push_back(mixed);

  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto cache = NewLruCache(c.maxSize, c.maxEntries);
    for (const auto& [id, size] : c.burst) {
      // A left-out place is not even looked up, so it cannot refresh an entry that happens to have
      // the same identifier.
      if (size >= 0 && !cache->Get(id).found) cache->Put(id, Buf(), kFormat, size);
    }
    const std::vector<bool> kept = KeptAfterPreloads(c.burst, c.maxSize, c.maxEntries);
    ASSERT_EQ(kept.size(), c.burst.size());
    for (std::size_t i = 0; i < c.burst.size(); ++i) {
      const auto& [id, size] = c.burst[i];
      // The answer is about the identifier at the end of the burst. A sound evicted and loaded
      // again counts as kept at its earlier places too, and so does a place of uncacheable size if
      // another place left its identifier in the cache.
      EXPECT_EQ(kept[i], size >= 0 && cache->UsageCount(id) > 0) << "place " << i << ": " << id << " " << size;
    }
  }
}

TEST(Cache, SecondPutKeepsFirstBufferAndRaisesUsage) {
  auto cache = NewLruCache(maxCacheSize, maxCacheEntries);
  auto first = Buf(10);
  cache->Put("a", first, kFormat, 200'000);
  // Differs from the first Put in buffer, format and size, so a replacement of any of them would
  // be noticed.
  cache->Put("a", Buf(20), Format{stream::SampleRate{48000}, 1, 2}, 900'000);
  const CacheStats s = cache->GetStats();
  EXPECT_EQ(s.TotalEntries, 1);
  EXPECT_EQ(s.TotalSize, 200'000);
  // A Put of a present sound counts as a use, as does a hit; asking for the count does not.
  EXPECT_EQ(cache->UsageCount("a"), 2);
  auto hit = cache->Get("a");
  EXPECT_EQ(hit.buffer, first);
  EXPECT_EQ(hit.format.sampleRate.hz, 44100);
  EXPECT_EQ(cache->UsageCount("a"), 3);
}

TEST(Cache, EvictedBufferKeepsPlaying) {
  auto cache = NewLruCache(maxCacheSize, 1);
  cache->Put("a", Buf(1000), kFormat, 200'000);
  // The stream is taken before the eviction and has to keep the samples alive by itself once the
  // cache has let go of them.
  auto stream = cache->Get("a").buffer->Slice(0, 1000);
  cache->Put("b", Buf(), kFormat, 200'000);  // evicts "a"
  EXPECT_FALSE(cache->Get("a").found);
  std::vector<stream::Frame> out(1000);
  EXPECT_EQ(stream->Stream(out).n, 1000);
}

TEST(Cache, CountersAreSharedByAllCachesAndSurviveClear) {
  auto one = NewLruCache(maxCacheSize, maxCacheEntries);
  auto two = NewDefaultCache();
  const CacheStats before = one->GetStats();
  one->Put("x", Buf(), kFormat, 200'000);
  ASSERT_TRUE(one->Get("x").found);
  ASSERT_FALSE(two->Get("x").found);
  ASSERT_FALSE(two->Get("y").found);
  const CacheStats a = one->GetStats();
  const CacheStats b = two->GetStats();
  EXPECT_EQ(a.HitCount - before.HitCount, 1);
  // Both misses happened on the other cache, yet they show up in the counters read through this
  // one.
  EXPECT_EQ(a.MissCount - before.MissCount, 2);
  EXPECT_EQ(a.HitCount, b.HitCount);
  EXPECT_EQ(a.MissCount, b.MissCount);
  EXPECT_EQ(a.TotalEntries, 1);
  EXPECT_EQ(b.TotalEntries, 0);

  one->Clear();
  const CacheStats cleared = one->GetStats();
  EXPECT_EQ(cleared.TotalEntries, 0);
  EXPECT_EQ(cleared.TotalSize, 0);
  EXPECT_EQ(cleared.HitCount, a.HitCount);
  EXPECT_EQ(cleared.MissCount, a.MissCount);
  // Comes last because this look-up adds a miss and would upset the comparison above.
  EXPECT_FALSE(one->Get("x").found);
}

TEST(Cache, HitRate) {
  // Without any look-ups the rate is defined as 0, which avoids dividing by zero. The third and
  // fourth values are hits and misses, so 3 and 1 give 75 percent.
  EXPECT_DOUBLE_EQ(HitRate(CacheStats{}), 0.0);
  EXPECT_DOUBLE_EQ(HitRate(CacheStats{0, 0, 3, 1, 0}), 75.0);
  EXPECT_DOUBLE_EQ(HitRate(CacheStats{0, 0, 0, 4, 0}), 0.0);
}

// The counters belong to the process, so the records that show them are checked in a fresh
// process of this test binary, where they start at 0.
using test_support::CaptureStdout;
using test_support::InDebugLogProcess;

bool Has(const std::string& out, const std::string& part) { return out.find(part) != std::string::npos; }

TEST(CacheRecords, PrintStatsHitRate) {
  InDebugLogProcess("json", [] {
    auto cache = NewLruCache(maxCacheSize, maxCacheEntries);
    std::string out = CaptureStdout([&] { cache->PrintStats(); });
    EXPECT_TRUE(Has(out, R"("msg":"LRU Cache statistics")")) << out;
    EXPECT_TRUE(Has(out, R"("hitRate":0,)")) << out;

    // Three hits and one miss follow, giving the 75 expected below. The exact numbers hold because
    // the counters started at 0 in this process.
    cache->Put("a", Buf(), kFormat, 200'000);
    for (int i = 0; i < 3; ++i) cache->Get("a");
    cache->Get("missing");
    out = CaptureStdout([&] { cache->PrintStats(); });
    EXPECT_TRUE(Has(out, R"("level":"INFO")")) << out;
    EXPECT_TRUE(Has(out, R"("filesInCache":1,"maxEntries":20,)")) << out;
    EXPECT_TRUE(Has(out, R"("maxSizeMB":50,"hitRate":75,"hits":3,"misses":1,"evictions":0)")) << out;
  });
}

TEST(CacheRecords, SkipsAndEvictionsAreLogged) {
  InDebugLogProcess("json", [] {
    // With room for one entry, the Put of "b" further down must evict "a".
    auto cache = NewLruCache(maxCacheSize, 1);
    std::string out = CaptureStdout([&] {
      cache->Put("small", Buf(), kFormat, 102'399);
      cache->Put("large", Buf(), kFormat, 2'097'153);
    });
    // 102,399 / 1024 is 99.9990234375, so the record carries the unrounded size.
    EXPECT_TRUE(Has(out, R"("msg":"Cache skip: file too small","soundID":"small","sizeKB":99.9990234375,"minFileSizeKB":100)")) << out;
    EXPECT_TRUE(Has(out, R"("msg":"Cache skip: file too large for caching, use streaming","soundID":"large")")) << out;
    EXPECT_TRUE(Has(out, R"("largeFileSizeMB":2})")) << out;
    EXPECT_FALSE(Has(out, "Cache put")) << out;

    out = CaptureStdout([&] {
      // The three calls produce a put, an update with usage 2, and an eviction followed by a put.
      cache->Put("a", Buf(), kFormat, 102'400);
      cache->Put("a", Buf(), kFormat, 102'400);
      cache->Put("b", Buf(), kFormat, 204'800);
    });
    EXPECT_TRUE(Has(out, R"("msg":"Cache put","soundID":"a","sizeKB":100,)")) << out;
    EXPECT_TRUE(Has(out, R"("msg":"Cache update","soundID":"a","usageCount":2})")) << out;
    EXPECT_TRUE(Has(out, R"("msg":"Cache evict","soundID":"a","lastUsedAgo":0,"sizeKB":100})")) << out;
    EXPECT_TRUE(Has(out, R"("entriesCount":1,"maxEntries":1})")) << out;
  });
}

TEST(Cache, ConcurrentUseKeepsTotalsConsistent) {
  auto cache = NewLruCache(3'000'000, 5);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 300; ++i) {
        // 7 and 12 share no factor, so every thread works through all 12 identifiers. Two threads
        // may miss the same one and both store it, which must still count as one entry.
        const std::string id = "s" + std::to_string((i * 7 + t) % 12);
        // Sizes run from 150,000 to 700,000, all cacheable. Five of the largest would exceed
        // 3,000,000 bytes, so either bound can come into play.
        if (!cache->Get(id).found) cache->Put(id, Buf(1), kFormat, 150'000 + 50'000 * ((i + t) % 12));
      }
    });
  }
  for (auto& th : threads) th.join();
  const CacheStats s = cache->GetStats();
  EXPECT_LE(s.TotalEntries, 5);
  EXPECT_LE(s.TotalSize, 3'000'000);
  int64_t sum = 0;
  for (int i = 0; i < 12; ++i) {
    auto hit = cache->Get("s" + std::to_string(i));
    if (hit.found) sum += 1;
  }
  // Every identifier used is looked up again, so the number found must equal the reported total; a
  // count that drifted under concurrent use would differ.
  EXPECT_EQ(sum, s.TotalEntries);
}

}  // namespace
}  // namespace quenlark::audio

namespace quenlark::audio {
namespace {

// A file of its own for each shelf entry, so the identity check has something to look at.
class ShelfTest : public ::testing::Test {
 protected:
  // Writes or overwrites the file with this number. The default length matches the 200,000 that
  // most tests pass along to Offer and Take.
  std::string File(int i, std::size_t bytes = 200'000) {
    const std::string path = dir_ + "/f" + std::to_string(i) + ".mp3";
    FILE* f = std::fopen(path.c_str(), "wb");
    std::string data(bytes, 'x');
    std::fwrite(data.data(), 1, data.size(), f);
    std::fclose(f);
    return path;
  }
  void SetUp() override {
    // mkdtemp writes the final name into this array, so it cannot be a string constant.
    char tmpl[] = "/tmp/quenlark-shelf-XXXXXX";
    dir_ = ::mkdtemp(tmpl);
    shelf_.Clear();
  }
  void TearDown() override {
    shelf_.Clear();
    std::system(("rm -rf " + dir_).c_str());
  }
  std::string dir_;
  DecodedShelf shelf_;
};

TEST_F(ShelfTest, HandsOutTheSamplesOnceAndOnlyForTheSameFile) {
  const std::string a = File(1);
  auto buf = Buf(7);
  ASSERT_TRUE(shelf_.Offer(a, 200'000, buf, kFormat));
  EXPECT_FALSE(shelf_.Take(a, 199'999).found) << "another size is another file";
  // Offered again so that the next Take does not depend on what the refused one did with the
  // entry.
  ASSERT_TRUE(shelf_.Offer(a, 200'000, buf, kFormat));
  auto got = shelf_.Take(a, 200'000);
  ASSERT_TRUE(got.found);
  EXPECT_EQ(got.buffer, buf);
  EXPECT_EQ(got.format.sampleRate.hz, 44100);
  EXPECT_FALSE(shelf_.Take(a, 200'000).found) << "handed out twice";

  // Rewritten after the offer: the samples are stale.
  ASSERT_TRUE(shelf_.Offer(a, 200'000, buf, kFormat));
  std::remove(a.c_str());
  // The new file has the same path, length and content as the old one, so size alone cannot reveal
  // the change.
  File(1, 200'000);
  EXPECT_FALSE(shelf_.Take(a, 200'000).found);

  ASSERT_TRUE(shelf_.Offer(a, 200'000, buf, kFormat));
  shelf_.Discard(a);
  EXPECT_FALSE(shelf_.Take(a, 200'000).found);
  EXPECT_EQ(shelf_.Count(), 0);
}

TEST_F(ShelfTest, HoldsNoMoreThanTheDefaultCache) {
  const std::string f = File(0);
  // The sizes just outside the cache's window are refused, since the cache would not store such a
  // sound either.
  for (const int64_t size : {int64_t{102'399}, int64_t{2'097'153}}) {
    EXPECT_FALSE(shelf_.Offer(f, size, Buf(), kFormat)) << size;
  }
  // A file that does not exist cannot be identified later, so there is nothing to offer.
  EXPECT_FALSE(shelf_.Offer(dir_ + "/missing.mp3", 200'000, Buf(), kFormat));
  for (int i = 0; i < maxCacheEntries; ++i) ASSERT_TRUE(shelf_.Offer(File(i + 1), 200'000, Buf(), kFormat)) << i;
  // A full shelf refuses the newcomer, whereas the cache would evict its oldest entry to let it
  // in.
  EXPECT_FALSE(shelf_.Offer(File(99), 200'000, Buf(), kFormat));
  EXPECT_EQ(shelf_.Count(), maxCacheEntries);
  // Room again once one is taken.
  EXPECT_TRUE(shelf_.Take(dir_ + "/f1.mp3", 200'000).found);
  // The file was already written for the refused offer above, so this repeats that offer with room
  // available.
  EXPECT_TRUE(shelf_.Offer(dir_ + "/f99.mp3", 200'000, Buf(), kFormat));

  // The byte bound: 2 MiB files fill 50 MiB after 25, so it binds only below the entry bound
  // with fewer, larger entries than the default cache ever holds; the entry bound binds first.
  shelf_.Clear();
  int taken = 0;
  // Each accepted offer adds one. The files on disk are smaller than the size passed, which Offer
  // accepts, so large entries can be tried without writing 2 MiB each time.
  for (int i = 0; i < 30; ++i) taken += shelf_.Offer(File(i + 1), largeFileSize, Buf(), kFormat);
  EXPECT_EQ(taken, maxCacheEntries);
}

}  // namespace
}  // namespace quenlark::audio
