/*
 * Exercises the engine built by NewCoreAudioSystem from the outside: registration, caching,
 * preloading, instance limits, callbacks, shutdown and the log records it writes. The Engine
 * fixture wires it to fakes for the speaker, file system and decoder; a typical test registers a
 * sound, plays it, pulls frames from the speaker by hand and then inspects the fakes. Callbacks
 * and file closing can happen on a playback or decode thread, so tests wait on the recorder, on
 * Eventually or on WaitForFills before checking such effects. Gated sources stop a decode at a
 * chosen frame, which lets the tests look at the engine while a buffer is half full. A few tests
 * use the real decoder on generated MP3 files instead.
 */
#include "audio/core_audio_system.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <future>
#include <mutex>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "audio/audio_decoder.h"
#include "audio/cache.h"
#include "audio/core_test_fakes.h"
#include "audio/file_system.h"
#include "support/audio_fixtures.h"

namespace quenlark::audio {
namespace {

using testing::ConstSource;
using testing::Eventually;
using testing::ExpectRecords;
using testing::FakeDecoder;
using testing::FakeFileSystem;
using testing::Recorder;
using testing::TrackingSpeaker;

// A fake output that also remembers the buffer size it was opened with.
class RecordingSpeaker final : public TrackingSpeaker {
 public:
  using TrackingSpeaker::TrackingSpeaker;
  // Notes the size before handing on, so that a refused Init still leaves behind what the engine
  // asked for; the cases with rate 0 and -44100 depend on it.
  Status Init(stream::SampleRate rate, int bufferSize) override {
    lastBufferSize = bufferSize;
    return TrackingSpeaker::Init(rate, bufferSize);
  }
  // -1 means Init has not been called, which keeps it apart from the 0 that a rate of 0 produces.
  int lastBufferSize = -1;
};

// The path follows from the ID, so tests can name the file as "/sounds/a.mp3" without asking. size
// is only what the engine is told; with the fake file system there are no bytes behind it. The
// defaults describe an ordinary sound, of which a second live instance is refused; with multi set,
// a max of 0 leaves the limit to the engine.
CoreAudioSystemSoundProperties Props(const std::string& id, int64_t size, bool multi = false, int max = 0,
                                     bool loop = false) {
  CoreAudioSystemSoundProperties p;
  p.SoundID = id;
  p.FilePath = "/sounds/" + id + ".mp3";
  p.FileSize = size;
  p.Loop = loop;
  p.Volume = 1.0;
  p.MultiShoot = multi;
  p.MaxInstances = max;
  return p;
}

// One engine with the fakes it was built on, which tests reach directly to steer it (missing
// files, a failing decoder) and to count what it did.
struct Engine {
  // The default argument is evaluated for each Engine, so each gets its own empty cache and its
  // hit and miss counts are not disturbed by other cases. Tests of eviction pass in a cache with
  // fewer entries.
  explicit Engine(std::shared_ptr<CacheInterface> c = NewLruCache(maxCacheSize, maxCacheEntries))
      : cache(std::move(c)) {
    engine = NewCoreAudioSystem(speaker, cache, files, decoder);
  }
  // Runs also when a failed ASSERT leaves a test early, so instances still playing are stopped
  // while the fakes exist. Tests that call Exit themselves therefore exit twice, and the second
  // call has to be harmless.
  ~Engine() { engine->Exit(); }

  // Registers with a fresh record of the recorder's callbacks, and lets a decode started in
  // the background finish, so that what follows sees the whole sound.
  Result<CoreSoundPtr> Register(const CoreAudioSystemSoundProperties& p) {
    auto r = engine->RegisterNewSound(p, recorder.Callbacks());
    engine->WaitForFills();
    return r;
  }
  // Reports a failure with EXPECT and returns null, because gtest's ASSERT macros cannot be used
  // in a function that returns a value. Callers have to check the pointer before using it.
  CoreSoundPtr MustRegister(const CoreAudioSystemSoundProperties& p) {
    auto r = Register(p);
    EXPECT_TRUE(r) << (r ? "" : r.error().message());
    return r ? *r : nullptr;
  }
  // Plays and waits until the chain is in the mix.
  void PlayAttached(const CoreSoundPtr& s) {
    // The counter is read before Play, since the chain may be attached before Play returns.
    // Waiting for exactly one more means that no other sound may be started meanwhile: with two
    // starts the count could step from before to before + 2 and the wait would fail.
    const int before = speaker->plays.load();
    s->Play();
    // A failed ASSERT here leaves only this helper; the calling test is marked as failed but runs
    // on.
    ASSERT_TRUE(Eventually([&] { return speaker->plays.load() == before + 1; }));
  }

  std::shared_ptr<RecordingSpeaker> speaker = std::make_shared<RecordingSpeaker>(44100);
  std::shared_ptr<CacheInterface> cache;
  std::shared_ptr<FakeFileSystem> files = std::make_shared<FakeFileSystem>();
  std::shared_ptr<FakeDecoder> decoder = std::make_shared<FakeDecoder>();
  std::shared_ptr<Recorder> recorderPtr = std::make_shared<Recorder>(speaker);
  // Must stay below recorderPtr: members are initialized in the order of their declaration, and
  // the reference is bound by dereferencing that pointer.
  Recorder& recorder = *recorderPtr;
  // Declared last, so it is destroyed first and lets go of the fakes while the fixture still owns
  // them.
  std::shared_ptr<CoreAudioSystem> engine;
};

// Building the engine must not open the output: the speaker sees no Init until Initialize is
// called. Looking up an unknown sound gives an empty answer, not an error.
TEST(CoreAudioSystem, StartsClosedAndEmpty) {
  Engine e;
  EXPECT_FALSE(e.engine->Initialized());
  EXPECT_EQ(e.engine->CountInstancesBySoundID("a"), 0);
  EXPECT_TRUE(e.engine->GetAllInstancesBySoundID("a").empty());
  EXPECT_EQ(e.engine->IsSoundRegisteredWithSoundID("a"), (std::pair<bool, CoreSoundPtr>{false, nullptr}));
  EXPECT_EQ(e.speaker->inits.load(), 0);
}

// The buffer is a quarter of the rate in whole frames: 48000 gives 12000, and 22050 gives 5512
// with the half frame dropped. Unusable rates are still passed to the speaker, whose refusal is
// what leaves the engine uninitialized.
TEST(CoreAudioSystem, InitializeOpensAQuarterSecondBuffer) {
  struct Case {
    int rate;
    int bufferSize;
    bool initialized;
  };
  for (const Case c : {Case{44100, 11025, true}, Case{48000, 12000, true}, Case{22050, 5512, true},
                       Case{0, 0, false}, Case{-44100, -11025, false}}) {
    // A fresh engine for each case, so that neither the initialized state nor the last buffer size
    // carries over from the case before.
    Engine e;
    e.engine->Initialize(c.rate);
    EXPECT_EQ(e.speaker->lastBufferSize, c.bufferSize) << c.rate;
    EXPECT_EQ(e.engine->Initialized(), c.initialized) << c.rate;
    EXPECT_EQ(e.speaker->SampleRate().hz, c.rate);
  }
}

// An output that failed to open must not block registration, playing or stopping; the instance
// still joins the mix and leaves the registry.
TEST(CoreAudioSystem, WorksWithoutAnOpenedOutput) {
  Engine e;
  (void)e.speaker->Init(stream::SampleRate{0}, 0);  // the output failed to open
  auto s = e.MustRegister(Props("a", 50'000));
  ASSERT_TRUE(s);
  e.PlayAttached(s);
  e.speaker->Pull(512);  // a chain at rate 0 plays nothing and must not crash
  // Nothing moves at rate 0, so the sound cannot reach its end by itself; Stop is what brings
  // OnFinish.
  s->Stop();
  ASSERT_TRUE(e.recorder.WaitFor("OnFinish"));
  EXPECT_FALSE(e.engine->IsSoundRegistered(s->GetInstanceID()));
}

TEST(CoreAudioSystem, InstanceIDsAreRandomVersion4UUIDs) {
  // The fixed 4 is the UUID version; [89ab] covers the four digits whose top two bits are 10, the
  // standard variant. The remaining 122 bits are random, so a repeat among the 1000 IDs below
  // would point to a broken generator and not to chance.
  const std::regex uuid("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$");
  std::set<std::string> seen;
  for (int i = 0; i < 1000; ++i) {
    const std::string id = NewInstanceID();
    ASSERT_EQ(id.size(), 36u);
    ASSERT_TRUE(std::regex_match(id, uuid)) << id;
    seen.insert(id);
  }
  EXPECT_EQ(seen.size(), 1000u);

  Engine e;
  auto s = e.MustRegister(Props("a", 50'000));
  ASSERT_TRUE(s);
  EXPECT_TRUE(std::regex_match(s->GetInstanceID(), uuid));
  EXPECT_TRUE(e.engine->IsSoundRegistered(s->GetInstanceID()));
  EXPECT_FALSE(s->IsActive()) << "a registered instance is not playing until Play";
}

// The file size handed in alone decides: decoded whole below the threshold, streamed from it.
TEST(CoreAudioSystem, BuffersBelowTheThresholdAndStreamsFromIt) {
  struct Case {
    int64_t size;
    bool streamed;
    bool cached;
  };
  // The sizes sit on both sides of each boundary. 102'400 bytes is the first size kept in the
  // cache and 2'097'152 the first one streamed; 0 counts as small, so it is buffered but not
  // cached.
  for (const Case c : {Case{0, false, false}, Case{102'399, false, false}, Case{102'400, false, true},
                       Case{2'097'151, false, true}, Case{2'097'152, true, false}, Case{50'000'000, true, false}}) {
    SCOPED_TRACE(c.size);
    Engine e;
    auto s = e.MustRegister(Props("a", c.size));
    ASSERT_TRUE(s);
    auto decoded = e.decoder->Last();
    ASSERT_TRUE(decoded);
    EXPECT_EQ(e.decoder->Decodes(), 1);
    // The length comes from the decoded stream and is the same in each case, however large the
    // file is said to be.
    EXPECT_EQ(s->GetTotalSamples(), 4410);
    ASSERT_EQ(e.files->files.size(), 1u);
    if (c.streamed) {
      // The instance holds the open file and reads it as it plays.
      EXPECT_EQ(decoded->Position(), 0);
      EXPECT_FALSE(decoded->IsClosed());
      EXPECT_EQ(e.files->files[0]->closes.load(), 0);
    } else {
      // Decoded to the end into memory; the stream and the file are closed again.
      EXPECT_EQ(decoded->Position(), 4410);
      EXPECT_TRUE(decoded->IsClosed());
      EXPECT_EQ(e.files->files[0]->closes.load(), 1);
    }
    // With nothing preloaded, a cached entry can only have come from this registration.
    EXPECT_EQ(e.engine->IsCached("a"), c.cached);

    e.PlayAttached(s);
    const auto frames = e.speaker->Pull(64);
    // The fake sound is a constant 0.25 and the volume is 1, so the value arrives unchanged
    // whichever way the sound was loaded.
    EXPECT_FLOAT_EQ(frames[10].left, 0.25f);
    s->Stop();
    // The closing below is checked only after OnFinish, because a streamed instance gives up its
    // file on the way to its end and not necessarily before Stop returns.
    ASSERT_TRUE(e.recorder.WaitFor("OnFinish"));
    EXPECT_TRUE(decoded->IsClosed()) << "a stopped streamed instance keeps its file open";
    EXPECT_FALSE(decoded->readAfterClose.load());
  }
}

TEST(CoreAudioSystem, SmallSoundsAreDecodedAgainAtEveryRegistration) {
  struct Case {
    int64_t size;
    int decodesAfterThree;
  };
  // Both ends decode three times for different reasons: the small sizes are buffered but not kept,
  // while 2'097'152 is streamed and each instance needs a stream of its own. Only the sizes
  // between them reuse the first decode.
  for (const Case c : {Case{0, 3}, Case{102'399, 3}, Case{102'400, 1}, Case{2'097'151, 1}, Case{2'097'152, 3}}) {
    SCOPED_TRACE(c.size);
    Engine e;
    for (int i = 0; i < 3; ++i) {
      auto s = e.MustRegister(Props("a", c.size));
      ASSERT_TRUE(s);
      // The sound is not multi-shot, so without this the next pass would be refused. The instance
      // was never played, and Stop alone must take it out of the registry, as the zero count after
      // the loop confirms.
      s->Stop();
    }
    EXPECT_EQ(e.decoder->Decodes(), c.decodesAfterThree);
    EXPECT_EQ(e.engine->CountInstancesBySoundID("a"), 0);
  }
}

TEST(CoreAudioSystem, InstancesOfOneSoundShareTheCachedBufferAndPlayIndependently) {
  Engine e;
  auto a = e.MustRegister(Props("a", 500'000, /*multi=*/true));
  auto b = e.MustRegister(Props("a", 500'000, /*multi=*/true));
  ASSERT_TRUE(a && b);
  // The second registration found the buffer in the cache; a count of 2 would mean that each
  // instance had its own copy of the samples.
  EXPECT_EQ(e.decoder->Decodes(), 1);
  e.PlayAttached(a);
  e.speaker->Pull(1000);
  // The samples are shared but the read position is not: pulling 1000 frames moves the playing
  // instance to 1000 and leaves the other at 0.
  EXPECT_EQ(a->GetCurrentPosition(), 1000);
  EXPECT_EQ(b->GetCurrentPosition(), 0);
  e.engine->Exit();
}

// The upper limit is inclusive here, unlike in a registration: 2'097'152 bytes is preloaded into
// the cache and only 2'097'153 is turned away.
TEST(CoreAudioSystem, PreloadFollowsTheCacheSizeRules) {
  struct Case {
    int64_t size;
    bool decoded;
  };
  for (const Case c : {Case{0, false}, Case{102'399, false}, Case{102'400, true}, Case{2'097'152, true},
                       Case{2'097'153, false}}) {
    SCOPED_TRACE(c.size);
    Engine e;
    const CacheStats before = e.cache->GetStats();
    ASSERT_TRUE(e.engine->PreloadSound("a", "/sounds/a.mp3", c.size));
    const CacheStats after = e.cache->GetStats();
    // The cache is asked before the size is judged, so a sound that can never be cached also
    // counts as one miss.
    EXPECT_EQ(after.MissCount - before.MissCount, 1);
    // Needs no wait: the file is opened and handed to the decoder before PreloadSound returns, and
    // only the reading of samples is left to the background.
    EXPECT_EQ(e.decoder->Decodes(), c.decoded ? 1 : 0);
    EXPECT_EQ(e.files->Opens("/sounds/a.mp3"), c.decoded ? 1 : 0);
    EXPECT_EQ(after.TotalEntries, c.decoded ? 1 : 0);
    if (c.decoded) {
      // The file is closed when the background decode has read it out, so its closing can be
      // checked only after the fills are done.
      e.engine->WaitForFills();
      EXPECT_EQ(e.files->files[0]->closes.load(), 1);
      // A second preload finds it: one hit, no decoding.
      ASSERT_TRUE(e.engine->PreloadSound("a", "/sounds/a.mp3", c.size));
      EXPECT_EQ(e.decoder->Decodes(), 1);
      EXPECT_EQ(e.cache->GetStats().HitCount - after.HitCount, 1);
    }
  }
}

TEST(CoreAudioSystem, PreloadedSoundIsPlayedWithoutDecodingUnlessStreamed) {
  Engine e;
  ASSERT_TRUE(e.engine->PreloadSound("mid", "/sounds/mid.mp3", 300'000));
  ASSERT_TRUE(e.engine->PreloadSound("big", "/sounds/big.mp3", 2'097'152));
  EXPECT_EQ(e.decoder->Decodes(), 2);
  ASSERT_TRUE(e.MustRegister(Props("mid", 300'000)));
  EXPECT_EQ(e.decoder->Decodes(), 2);
  // Exactly 2,097,152 bytes: cached by the preload, but a registration streams it.
  ASSERT_TRUE(e.MustRegister(Props("big", 2'097'152)));
  EXPECT_EQ(e.decoder->Decodes(), 3);
  // Position 0 shows that the new stream was opened for playing and not read ahead into memory,
  // even though a full buffer of the same sound is in the cache.
  EXPECT_EQ(e.decoder->Last()->Position(), 0);
  e.engine->Exit();
}

// A board preloads every sound in turn; with more sounds than the cache holds, the later ones
// evict the earlier ones in the same burst, and those are never decoded at all.
TEST(CoreAudioSystem, APreloadBurstDecodesOnlyTheSoundsTheCacheKeeps) {
  // Three entries for ten sounds; the byte limit stays at its usual size, so the entry count is
  // what evicts.
  Engine e(NewLruCache(maxCacheSize, 3));
  // However slowly the burst comes (a loaded machine), it counts as one.
  e.engine->SetPreloadSettle(std::chrono::hours(1));
  constexpr int kSounds = 10;
  for (int i = 0; i < kSounds; ++i) {
    ASSERT_TRUE(e.engine->PreloadSound("s" + std::to_string(i), "/sounds/s.mp3", 200'000));
  }
  // Back to the short delay before waiting: WaitForFills includes decodes still held back, and
  // with the hour in force it could last that long.
  e.engine->SetPreloadSettle(CoreAudioSystem::kPreloadSettle);
  e.engine->WaitForFills();
  // Each preload opened its file and created a stream, including those evicted later. What
  // eviction saves is the reading of samples, which the positions below show.
  ASSERT_EQ(e.decoder->streams.size(), static_cast<std::size_t>(kSounds));
  for (int i = 0; i < kSounds; ++i) {
    SCOPED_TRACE(i);
    // Sounds 7, 8 and 9 came last and are the ones still in the cache.
    const bool kept = i >= kSounds - 3;
    // An evicted sound must stay at exactly 0: its decode was dropped before the first piece, not
    // broken off midway.
    EXPECT_EQ(e.decoder->streams[i]->Position(), kept ? e.decoder->frames : 0);
    // Nothing of an evicted sound is left open.
    EXPECT_EQ(e.files->files[i].use_count(), 1);
    auto hit = e.cache->Get("s" + std::to_string(i));
    EXPECT_EQ(hit.found, kept);
    if (kept) {
      EXPECT_FALSE(hit.buffer->Filling());
      EXPECT_EQ(hit.buffer->Len(), e.decoder->frames);
    }
  }
}

// A tap on a preloaded sound whose decode still waits for the burst to end starts it at once.
TEST(CoreAudioSystem, PlayingAPreloadedSoundStartsItsWaitingDecode) {
  Engine e;
  // A burst that goes on and on: the played sound must not wait for its end.
  e.engine->SetPreloadSettle(std::chrono::hours(1));
  ASSERT_TRUE(e.engine->PreloadSound("other", "/sounds/other.mp3", 200'000));
  ASSERT_TRUE(e.engine->PreloadSound("first", "/sounds/first.mp3", 200'000));
  // Registers directly and not through the fixture's Register, which would wait for the fills and
  // so for the burst this test keeps open.
  auto played = e.engine->RegisterNewSound(Props("first", 200'000), e.recorder.Callbacks());
  ASSERT_TRUE(played);
  EXPECT_EQ(e.decoder->Decodes(), 2) << "the preload's samples are played";
  // The decoder lists its streams in the order they were asked for: "other" was preloaded first,
  // "first" second.
  const auto other = e.decoder->streams[0];
  const auto first = e.decoder->streams[1];
  // Only the registration can have set this off, since Play is not called and the settle time is
  // still an hour.
  EXPECT_TRUE(Eventually([&] { return first->Position() == e.decoder->frames; }));
  EXPECT_EQ(other->Position(), 0) << "the rest still waits for the burst to end";
  e.engine->SetPreloadSettle(CoreAudioSystem::kPreloadSettle);
  e.engine->WaitForFills();
  EXPECT_EQ(other->Position(), e.decoder->frames);
}

// The engine stays usable after Exit: a later preload is decoded whole.
TEST(CoreAudioSystem, PreloadsAfterExitAreDecodedWhole) {
  Engine e;
  ASSERT_TRUE(e.engine->PreloadSound("a", "/sounds/a.mp3", 200'000));
  // The first preload may still be waiting for its burst to end at this point. The loop below
  // expects "a" to be complete as well, so Exit neither cancels a waiting decode nor empties the
  // cache.
  e.engine->Exit();
  ASSERT_TRUE(e.engine->PreloadSound("b", "/sounds/b.mp3", 200'000));
  e.engine->WaitForFills();
  for (const char* id : {"a", "b"}) {
    auto hit = e.cache->Get(id);
    ASSERT_TRUE(hit.found) << id;
    EXPECT_FALSE(hit.buffer->Filling()) << id;
    EXPECT_EQ(hit.buffer->Len(), e.decoder->frames) << id;
  }
}

// Quitting waits for no preload: Exit returns while their decodes still wait for the burst
// to end, and the engine, once gone, drops those never begun, closing their files and leaving
// no buffer filling.
TEST(CoreAudioSystem, ExitWaitsForNoPreloadAndTheEngineDropsThoseNotBegun) {
  // Built by hand because the engine has to be destroyed in mid-test while its fakes are
  // inspected. The fixture would call Exit on the reset pointer in its destructor.
  auto speaker = std::make_shared<TrackingSpeaker>(44100);
  auto cache = NewLruCache(maxCacheSize, maxCacheEntries);
  auto files = std::make_shared<FakeFileSystem>();
  auto decoder = std::make_shared<FakeDecoder>();
  auto engine = NewCoreAudioSystem(speaker, cache, files, decoder);
  // A burst that never ends by itself.
  engine->SetPreloadSettle(std::chrono::hours(1));
  const std::vector<std::string> ids = {"a", "b", "c"};
  for (const auto& id : ids) ASSERT_TRUE(engine->PreloadSound(id, "/sounds/" + id + ".mp3", 200'000));
  // Exit runs on another thread so that the test can notice when it does not return.
  auto exited = std::async(std::launch::async, [&] { engine->Exit(); });
  const bool prompt = exited.wait_for(std::chrono::seconds(2)) == std::future_status::ready;
  // Only for the failing case: ending the burst lets the decodes run, so that a waiting Exit can
  // return and the test reports a failure instead of hanging.
  if (!prompt) engine->SetPreloadSettle(std::chrono::milliseconds(0));
  exited.wait();
  EXPECT_TRUE(prompt) << "Exit waited for the preloads";

  const auto gone = std::chrono::steady_clock::now();
  // The lambda captured the pointer by reference, so this is the last owner and the destructor
  // runs here, with the hour-long burst still in force. The time limit shows that it does not sit
  // the delay out either.
  engine.reset();
  EXPECT_LT(std::chrono::steady_clock::now() - gone, std::chrono::seconds(1));
  ASSERT_EQ(decoder->streams.size(), ids.size());
  for (std::size_t i = 0; i < ids.size(); ++i) {
    SCOPED_TRACE(ids[i]);
    EXPECT_EQ(decoder->streams[i]->Position(), 0) << "decoded after all";
    EXPECT_EQ(files->files[i].use_count(), 1) << "left open";
    // The entry stays in the cache although its decode was dropped. What matters is that its
    // buffer no longer claims to be filling, since a reader would otherwise wait for frames that
    // never come.
    auto hit = cache->Get(ids[i]);
    ASSERT_TRUE(hit.found);
    EXPECT_FALSE(hit.buffer->Filling());
  }
}

TEST(CoreAudioSystem, FileAndDecoderErrorsComeBackUnchanged) {
  // One size for each way of loading: buffered without the cache, buffered with it, and streamed.
  for (const int64_t size : {int64_t{50'000}, int64_t{500'000}, int64_t{3'000'000}}) {
    SCOPED_TRACE(size);
    {
      Engine e;
      e.files->missing["/sounds/a.mp3"] = true;
      auto cb = e.recorder.Callbacks();
      auto r = e.engine->RegisterNewSound(Props("a", size), cb);
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().message(), "open /sounds/a.mp3: No such file or directory");
      // The errno has to survive as well as the text, so callers can tell a missing file from
      // other failures.
      EXPECT_EQ(r.error().sys_errno(), ENOENT);
      EXPECT_EQ(e.engine->CountInstancesBySoundID("a"), 0);
      EXPECT_FALSE(e.engine->IsCached("a"));
      EXPECT_TRUE(cb->OnStop && cb->OnFinish) << "the record is wrapped before the file is opened";
      auto pre = e.engine->PreloadSound("a", "/sounds/a.mp3", size);
      // The range a preload accepts, both ends included. Of the three sizes only 500'000 lies in
      // it; the other two succeed without looking for the file.
      if (size >= 102'400 && size <= 2'097'152) {
        ASSERT_FALSE(pre);
        EXPECT_EQ(pre.error().message(), "open /sounds/a.mp3: No such file or directory");
      } else {
        EXPECT_TRUE(pre) << "an uncacheable size is never opened by a preload";
      }
    }
    {
      Engine e;
      e.decoder->fail = true;
      auto r = e.Register(Props("a", size, /*multi=*/true));
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().message(), "mp3: not an MP3 stream");
      ASSERT_EQ(e.files->files.size(), 1u);
      // At least one, because the number of parties that close the file is not part of the
      // contract, only that it does not stay open.
      EXPECT_GE(e.files->files[0]->closes.load(), 1) << "the file is closed again";
      EXPECT_EQ(e.engine->CountInstancesBySoundID("a"), 0);
      EXPECT_FALSE(e.engine->IsCached("a"));
    }
  }
}

TEST(CoreAudioSystem, RegistrationWrapsTheRecordSoThatEndedInstancesLeave) {
  Engine e;
  // A record of its own and not the recorder's, since the test checks how the engine changes it:
  // the wrappers are put into this very object, so the caller's copy shows them.
  auto cb = std::make_shared<CoreSoundCallbacks>();
  bool registeredInOnFinish = false;
  bool finished = false;
  std::mutex mu;
  std::condition_variable cv;
  CoreSoundPtr s;
  cb->OnFinish = [&](CoreSoundInterface& sound) {
    // The callback runs on the playback thread, so both flags are written under the mutex that the
    // polling loop takes to read them.
    std::lock_guard l(mu);
    registeredInOnFinish = e.engine->IsSoundRegistered(sound.GetInstanceID());
    finished = true;
    cv.notify_all();
  };
  auto r = e.engine->RegisterNewSound(Props("a", 50'000), cb);
  ASSERT_TRUE(r);
  s = *r;
  EXPECT_TRUE(cb->OnStop) << "an empty OnStop is wrapped too";

  e.PlayAttached(s);
  ASSERT_TRUE(Eventually([&] {
    // Pulling is what moves the sound towards its end. It comes before the lock, so the mutex is
    // not held while audio is being produced and the callback can take it.
    e.speaker->Pull(512);
    std::lock_guard l(mu);
    return finished;
  }));
  EXPECT_TRUE(registeredInOnFinish) << "the caller's OnFinish runs before the instance leaves";
  // Has to poll: the engine removes the instance after the caller's OnFinish returns, which may be
  // later than the moment the loop above saw the flag.
  ASSERT_TRUE(Eventually([&] { return !e.engine->IsSoundRegistered(s->GetInstanceID()); }));
}

TEST(CoreAudioSystem, StoppingAPlayingInstanceUnregistersItBeforeStopReturns) {
  Engine e;
  // Looping, so the sound cannot end by itself and the callbacks seen below come from Stop.
  auto s = e.MustRegister(Props("a", 50'000, false, 0, /*loop=*/true));
  ASSERT_TRUE(s);
  e.PlayAttached(s);
  s->Stop();
  // Checked without waiting: the removal is done by the wrapped OnStop, which runs inside Stop,
  // and not by the later OnFinish.
  EXPECT_FALSE(e.engine->IsSoundRegistered(s->GetInstanceID()));
  ASSERT_TRUE(e.recorder.WaitFor("OnFinish"));
  EXPECT_EQ(e.recorder.Events(), (std::vector<std::string>{"OnPlay", "OnStop", "OnFinish"}));
  EXPECT_TRUE(e.engine->UnregisterSound(s->GetInstanceID())) << "an unknown ID is not an error";
}

TEST(CoreAudioSystem, ANullRecordStillLeavesTheRegistry) {
  Engine e;
  // There is no caller's record to wrap here, yet the instance must still be removed when it
  // stops, or it would be counted for ever.
  auto r = e.engine->RegisterNewSound(Props("a", 50'000), nullptr);
  ASSERT_TRUE(r);
  (*r)->Stop();
  EXPECT_EQ(e.engine->CountInstancesBySoundID("a"), 0);
}

TEST(CoreAudioSystem, MultiShotKeepsTenAndStopsTheOldest) {
  Engine e;
  std::vector<CoreSoundPtr> made;
  // A limit of 0 selects the default of ten, so ten registrations fit and the eleventh has to make
  // room.
  for (int i = 0; i < 11; ++i) {
    auto s = e.MustRegister(Props("a", 50'000, /*multi=*/true, /*max=*/0));
    ASSERT_TRUE(s);
    if (i == 10) {
      // The eleventh registration stopped the first before it returned.
      EXPECT_EQ(e.recorder.Count("OnStop"), 1);
      EXPECT_TRUE(made[0]->IsClosed());
    }
    made.push_back(s);
    // Each instance is really playing, so that the one pushed out has a playback thread to end and
    // the rest can be heard together.
    e.PlayAttached(s);
  }
  EXPECT_EQ(e.engine->CountInstancesBySoundID("a"), 10);
  EXPECT_FALSE(e.engine->IsSoundRegistered(made[0]->GetInstanceID()));
  for (int i = 1; i < 11; ++i) EXPECT_TRUE(e.engine->IsSoundRegistered(made[i]->GetInstanceID())) << i;
  EXPECT_EQ(e.recorder.Count("OnStop"), 1);
  // Waits for the stopped instance to finish, so that its 0.25 is not counted among the voices
  // below. Ten remaining voices add up to 2.5, which also shows that the sum is not clipped on the
  // way.
  ASSERT_TRUE(e.recorder.WaitFor("OnFinish"));
  // Overlapping instances of one sound are mixed.
  EXPECT_FLOAT_EQ(e.speaker->Pull(8)[4].left, 10 * 0.25f);
  e.engine->Exit();
}

TEST(CoreAudioSystem, MultiShotLimitOfOneReplacesThePrevious) {
  Engine e;
  CoreSoundPtr previous;
  for (int i = 0; i < 4; ++i) {
    auto s = e.MustRegister(Props("a", 50'000, /*multi=*/true, /*max=*/1));
    ASSERT_TRUE(s);
    // Pass i has replaced i instances: none on the first pass, three on the last. The count is
    // exact right after registering, because the old instance is stopped within the call, and it
    // includes instances that were never played.
    EXPECT_EQ(e.recorder.Count("OnStop"), i);
    if (previous) {
      EXPECT_TRUE(previous->IsClosed());
    }
    EXPECT_EQ(e.engine->CountInstancesBySoundID("a"), 1);
    previous = s;
  }
  // Another sound's instances are not counted against it.
  ASSERT_TRUE(e.MustRegister(Props("b", 50'000, /*multi=*/true, /*max=*/1)));
  EXPECT_EQ(e.engine->CountInstancesBySoundID("a"), 1);
  // Four registrations of "a" gave three stops; registering "b" added none.
  EXPECT_EQ(e.recorder.Count("OnStop"), 3);
}

TEST(CoreAudioSystem, SecondInstanceOfAnOrdinarySoundIsRefused) {
  Engine e;
  auto first = e.MustRegister(Props("a", 50'000));
  ASSERT_TRUE(first);
  e.PlayAttached(first);
  // A paused instance still occupies its sound, so the refusal below does not depend on the sound
  // being heard.
  first->Pause();

  auto cb = std::make_shared<CoreSoundCallbacks>();
  auto again = e.engine->RegisterNewSound(Props("a", 50'000), cb);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().message(), "sound a is already registered");
  EXPECT_FALSE(cb->OnStop || cb->OnFinish) << "a refused registration leaves the record alone";
  // The refusal comes before any loading: the only decode is that of the first instance.
  EXPECT_EQ(e.decoder->Decodes(), 1);
  // The refused attempt must leave the first instance as it was, which is still active and still
  // paused.
  EXPECT_TRUE(first->IsActive());
  EXPECT_FALSE(first->IsPlaying());
  EXPECT_EQ(e.engine->CountInstancesBySoundID("a"), 1);
  EXPECT_TRUE(e.MustRegister(Props("b", 50'000))) << "other sounds are not refused";

  // Stopping frees the sound at once; the next registration succeeds without waiting for OnFinish
  // and gets a new instance ID.
  first->Stop();
  auto later = e.MustRegister(Props("a", 50'000));
  ASSERT_TRUE(later);
  EXPECT_NE(later->GetInstanceID(), first->GetInstanceID());
  e.engine->Exit();
}

TEST(CoreAudioSystem, QueriesFindInstancesBySound) {
  Engine e;
  auto a1 = e.MustRegister(Props("a", 50'000, true));
  auto a2 = e.MustRegister(Props("a", 50'000, true));
  auto b = e.MustRegister(Props("b", 50'000, true));
  ASSERT_TRUE(a1 && a2 && b);
  EXPECT_EQ(e.engine->CountInstancesBySoundID("a"), 2);
  EXPECT_EQ(e.engine->CountInstancesBySoundID("b"), 1);
  EXPECT_EQ(e.engine->CountInstancesBySoundID("A"), 0) << "sound IDs are case-sensitive";
  auto all = e.engine->GetAllInstancesBySoundID("a");
  // Compared as sets, because the order in which the instances are returned is not promised.
  EXPECT_EQ(std::set<CoreSoundPtr>(all.begin(), all.end()), (std::set<CoreSoundPtr>{a1, a2}));
  auto [found, one] = e.engine->IsSoundRegisteredWithSoundID("b");
  EXPECT_TRUE(found);
  EXPECT_EQ(one, b);

  e.PlayAttached(a1);
  e.engine->StopAllInstancesBySoundID("a");
  EXPECT_EQ(e.engine->CountInstancesBySoundID("a"), 0);
  EXPECT_TRUE(a1->IsClosed() && a2->IsClosed());
  EXPECT_FALSE(b->IsClosed());
  // Both instances report a stop, including a2, which was never played.
  EXPECT_EQ(e.recorder.Count("OnStop"), 2);
  ASSERT_TRUE(e.recorder.WaitFor("OnFinish"));  // only a1 had a playback thread
  EXPECT_TRUE(e.engine->IsSoundRegistered(b->GetInstanceID()));
}

TEST(CoreAudioSystem, ExitStopsAndClosesEverything) {
  Engine e;
  e.engine->Exit();  // with nothing registered
  EXPECT_EQ(e.engine->CountInstancesBySoundID("a"), 0);

  // Three states that Exit has to deal with: playing without an end of its own, paused, and
  // registered but never started.
  auto playing = e.MustRegister(Props("a", 50'000, true, 0, /*loop=*/true));
  auto paused = e.MustRegister(Props("a", 50'000, true));
  auto created = e.MustRegister(Props("b", 50'000));
  ASSERT_TRUE(playing && paused && created);
  e.PlayAttached(playing);
  e.PlayAttached(paused);
  paused->Pause();

  e.engine->Exit();
  EXPECT_EQ(e.engine->CountInstancesBySoundID("a"), 0);
  EXPECT_EQ(e.engine->CountInstancesBySoundID("b"), 0);
  // The braced list holds copies of the three pointers, which are gone when the loop ends;
  // otherwise they would spoil the use counts checked below.
  for (const auto& s : {playing, paused, created}) EXPECT_TRUE(s->IsClosed());
  EXPECT_EQ(e.recorder.Count("OnStop"), 3);
  // Two and not three: the instance that was never played has no playback thread to report an end,
  // although it did report a stop.
  ASSERT_TRUE(e.recorder.WaitFor("OnFinish", 2));
  // Once each count is down to the test's own pointer, the playback threads have let go of their
  // instances, so the exact OnFinish count that follows can no longer change.
  EXPECT_TRUE(Eventually([&] { return playing.use_count() == 1 && paused.use_count() == 1; }));
  EXPECT_EQ(e.recorder.Count("OnFinish"), 2);
  e.speaker->Pull(512);
  EXPECT_EQ(e.speaker->Len(), 0u);

  // The engine can still be used afterwards.
  EXPECT_TRUE(e.MustRegister(Props("a", 50'000)));
}

TEST(CoreAudioSystem, IsCachedCountsAHitAndProtectsTheEntry) {
  Engine e(NewLruCache(maxCacheSize, 2));
  ASSERT_TRUE(e.engine->PreloadSound("a", "/sounds/a.mp3", 200'000));
  ASSERT_TRUE(e.engine->PreloadSound("b", "/sounds/b.mp3", 200'000));
  const CacheStats before = e.cache->GetStats();
  // Not a plain query: it goes through the cache's lookup, so it counts as a hit and makes "a" the
  // most recently used entry. Without this call "a" would be the oldest, and the third preload
  // would evict it instead of "b".
  EXPECT_TRUE(e.engine->IsCached("a"));
  EXPECT_EQ(e.cache->GetStats().HitCount - before.HitCount, 1);
  EXPECT_FALSE(e.engine->IsCached("nothing"));
  EXPECT_EQ(e.cache->GetStats().MissCount - before.MissCount, 1);
  // "a" was used last, so the third sound evicts "b".
  ASSERT_TRUE(e.engine->PreloadSound("c", "/sounds/c.mp3", 200'000));
  EXPECT_TRUE(e.engine->IsCached("a"));
  EXPECT_FALSE(e.engine->IsCached("b"));
  EXPECT_TRUE(e.engine->IsCached("c"));
}

// A callback may come back into the engine (the UI registers and queries from its callbacks):
// the registry lock is never held around one.
TEST(CoreAudioSystem, CallbacksMayUseTheEngine) {
  Engine e;
  CoreSoundPtr next;
  auto cb = std::make_shared<CoreSoundCallbacks>();
  // Runs on the thread that called Stop and before the engine removes the instance, which is why
  // the count is still 1.
  cb->OnStop = [&](CoreSoundInterface&) {
    EXPECT_EQ(e.engine->CountInstancesBySoundID("a"), 1);
    auto r = e.engine->RegisterNewSound(Props("b", 50'000), std::make_shared<CoreSoundCallbacks>());
    ASSERT_TRUE(r);
    next = *r;
  };
  auto r = e.engine->RegisterNewSound(Props("a", 50'000), cb);
  ASSERT_TRUE(r);
  (*r)->Stop();
  ASSERT_TRUE(next);
  EXPECT_TRUE(e.engine->IsSoundRegistered(next->GetInstanceID()));
  EXPECT_EQ(e.engine->CountInstancesBySoundID("a"), 0);
}

// Real decoding: generated MP3s through the default file opener and decoder, buffered and
// streamed, reach the output as the tone they hold.
TEST(CoreAudioSystem, PlaysGeneratedMp3sBufferedAndStreamed) {
  // Half a second at 44100 Hz makes 22050 frames, and at 441 Hz one period is exactly 100 frames.
  test_support::Mp3Options o;
  o.seconds = 0.5;
  o.frequency = 441;
  o.amplitude = 0.5;
  const std::string& path = test_support::SharedMp3(o);
  ASSERT_FALSE(path.empty());

  // The same file both times; only the size reported to the engine differs, which is enough to
  // choose between the buffered and the streamed path.
  for (const int64_t size : {int64_t{300'000}, int64_t{3'000'000}}) {
    SCOPED_TRACE(size);
    auto speaker = std::make_shared<TrackingSpeaker>(44100);
    auto engine = NewCoreAudioSystem(speaker, NewLruCache(maxCacheSize, maxCacheEntries), NewDefaultFileSystem(),
                                     NewDefaultAudioDecoder());
    auto recPtr = std::make_shared<Recorder>();
    Recorder& rec = *recPtr;
    auto p = Props("tone", size);
    p.FilePath = path;
    auto r = engine->RegisterNewSound(p, rec.Callbacks());
    ASSERT_TRUE(r) << r.error().message();
    auto s = *r;
    EXPECT_EQ(s->GetTotalSamples(), test_support::FrameCount(o));
    // The pulls below run far faster than a device would; left to race the background decode
    // of a buffered sound, they would hear the gaps a real device never meets.
    engine->WaitForFills();
    s->Play();
    ASSERT_TRUE(rec.WaitFor("OnPlay"));
    ASSERT_TRUE(Eventually([&] { return speaker->plays.load() == 1; }));
    std::vector<float> left;
    // Collects what is heard until the sound ends by itself. The last pulls may add silence behind
    // the tone, so the length is checked only from below.
    ASSERT_TRUE(Eventually([&] {
      for (const auto& f : speaker->Pull(1024)) left.push_back(f.left);
      return rec.Count("OnFinish") == 1;
    }));
    ASSERT_GE(left.size(), 22050u);
    // Measures frames 2205 to 19844, leaving out 50 ms at each end where the codec may blur the
    // start and stop of the tone. The length check above guarantees that the span is long enough.
    const auto tone = test_support::MeasureTone(std::span<const float>(left).subspan(2205, 17640), 44100);
    EXPECT_NEAR(tone.frequency, 441.0, 3.0);
    EXPECT_NEAR(tone.peak, 0.5, 0.05);
    // The engine unregisters just after the caller's OnFinish has run, on the playback thread.
    EXPECT_TRUE(Eventually([&] { return !engine->IsSoundRegistered(s->GetInstanceID()); }));
  }
}

// len frames of 0.25 that stop at `open` frames and wait there until Open raises the limit,
// as a decoder busy with the rest of a long file.
class GatedSource final : public stream::StreamSeekCloser {
 public:
  GatedSource(int64_t len, int64_t open) : len_(len), open_(open) {}
  // Hands out frames up to the gate or the end, whichever is nearer. With 200'000 frames and the
  // gate at 1'000, a first request for 4096 returns 1'000 and the next one blocks until Open moves
  // the gate. At the end of the source it returns {0, false} without blocking. The wait has no
  // time limit, so a test must open the gate before it waits for the decode.
  Pull Stream(std::span<stream::Frame> frames) override {
    std::unique_lock l(mu_);
    cv_.wait(l, [&] { return pos_ < open_ || pos_ >= len_; });
    const int64_t n = std::min<int64_t>(static_cast<int64_t>(frames.size()), std::min(open_, len_) - pos_);
    if (n <= 0) return {0, false};
    for (int64_t i = 0; i < n; ++i) frames[static_cast<std::size_t>(i)] = stream::Frame{0.25f, 0.25f};
    pos_ += n;
    return {static_cast<int>(n), true};
  }
  int64_t Len() const override { return len_; }
  // Takes the lock because tests read the position while a decode thread moves it.
  int64_t Position() const override {
    std::lock_guard l(mu_);
    return pos_;
  }
  // Seeking fails on purpose: a background decode has to manage by reading forward only.
  Status Seek(int64_t) override { return Fail("not seekable"); }
  Status Close() override { return {}; }
  void Open(int64_t upTo) {
    {
      // The lock ends before the notification, so the woken reader does not run straight into a
      // mutex still held here.
      std::lock_guard l(mu_);
      open_ = upTo;
    }
    cv_.notify_all();
  }

 private:
  const int64_t len_;
  mutable std::mutex mu_;
  std::condition_variable cv_;
  int64_t pos_ = 0;
  int64_t open_;
};

// The same frames as an MP3 stream, which the engine decodes a piece at a time through ReadPCM,
// looking between pieces whether anyone still wants them. Counts the pieces asked for.
class GatedMp3 final : public MP3Stream {
 public:
  GatedMp3(int64_t len, int64_t open) : frames_(len, open) {}
  int NumChannels() const override { return 2; }
  // out holds interleaved stereo samples, so it has room for half as many frames, and the result
  // counts frames: 1'000 frames fill 2'000 samples. The value 8192 is a quarter of 32768, the
  // 16-bit form of the 0.25 that Stream delivers.
  int64_t ReadPCM(std::span<int16_t> out) override {
    // Counted before the read can block, so a count of 2 means that the first piece is done and
    // the second one is waiting at the gate or beyond it.
    reads.fetch_add(1);
    std::vector<stream::Frame> frames(out.size() / 2);
    const Pull p = frames_.Stream(frames);
    std::fill_n(out.begin(), 2 * p.n, int16_t{8192});
    return p.n;
  }
  Pull Stream(std::span<stream::Frame> frames) override { return frames_.Stream(frames); }
  int64_t Len() const override { return frames_.Len(); }
  int64_t Position() const override { return frames_.Position(); }
  Status Seek(int64_t p) override { return frames_.Seek(p); }
  Status Close() override { return frames_.Close(); }
  void Open(int64_t upTo) { frames_.Open(upTo); }
  std::atomic<int> reads{0};

 private:
  GatedSource frames_;
};

class GatedDecoder final : public AudioDecoderInterface {
 public:
  explicit GatedDecoder(stream::StreamSeekCloserPtr s) : source(std::move(s)) {}
  // Ignores the file and hands out the same stream at each call, so an engine built on this
  // decoder can load only one sound.
  Result<DecodedSound> DecodeMP3(FilePtr) override {
    return DecodedSound{source, stream::Format{stream::SampleRate{44100}, 2, 2}};
  }
  stream::StreamSeekCloserPtr source;
};

// A sound that is not cached plays from its buffer while the rest is still being decoded:
// registration returns with the first frames decoded, the instance shows the final length,
// yields what there is (silence after it, without ending) and plays on when more arrives.
TEST(CoreAudioSystem, RegistrationDoesNotWaitForTheDecode) {
  for (const int64_t size : {int64_t{50'000}, int64_t{500'000}}) {
    SCOPED_TRACE(size);
    constexpr int64_t kLen = 200'000;
    constexpr int64_t kFirst = 1'000;
    auto source = std::make_shared<GatedSource>(kLen, kFirst);
    auto speaker = std::make_shared<TrackingSpeaker>(44100);
    auto cache = NewLruCache(maxCacheSize, maxCacheEntries);
    auto engine =
        NewCoreAudioSystem(speaker, cache, std::make_shared<FakeFileSystem>(), std::make_shared<GatedDecoder>(source));
    auto rec = std::make_shared<Recorder>();
    // On another thread, because a registration that waited for the whole decode would never
    // return: the gate is opened only later by this test.
    auto registering = std::async(std::launch::async, [&] { return engine->RegisterNewSound(Props("a", size), rec->Callbacks()); });
    if (registering.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
      // The future returned by std::async waits for its task when destroyed, so leaving with the
      // gate closed would hang the test instead of failing it.
      source->Open(kLen);  // let the registration end before failing
      FAIL() << "registration waited for the whole decode";
    }
    auto r = registering.get();
    ASSERT_TRUE(r) << r.error().message();
    auto s = *r;
    // The full length is known from the stream although only the first 1'000 frames can have been
    // decoded.
    EXPECT_EQ(s->GetTotalSamples(), kLen);
    // A cacheable sound is entered in the cache while it is still filling, so others can already
    // share it; the 50'000-byte one stays out.
    EXPECT_EQ(engine->IsCached("a"), size >= minFileSize);

    s->Play();
    ASSERT_TRUE(Eventually([&] { return speaker->plays.load() == 1; }));
    int64_t heard = 0;
    auto pull = [&](int n) {
      // Counts only frames that carry the source's value. The silence given out while the decode
      // lags behind is not counted, so heard is the number of source frames that got through.
      for (const auto& f : speaker->Pull(n)) heard += f.left == 0.25f ? 1 : 0;
    };
    ASSERT_TRUE(Eventually([&] {
      pull(4096);
      return heard == kFirst;
    }));
    // One more pull after catching up: it must bring silence only and must not be taken for the
    // end of the sound.
    pull(4096);
    EXPECT_EQ(heard, kFirst) << "only the decoded frames play";
    EXPECT_EQ(rec->Count("OnFinish"), 0) << "an instance that caught up with the decode ended";
    EXPECT_EQ(s->GetTotalSamples(), kLen);

    source->Open(kLen);
    // The rest is in the buffer before pulling goes on, so the pulls below cannot overtake the
    // decode again.
    engine->WaitForFills();
    ASSERT_TRUE(Eventually([&] {
      pull(8192);
      return rec->Count("OnFinish") == 1;
    }));
    // Exactly the full length: no frame was lost or repeated where playing stopped at the gate and
    // went on.
    EXPECT_EQ(heard, kLen);
    EXPECT_EQ(s->GetTotalSamples(), kLen);
    engine->Exit();
  }
}

// A decode in the background goes on only while someone holds its buffer: a sound too small
// for the cache whose only instance is gone before its decode ends stops at the next piece.
TEST(CoreAudioSystem, ADecodeNobodyWantsAnyMoreStops) {
  constexpr int64_t kLen = 200'000;
  auto source = std::make_shared<GatedMp3>(kLen, 1'000);
  auto engine = NewCoreAudioSystem(std::make_shared<TrackingSpeaker>(44100),
                                   NewLruCache(maxCacheSize, maxCacheEntries), std::make_shared<FakeFileSystem>(),
                                   std::make_shared<GatedDecoder>(source));
  // 50'000 bytes is below the cache's range, so the instance is the only holder of the buffer. A
  // cached sound would be kept alive by the cache, and its decode would go on.
  auto r = engine->RegisterNewSound(Props("a", 50'000), std::make_shared<CoreSoundCallbacks>());
  ASSERT_TRUE(r) << r.error().message();
  ASSERT_FALSE(engine->IsCached("a"));
  // The first piece is in, the second waits at the gate.
  ASSERT_TRUE(Eventually([&] { return source->reads.load() == 2; }));
  (*r)->Stop();
  r->reset();  // its last owner
  // Opened only after the last owner is gone. The read that was waiting completes, and the check
  // before the next piece must find that the buffer has no holder left.
  source->Open(kLen);
  engine->WaitForFills();
  EXPECT_EQ(source->reads.load(), 2) << "decoded on for nobody";
  EXPECT_LT(source->Position(), kLen);
  engine->Exit();
}

// A Xing/Info header that claims millions of frames more than the file holds: decoding it
// into memory, ahead or at registration, keeps the frames really there and reserves nothing
// for the claim; while it fills, the length shown is bounded by what the bytes can hold.
TEST(CoreAudioSystem, AHeaderThatOverstatesItsLengthIsDecodedForWhatItHolds) {
  test_support::Mp3Options o;
  o.seconds = 0.5;
  // At 1152 samples for each MPEG-1 Layer III frame, the smaller claim already stands for about
  // 11.5 billion samples, so reserving memory for it would be out of the question. The larger one,
  // 2^31 - 1, also overflows a 32-bit sample count.
  for (const uint32_t claimed : {10'000'000u, 0x7fffffffu}) {
    SCOPED_TRACE(claimed);
    test_support::TempDir dir;
    const std::string path = dir.File("liar.mp3");
    ASSERT_TRUE(test_support::GenerateMp3(path, o));
    ASSERT_TRUE(test_support::SetXingFrameCountInFile(path, claimed));
    // The true size on disk, since the engine has no other measure against which to hold the
    // header's claim.
    const auto size = static_cast<int64_t>(std::filesystem::file_size(path));
    auto speaker = std::make_shared<TrackingSpeaker>(44100);
    auto cache = NewLruCache(maxCacheSize, maxCacheEntries);
    auto engine = NewCoreAudioSystem(speaker, cache, NewDefaultFileSystem(), NewDefaultAudioDecoder());

    // Too small for the cache: preloading decodes nothing, registration decodes in the background.
    auto p = Props("liar", size);
    p.FilePath = path;
    auto r = engine->RegisterNewSound(p, std::make_shared<CoreSoundCallbacks>());
    ASSERT_TRUE(r) << r.error().message();
    // While the buffer may still be filling, the length shown is limited by the file size: a file
    // of 10'000 bytes could show at most 481'152 frames, whatever its header says.
    EXPECT_LE((*r)->GetTotalSamples(), size * 48 + 1152);
    engine->WaitForFills();
    // Once the decode has ended, the length settles on what was really there. The tolerance of
    // 4096 frames is tiny beside the billions claimed.
    EXPECT_NEAR(static_cast<double>((*r)->GetTotalSamples()), static_cast<double>(test_support::FrameCount(o)), 4096);

    // Held as cacheable: the preload decodes it whole, in the background.
    ASSERT_TRUE(engine->PreloadSound("cached", path, minFileSize));
    engine->WaitForFills();
    // Looks the buffer up in the cache itself, because a preload hands back no instance whose
    // length could be asked for.
    auto hit = cache->Get("cached");
    ASSERT_TRUE(hit.found && hit.buffer);
    EXPECT_NEAR(static_cast<double>(hit.buffer->Len()), static_cast<double>(test_support::FrameCount(o)), 4096);
    engine->Exit();
  }
}

TEST(CoreAudioSystemRecords, InitializeAndExit) {
  // The second engine fails to open its output at rate 0, which must give an ERROR record with the
  // speaker's reason where the first one gives an INFO record.
  ExpectRecords(
      [] {
        Engine ok;
        ok.engine->Initialize(44100);
        Engine failing;
        failing.engine->Initialize(0);
        ok.engine->Exit();
      },
      {
          R"(msg="CoreAudioSystem initialized" hasCacheSystem=true hasFileSystem=true hasAudioDecoder=true )"
          R"(hasSpeaker=true initialized=false)",
          R"(msg="Initializing CoreAudioSystem" sampleRate=44100)",
          R"(msg="Speaker initialization parameters" sampleRate=44100 bufferSize=11025)",
          R"(level=INFO msg="CoreAudioSystem initialized successfully" sampleRate=44100 bufferSize=11025)",
          R"(msg="Speaker initialization parameters" sampleRate=0 bufferSize=0)",
          R"(level=ERROR msg="Failed to initialize speaker" sampleRate=0 bufferSize=0 error="invalid sample rate")",
          R"(msg="Exiting CoreAudioSystem" activeSoundsCount=0)",
          R"(level=INFO msg="CoreAudioSystem closed successfully")",
      });
}

TEST(CoreAudioSystemRecords, RegistrationPaths) {
  // Instance IDs are random, so a record containing one is matched by the text up to "instanceID="
  // and, where it matters, by a second fragment with what follows the ID.
  ExpectRecords(
      [] {
        Engine e;
        auto small = e.MustRegister(Props("a", 50'000));
        ASSERT_TRUE(small);
        // The first "a" is still registered, so this one ends at the warning and nothing is loaded
        // for it.
        ASSERT_FALSE(e.Register(Props("a", 50'000)));
        ASSERT_TRUE(e.MustRegister(Props("big", 3'000'000)));
        ASSERT_TRUE(e.MustRegister(Props("mid", 300'000, /*multi=*/true, /*max=*/1)));
        // Replaces the first "mid" because of the limit of 1, so the stop and the removal appear
        // in the middle of this registration, before its own sound is created.
        ASSERT_TRUE(e.MustRegister(Props("mid", 300'000, /*multi=*/true, /*max=*/1)));
        // Four registrations succeeded and one instance was replaced, hence the count of 3 on
        // exit.
        e.engine->Exit();
      },
      {
          R"(msg="Registering new sound" soundID=a multiShoot=false)",
          R"(msg="Creating sound" soundID=a filePath=/sounds/a.mp3 fileSize=50000 loop=false volume=1)",
          R"(msg="Creating buffered sound" soundID=a fileSize=50000 threshold=2097152)",
          R"(msg="Loading buffered sound from cache" soundID=a filepath=/sounds/a.mp3 fileSize=50000)",
          R"(msg="Cache miss, loading sound from disk" soundID=a filename=/sounds/a.mp3 fileSize=50000)",
          R"(msg="Sound loaded but not cached: file size outside cacheable range" soundID=a fileSize=50000)",
          R"(msg="Building stream components for buffered sound" soundID=a loop=false volume=1 bufferLen=4410)",
          R"(msg="Buffered sound created" soundID=a instanceID=)",
          R"(msg="Sound registered" instanceID=)",
          R"( soundID=a activeSoundsCount=1)",
          R"(msg="Sound registered successfully" soundID=a instanceID=)",
          R"(level=WARN msg="Sound already registered with same SoundID" soundID=a)",
          R"(msg="Creating streaming sound" soundID=big fileSize=3000000 threshold=2097152)",
          R"(msg="Opening file for streaming sound" soundID=big filepath=/sounds/big.mp3)",
          R"(msg="Decoding MP3 for streaming sound" soundID=big)",
          R"(msg="Building stream components for streaming sound" soundID=big loop=false volume=1)",
          R"(msg="Streaming sound created" soundID=big instanceID=)",
          R"(msg="Registering new sound" soundID=mid multiShoot=true)",
          R"(msg="Sound stored to cache" soundID=mid fileSize=300000)",
          R"(msg="Registering new sound" soundID=mid multiShoot=true)",
          R"(msg="Max instances reached, stopping oldest" soundID=mid instanceID=)",
          R"(msg="Sound stopped event received" soundID=mid instanceID=)",
          R"(msg="Sound unregistered" instanceID=)",
          R"(msg="Creating sound" soundID=mid)",
          R"(msg="Exiting CoreAudioSystem" activeSoundsCount=3)",
          R"(msg="Stopping and closing sound during exit" soundID=)",
          R"(msg="Sound already closed")",
          R"(level=INFO msg="CoreAudioSystem closed successfully")",
      });
}

TEST(CoreAudioSystemRecords, StopThenFinishUnregistersTwice) {
  ExpectRecords(
      [] {
        Engine e;
        auto s = e.MustRegister(Props("a", 50'000));
        ASSERT_TRUE(s);
        e.PlayAttached(s);
        // Stop unregisters the instance through OnStop. The playback thread then reports OnFinish,
        // whose wrapper tries the same again and finds nothing, and that second attempt is logged
        // as well.
        s->Stop();
        ASSERT_TRUE(e.recorder.WaitFor("OnFinish"));
        // The recorder sees OnFinish before the engine's second removal attempt. Waiting until the
        // playback thread has dropped its reference makes sure that the last record is written
        // before the comparison.
        ASSERT_TRUE(Eventually([&] { return s.use_count() == 1; }));
      },
      {
          R"(msg="Sound stopped event received" soundID=a instanceID=)",
          R"(msg="Sound unregistered" instanceID=)",
          R"( activeSoundsCount=0)",
          R"(msg="Sound finished event received" soundID=a instanceID=)",
          R"(msg="Sound not found for unregistration" instanceID=)",
      });
}

TEST(CoreAudioSystemRecords, PreloadPaths) {
  ExpectRecords(
      [] {
        Engine e;
        // Too small to be cached, yet the preload counts as a success: it logs both that it was
        // skipped and that it went well.
        ASSERT_TRUE(e.engine->PreloadSound("tiny", "/sounds/tiny.mp3", 1000));
        ASSERT_TRUE(e.engine->PreloadSound("mid", "/sounds/mid.mp3", 300'000));
        ASSERT_TRUE(e.engine->PreloadSound("mid", "/sounds/mid.mp3", 300'000));
        e.files->missing["/sounds/gone.mp3"] = true;
        ASSERT_FALSE(e.engine->PreloadSound("gone", "/sounds/gone.mp3", 300'000));
        // From here on files open but do not decode, so the next two calls get past the file
        // system and fail one step later than "gone" did.
        e.decoder->fail = true;
        ASSERT_FALSE(e.engine->PreloadSound("bad", "/sounds/bad.mp3", 300'000));
        // One decoding failure is logged at three levels on its way out: by the decoding step, by
        // the creation of the streaming sound and by the registration, each with the same
        // unchanged error text.
        ASSERT_FALSE(e.Register(Props("bad", 3'000'000)));
      },
      {
          R"(msg="Preloading sound" soundID=tiny filePath=/sounds/tiny.mp3 fileSize=1000)",
          R"(msg="Preload skipped: file size outside cacheable range" soundID=tiny fileSize=1000)",
          R"(msg="Sound preloaded successfully" soundID=tiny)",
          R"(msg="Cache miss, loading sound from disk" soundID=mid filename=/sounds/mid.mp3 fileSize=300000)",
          R"(msg="Sound stored to cache" soundID=mid fileSize=300000)",
          R"(msg="Sound preloaded successfully" soundID=mid)",
          R"(msg="Sound already in cache, preload skipped" soundID=mid)",
          R"(level=ERROR msg="Failed to open file for caching" soundID=gone filename=/sounds/gone.mp3 )"
          R"(error="open /sounds/gone.mp3: No such file or directory")",
          R"(level=ERROR msg="Failed to preload sound" soundID=gone filePath=/sounds/gone.mp3 )"
          R"(error="open /sounds/gone.mp3: No such file or directory")",
          R"(level=ERROR msg="Failed to decode MP3 for caching" soundID=bad filename=/sounds/bad.mp3 )"
          R"(error="mp3: not an MP3 stream")",
          R"(level=ERROR msg="Failed to decode MP3 for streaming sound" soundID=bad filepath=/sounds/bad.mp3 )"
          R"(error="mp3: not an MP3 stream")",
          R"(level=ERROR msg="Failed to create streaming sound" soundID=bad error="mp3: not an MP3 stream")",
          R"(level=ERROR msg="Failed to create sound during registration" soundID=bad )"
          R"(error="mp3: not an MP3 stream")",
      });
}

}  // namespace
}  // namespace quenlark::audio
