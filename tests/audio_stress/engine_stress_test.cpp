// Several threads drive one engine at once (register, play, pause, resume, stop, close, volume,
// preload, queries) while a mixing thread pulls the output, for a few seconds. Run under
// ThreadSanitizer; a race, a deadlock or a crash fails it, and at the end every instance must
// have left the registry with its playback thread ended.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "audio/cache.h"
#include "audio/core_audio_system.h"
#include "audio/core_test_fakes.h"

namespace quenlark::audio {
namespace {

using testing::ConstSource;
using testing::Eventually;
using testing::FakeDecoder;
using testing::FakeFileSystem;
using testing::TrackingSpeaker;

// Callback counts of one instance, atomic because callbacks may arrive on a different thread from
// the one that reads them.
struct Counts {
  std::atomic<int> play{0}, finish{0}, stop{0};
};

// Keeps each instance and its counts to the end of the test, after the workers have dropped their
// own handles.
struct Made {
  CoreSoundPtr sound;
  std::shared_ptr<Counts> counts;
};

TEST(EngineStress, ConcurrentUseEndsWithAnEmptyRegistry) {
  auto speaker = std::make_shared<TrackingSpeaker>(44100);
  auto files = std::make_shared<FakeFileSystem>();
  auto decoder = std::make_shared<FakeDecoder>();
  decoder->frames = 3000;  // short sounds, so natural ends race with everything else
  auto engine = NewCoreAudioSystem(speaker, NewLruCache(maxCacheSize, 3), files, decoder);
  engine->Initialize(44100);
  ASSERT_TRUE(engine->Initialized());

  std::atomic<bool> mixing{true};
  // Plays the part of the output device: it keeps pulling 256 frames so that sounds advance and
  // end while the workers run.
  std::thread mixer([&] {
    while (mixing.load()) {
      speaker->Pull(256);
      // About a real output's period, so the mixer lock is contended but not monopolised.
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
  });

  const std::vector<std::string> ids = {"s0", "s1", "s2", "s3", "s4", "s5"};
  // The third and fourth sizes are one byte apart, just under 2 MiB and exactly 2 MiB.
  const int64_t sizes[] = {10'000, 150'000, 2'097'151, 2'097'152, 5'000'000};
  // Guards made, which all workers append to; each worker has its own mine and needs no lock for
  // it.
  std::mutex madeMu;
  std::vector<Made> made;

  std::atomic<int> steps{0};
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(3);
  auto worker = [&](unsigned seed) {
    std::mt19937 rng(seed);
    std::vector<CoreSoundPtr> mine;
    // Stops at 20,000 steps or at the shared deadline, whichever comes first.
    for (int i = 0; i < 20'000 && std::chrono::steady_clock::now() < until; ++i) {
      const std::string& id = ids[rng() % ids.size()];
      // Two of the twelve choices register a sound, so about one step in six tries to make a new
      // instance.
      switch (rng() % 12) {
        case 0:
        case 1: {
          CoreAudioSystemSoundProperties p;
          p.SoundID = id;
          p.FilePath = "/sounds/" + id + ".mp3";
          p.FileSize = sizes[rng() % std::size(sizes)];
          p.Loop = rng() % 4 == 0;
          p.Volume = 0.5;
          p.MultiShoot = rng() % 3 != 0;
          p.MaxInstances = static_cast<int>(rng() % 4);
          auto counts = std::make_shared<Counts>();
          auto cb = std::make_shared<CoreSoundCallbacks>();
          // The callbacks capture the counts and not the sound. A captured sound pointer could
          // keep the instance alive and spoil the use_count check at the end.
          cb->OnPlay = [counts](CoreSoundInterface&) { counts->play.fetch_add(1); };
          cb->OnFinish = [counts](CoreSoundInterface&) { counts->finish.fetch_add(1); };
          cb->OnStop = [counts](CoreSoundInterface&) { counts->stop.fetch_add(1); };
          // Calls back into the sound from within its own callback, so a lock held across the
          // callback and needed by the getter would show as a deadlock.
          cb->OnProgress = [](CoreSoundInterface& s) { (void)s.GetCurrentTime(); };
          auto r = engine->RegisterNewSound(p, cb);
          // Leaves the switch, not the loop: a refused registration has no instance to track but
          // still counts as a step.
          if (!r) break;
          (*r)->Play();
          mine.push_back(*r);
          std::lock_guard l(madeMu);
          made.push_back({*r, counts});
          break;
        }
        case 2:
          // The instance picked may have finished or been closed already; calls on ended instances
          // are part of the mix.
          if (!mine.empty()) mine[rng() % mine.size()]->Pause();
          break;
        case 3:
          if (!mine.empty()) mine[rng() % mine.size()]->Resume();
          break;
        case 4:
          if (!mine.empty()) mine[rng() % mine.size()]->Stop();
          break;
        case 5:
          if (!mine.empty()) mine[rng() % mine.size()]->SetVolume(static_cast<double>(rng() % 100) / 100.0);
          break;
        case 6:
          if (!mine.empty()) mine[rng() % mine.size()]->Close();
          break;
        case 7:
          (void)engine->PreloadSound(id, "/sounds/" + id + ".mp3", sizes[rng() % std::size(sizes)]);
          break;
        case 8:
          // The workers share the six IDs, so this also stops instances that other workers
          // registered and may be using now.
          engine->StopAllInstancesBySoundID(id);
          break;
        case 9: {
          auto [found, s] = engine->IsSoundRegisteredWithSoundID(id);
          if (found) (void)s->GetCurrentPosition();
          (void)engine->CountInstancesBySoundID(id);
          break;
        }
        case 10:
          // Another worker may stop or close these instances while the list is being walked.
          for (const auto& s : engine->GetAllInstancesBySoundID(id)) s->IncreaseVolume(0.1);
          (void)engine->IsCached(id);
          break;
        case 11:
          // Often a second Play on the same instance, which must not fire OnPlay again: the final
          // check allows one at most.
          if (!mine.empty()) mine[rng() % mine.size()]->Play();
          break;
      }
      steps.fetch_add(1);
      // At 65 handles the oldest 32 go and 33 stay. The instances live on through made.
      if (mine.size() > 64) mine.erase(mine.begin(), mine.begin() + 32);
    }
  };

  std::vector<std::thread> workers;
  // Fixed seeds give each worker the same stream of random numbers in every run; how the threads
  // interleave still varies.
  for (unsigned t = 0; t < 4; ++t) workers.emplace_back(worker, 1234 + t);
  for (auto& w : workers) w.join();

  engine->Exit();
  // Every playback thread ends and lets go of its instance.
  for (const auto& m : made) {
    // The workers' own handles went with their threads, so a count of 1 means made holds the last
    // reference and nothing in the engine still does.
    ASSERT_TRUE(Eventually([&] { return m.sound.use_count() == 1; })) << m.sound->GetInstanceID();
  }
  // The mixer runs until the last instance is released, so the shutdown happens with output still
  // being pulled.
  mixing.store(false);
  mixer.join();

  // With no instances the loops below would pass without checking anything.
  ASSERT_FALSE(made.empty());
  int played = 0;
  for (const auto& m : made) {
    EXPECT_FALSE(engine->IsSoundRegistered(m.sound->GetInstanceID()));
    EXPECT_TRUE(m.sound->IsClosed());
    EXPECT_FALSE(m.sound->IsActive());
    const int plays = m.counts->play.load();
    EXPECT_LE(plays, 1);
    // Holds for both kinds: 0 finishes for an instance that never played, 1 for one that did,
    // whether it ran out, was stopped or was closed.
    EXPECT_EQ(m.counts->finish.load(), plays) << "a played instance finishes exactly once";
    played += plays;
  }
  for (const auto& id : ids) EXPECT_EQ(engine->CountInstancesBySoundID(id), 0) << id;
  for (const auto& s : decoder->streams) EXPECT_FALSE(s->readAfterClose.load());
  // One more pull, now on this thread since the mixer is joined, lets the speaker drop chains that
  // have ended before its length is read.
  speaker->Pull(256);
  EXPECT_EQ(speaker->Len(), 0u) << "chains of ended instances stay in the mix";
  // These go into the test report, to show how much work a run did; they decide nothing.
  RecordProperty("instances", static_cast<int>(made.size()));
  RecordProperty("played", played);
  RecordProperty("steps", steps.load());
}

}  // namespace
}  // namespace quenlark::audio
