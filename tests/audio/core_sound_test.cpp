/*
 * Tests a sound instance end to end: its playback thread, callbacks, log records, volume and
 * closing, with a fake output in place of a device. The test thread acts as the device: frames
 * leave the chain when a test calls Pull, while the playback thread reports progress and OnFinish
 * on its own. Most tests therefore call PlayAndAttach first, act on the sound, then wait with
 * WaitFor or Eventually before reading the recorded events. The source, chain and sound share
 * state across threads, so a test that ends playback also checks that the source was not read
 * after it was closed.
 */
#include "audio/core_sound.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "audio/core_test_fakes.h"
#include "audio/stream_components.h"

namespace quenlark::audio {
namespace {

using namespace std::chrono_literals;
using testing::ConstSource;
using testing::Eventually;
using testing::ExpectRecords;
using testing::Recorder;
using testing::TrackingSpeaker;
using Events = std::vector<std::string>;

// Shared by the fake speaker and the format given to the builder. If the two differed, the
// resampler would change the samples and frame counts, and the exact positions below would no
// longer hold.
constexpr int kRate = 44100;
// A power of two, so it and the kLevel / 16 expected at half volume are both exact in float.
constexpr float kLevel = 0.25f;

// One instance over a ConstSource on a fake output at the source's rate, so the resampler
// passes samples through and the output sees exactly the source's frames.
struct Instance {
  // The default 1000 frames last about 22.7 ms, which two pulls of 512 use up. Tests that must not
  // reach the end by accident pass 441'000 frames (10 s) or a looping source.
  explicit Instance(int64_t frames = 1000, bool loop = false, double volume = 1.0, bool withCallbacks = true)
      : speaker(std::make_shared<TrackingSpeaker>(kRate)),
        recorderPtr(std::make_shared<Recorder>(speaker)),
        recorder(*recorderPtr),
        source(std::make_shared<ConstSource>(frames, kLevel)) {
    // The chain has to exist before the sound, which takes it as an argument. Both get the same
    // loop and volume, so the stored volume and the chain's gain start in agreement.
    chain = NewStreamComponentsBuilder(speaker)->Build(source, stream::Format{stream::SampleRate{kRate}, 2, 2}, loop,
                                                       volume);
    sound = NewCoreSound("instance-1", "sound-1", loop, volume, withCallbacks ? recorder.Callbacks() : nullptr,
                         chain);
  }

  // Plays and waits until the chain has reached the output.
  void PlayAndAttach() {
    // Play hands the work to a playback thread, so its return does not mean that the output has
    // the chain. A Pull before plays reaches 1 could find nothing to play.
    sound->Play();
    ASSERT_TRUE(Eventually([&] { return speaker->plays.load() == 1; }));
  }
  // Pulls until the playback thread has ended (its last step closes the instance).
  void DrainToEnd() {
    // The pull sits inside the polled condition because the source moves forward by being pulled;
    // waiting alone would never reach the end. It needs a source that does not loop and an
    // instance with callbacks, since it counts OnFinish.
    ASSERT_TRUE(Eventually([&] {
      speaker->Pull(512);
      return recorder.Count("OnFinish") == 1 && sound->IsClosed();
    }));
  }
  // Read under the mixer lock, as the playback thread may still be writing it.
  bool Paused() {
    std::lock_guard mix(*chain);
    return chain->ctrl->Paused;
  }
  // Consumes the frames it measures, so calling it moves the source on unless the chain is paused.
  // The result is the largest absolute sample of either channel, and 0 means silence.
  float PeakOf(int frames) {
    float peak = 0;
    for (const auto& f : speaker->Pull(frames)) peak = std::max({peak, std::abs(f.left), std::abs(f.right)});
    return peak;
  }
  // The three public state queries as one value, so a test can compare them in a single
  // expectation. They are read one after another, not as one atomic snapshot.
  struct Flags {
    bool active, playing, closed;
    bool operator==(const Flags&) const = default;
  };
  Flags State() const { return {sound->IsActive(), sound->IsPlaying(), sound->IsClosed()}; }

  ~Instance() {
    // No playback thread outlives the test that started it.
    if (sound) {
      // Runs even when the test has already stopped or closed the sound, and then reports one more
      // OnStop, after the test body has made its checks. A test that must avoid this resets the
      // pointer first.
      sound->Stop();
      // The playback thread holds its own reference to the sound, so a count of 1 shows that it
      // has let go and will call no more callbacks. EXPECT is used because ASSERT returns from the
      // function in a way that does not compile in a destructor.
      EXPECT_TRUE(Eventually([&] { return sound.use_count() == 1; }));
    }
  }

  // The order of these members matters. They are initialised from top to bottom, so the speaker
  // must precede the recorder built on it, and recorderPtr must precede the reference bound to it.
  // Destruction runs the other way, so the sound goes first.
  std::shared_ptr<TrackingSpeaker> speaker;
  std::shared_ptr<Recorder> recorderPtr;
  Recorder& recorder;
  std::shared_ptr<ConstSource> source;
  StreamComponentsPtr chain;
  std::shared_ptr<CoreSound> sound;
};

using Flags = Instance::Flags;
constexpr Flags kCreated{false, false, false};
constexpr Flags kPlaying{true, true, false};
// Pausing clears playing but keeps active, which is why Play on a paused instance is skipped.
constexpr Flags kPaused{true, false, false};
constexpr Flags kEnded{false, false, true};

TEST(ProgressInterval, GrowsWithTheDurationAtStrictBoundaries) {
  struct Case {
    std::chrono::nanoseconds duration;
    std::chrono::nanoseconds interval;
  };
  // The limits 10 s, 60 s and 600 s still belong to the shorter interval; one nanosecond more
  // moves to the next. So 60 s gives 5 ms, while 60 s + 1 ns gives 1 s.
  const Case cases[] = {
      {0s, 1ms},          {9500ms, 1ms}, {10s, 1ms}, {10s + 1ns, 5ms},  {30s, 5ms},           {60s, 5ms},
      {60s + 1ns, 1s},    {90s, 1s},     {600s, 1s}, {600s + 1ns, 5s}, {11min, 5s},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(getProgressTimeUpdateInterval(c.duration), c.interval) << c.duration.count() << " ns";
  }
  // The same results as plain nanosecond counts, which pins the unit as well as the value.
  EXPECT_EQ(getProgressTimeUpdateInterval(10s), std::chrono::nanoseconds(1'000'000));
  EXPECT_EQ(getProgressTimeUpdateInterval(30s), std::chrono::nanoseconds(5'000'000));
}

TEST(CoreSound, NewRecordsWithoutTouchingTheChain) {
  Instance in(441'000);
  EXPECT_EQ(in.sound->GetInstanceID(), "instance-1");
  EXPECT_EQ(in.sound->GetSoundID(), "sound-1");
  EXPECT_FALSE(in.sound->GetLoop());
  EXPECT_EQ(in.sound->GetVolume(), 1.0);
  EXPECT_EQ(in.State(), kCreated);
  EXPECT_EQ(in.speaker->plays.load(), 0);
  // Read before Paused() below, which takes the chain's lock itself.
  EXPECT_EQ(in.speaker->locks.load(), 0);
  EXPECT_FALSE(in.Paused());
  EXPECT_LE(in.sound->GetCreatedAt(), std::chrono::steady_clock::now());
}

TEST(CoreSound, TimesAreWholeNanosecondsAtTheSourceRate) {
  Instance in(441'000);
  EXPECT_EQ(in.sound->GetTotalSamples(), 441'000);
  EXPECT_EQ(in.sound->GetTotalDuration(), 10s);
  EXPECT_EQ(in.sound->GetCurrentPosition(), 0);
  EXPECT_EQ(in.sound->GetCurrentTime(), 0ns);
  // Moves the source directly, which needs no lock here because nothing is playing. The sound has
  // to follow, so its position comes from the source and not from a counter of its own.
  ASSERT_TRUE(in.source->Seek(1));
  EXPECT_EQ(in.sound->GetCurrentTime(), std::chrono::nanoseconds(22'675));  // 1e9 / 44100, truncated
  ASSERT_TRUE(in.source->Seek(44'100 + 441));
  EXPECT_EQ(in.sound->GetCurrentPosition(), 44'541);
  // 44'541 frames / 44'100 per second is exactly 1.01 s, so this case has no remainder to
  // truncate.
  EXPECT_EQ(in.sound->GetCurrentTime(), 1010ms);
}

TEST(CoreSound, PlaysToTheEndThenFinishesAndLeavesTheMix) {
  Instance in(1000);
  in.PlayAndAttach();
  EXPECT_EQ(in.State(), kPlaying);
  ASSERT_TRUE(in.recorder.WaitFor("OnPlay"));
  // Takes 512 of the 1000 frames, leaving 488. The next pull of 512 in DrainToEnd therefore runs
  // past the end of the source.
  const auto first = in.speaker->Pull(512);
  EXPECT_FLOAT_EQ(first[0].left, kLevel);
  EXPECT_FLOAT_EQ(first[511].right, kLevel);
  in.DrainToEnd();
  EXPECT_EQ(in.recorder.Events(), (Events{"OnPlay", "OnFinish"}));
  EXPECT_EQ(in.State(), kEnded);
  EXPECT_EQ(in.source->Position(), 1000);
  // A lower bound, as both the chain's end and the closing of the instance may close the source.
  EXPECT_GE(in.source->closes.load(), 1);
  EXPECT_TRUE(in.Paused());
  // One more pull after the end lets the mix run past the finished chain before its length is
  // read, and would expose a read of the closed source.
  in.speaker->Pull(512);
  EXPECT_EQ(in.speaker->Len(), 0u);
  EXPECT_FALSE(in.source->readAfterClose.load());
  EXPECT_FALSE(in.recorder.CalledUnderMixerLock());
}

TEST(CoreSound, ReportsProgressWhilePlayingAndWhilePaused) {
  // The test pulls no frames, so the progress reports it waits for must come from the playback
  // thread's timer and not from audio being consumed.
  Instance in(441'000);  // 10 s: every millisecond
  in.PlayAndAttach();
  ASSERT_TRUE(in.recorder.WaitForProgress(3));
  in.sound->Pause();
  const int atPause = in.recorder.Progress();
  // Asks for three more, because a report already under way when Pause was called could account
  // for one of them.
  ASSERT_TRUE(in.recorder.WaitForProgress(atPause + 3));
  EXPECT_EQ(in.recorder.Count("OnFinish"), 0);
  in.sound->Stop();
  ASSERT_TRUE(in.recorder.WaitFor("OnFinish"));
  EXPECT_FALSE(in.recorder.CalledUnderMixerLock());
}

TEST(CoreSound, PauseThenStopGivesPauseStopFinish) {
  Instance in(441'000);
  in.PlayAndAttach();
  ASSERT_TRUE(in.recorder.WaitFor("OnPlay"));
  in.sound->Pause();
  EXPECT_EQ(in.State(), kPaused);
  EXPECT_TRUE(in.Paused());
  EXPECT_EQ(in.PeakOf(256), 0.0f);
  // The position is compared across a pull because silence alone would not show that the source
  // stood still; a muted chain would also be silent.
  const int64_t pos = in.source->Position();
  in.speaker->Pull(256);
  EXPECT_EQ(in.source->Position(), pos) << "a paused chain pulled its source";

  in.sound->Stop();
  // Stop settles the state before it returns. The playback thread ends later, which is why
  // OnFinish is waited for separately.
  EXPECT_EQ(in.State(), kEnded);
  ASSERT_TRUE(in.recorder.WaitFor("OnFinish"));
  // OnFinish is not the thread's last step. Waiting for its reference to go makes the event list
  // below final and shows that its closing step leaves the state unchanged.
  ASSERT_TRUE(Eventually([&] { return in.sound.use_count() == 1; }));
  EXPECT_EQ(in.recorder.Events(), (Events{"OnPlay", "OnPause", "OnStop", "OnFinish"}));
  EXPECT_EQ(in.State(), kEnded);
  in.speaker->Pull(256);
  EXPECT_EQ(in.speaker->Len(), 0u) << "the chain of a stopped instance stays in the mix";
  EXPECT_FALSE(in.source->readAfterClose.load());
  EXPECT_FALSE(in.recorder.CalledUnderMixerLock());
}

TEST(CoreSound, ResumeLetsSoundFlowAgain) {
  Instance in(441'000);
  in.PlayAndAttach();
  in.sound->Pause();
  EXPECT_EQ(in.PeakOf(128), 0.0f);
  in.sound->Resume();
  EXPECT_EQ(in.State(), kPlaying);
  EXPECT_FLOAT_EQ(in.PeakOf(128), kLevel);
  // Toogle chooses by the playing flag: a playing sound is paused, any other is resumed. The event
  // list below shows the same callbacks as direct calls to Pause and Resume.
  in.sound->Toogle();
  EXPECT_EQ(in.State(), kPaused);
  in.sound->Toogle();
  EXPECT_EQ(in.State(), kPlaying);
  in.sound->Stop();
  ASSERT_TRUE(in.recorder.WaitFor("OnFinish"));
  EXPECT_EQ(in.recorder.Events(),
            (Events{"OnPlay", "OnPause", "OnResume", "OnPause", "OnResume", "OnStop", "OnFinish"}));
}

TEST(CoreSound, StopTwiceStopsTwiceAndFinishesOnce) {
  Instance in(441'000);
  in.PlayAndAttach();
  in.sound->Stop();
  in.sound->Stop();
  ASSERT_TRUE(in.recorder.WaitFor("OnFinish"));
  ASSERT_TRUE(Eventually([&] { return in.sound.use_count() == 1; }));  // the playback thread let go
  // Stop reports on every call, even on an ended instance, whereas OnFinish belongs to the
  // playback thread and so comes once.
  EXPECT_EQ(in.recorder.Count("OnStop"), 2);
  EXPECT_EQ(in.recorder.Count("OnFinish"), 1);
  EXPECT_EQ(in.recorder.Events().front(), "OnPlay");
  EXPECT_EQ(in.State(), kEnded);
}

TEST(CoreSound, StopBeforePlayOnlyStops) {
  Instance in(1000);
  in.sound->Stop();
  // Without Play there is no playback thread, hence no OnFinish. OnStop runs inside Stop itself,
  // so the events can be read without waiting, and Stop has to close the source on its own.
  EXPECT_EQ(in.recorder.Events(), (Events{"OnStop"}));
  EXPECT_EQ(in.State(), kEnded);
  EXPECT_EQ(in.speaker->plays.load(), 0);
  EXPECT_EQ(in.source->closes.load(), 1);
  // An ended instance is not played again: no thread, no callback.
  in.sound->Play();
  EXPECT_EQ(in.State(), kEnded);
  EXPECT_EQ(in.speaker->plays.load(), 0);
  EXPECT_EQ(in.recorder.Events(), (Events{"OnStop"}));
}

TEST(CoreSound, LoopNeverFinishesUntilStop) {
  // Shorter than one pull of 512 frames, so every block crosses a loop seam. The 8 pulls ask for
  // 4096 frames, more than 13 passes.
  Instance in(300, /*loop=*/true);
  in.PlayAndAttach();
  // Ten passes and more: the chain never drains.
  for (int i = 0; i < 8; ++i) EXPECT_FLOAT_EQ(in.PeakOf(512), kLevel);
  EXPECT_EQ(in.recorder.Count("OnFinish"), 0);
  EXPECT_EQ(in.State(), kPlaying);
  // The position is that within the current pass and the total is that of one pass; neither adds
  // up over the loops.
  EXPECT_LT(in.sound->GetCurrentPosition(), 300);
  EXPECT_EQ(in.sound->GetTotalSamples(), 300);
  in.sound->Stop();
  ASSERT_TRUE(in.recorder.WaitFor("OnFinish"));
  EXPECT_EQ(in.recorder.Events(), (Events{"OnPlay", "OnStop", "OnFinish"}));
  EXPECT_EQ(in.PeakOf(512), 0.0f);
}

TEST(CoreSound, PlayOnAnActiveInstanceChangesNothing) {
  Instance in(441'000);
  in.PlayAndAttach();
  ASSERT_TRUE(in.recorder.WaitFor("OnPlay"));
  in.sound->Play();
  EXPECT_EQ(in.State(), kPlaying);
  in.sound->Pause();
  in.sound->Play();  // a paused instance is not resumed by Play
  EXPECT_EQ(in.State(), kPaused);
  EXPECT_TRUE(in.Paused());
  EXPECT_EQ(in.speaker->plays.load(), 1);
  EXPECT_EQ(in.recorder.Count("OnPlay"), 1);
  in.sound->Stop();
  ASSERT_TRUE(in.recorder.WaitFor("OnFinish"));
  EXPECT_EQ(in.recorder.Count("OnPlay"), 1);
}

TEST(CoreSound, PauseAndResumeActWhateverTheState) {
  Instance in(1000);
  in.sound->Pause();
  EXPECT_EQ(in.State(), kCreated);
  in.sound->Resume();
  // Resume sets playing without looking at active, so an instance that was never played can be
  // playing but not active.
  EXPECT_EQ(in.State(), (Flags{false, true, false}));
  EXPECT_EQ(in.recorder.Events(), (Events{"OnPause", "OnResume"}));
  // One lock for Pause and one for Resume, taken even though the chain has not reached the output.
  EXPECT_EQ(in.speaker->locks.load(), 2);
}

TEST(CoreSound, ResumeAfterStopKeepsTheReleasedSourceSilent) {
  Instance in(441'000);
  in.PlayAndAttach();
  in.sound->Stop();
  ASSERT_TRUE(in.recorder.WaitFor("OnFinish"));
  in.sound->Resume();
  // Resume still reports its callback after the end, but it must neither clear the closed state
  // nor unpause the chain, whose source has been released.
  EXPECT_EQ(in.recorder.Count("OnResume"), 1);
  EXPECT_EQ(in.State(), kEnded);
  EXPECT_TRUE(in.Paused());
  in.speaker->Pull(512);
  EXPECT_FALSE(in.source->readAfterClose.load());
}

TEST(CoreSound, CloseOfACreatedOrClosedInstanceCallsNothing) {
  Instance in(1000);
  in.sound->Close();
  EXPECT_EQ(in.State(), kEnded);
  EXPECT_EQ(in.source->closes.load(), 1);
  in.sound->Close();  // "Sound already closed": the source is not closed again
  EXPECT_EQ(in.source->closes.load(), 1);
  EXPECT_TRUE(in.recorder.Events().empty());
}

TEST(CoreSound, CloseOfAPlayingInstanceEndsItsThreadSafely) {
  // A looping source never drains, so the OnFinish awaited below can only follow from Close waking
  // the thread.
  Instance in(300, /*loop=*/true);
  in.PlayAndAttach();
  in.speaker->Pull(512);
  in.sound->Close();
  EXPECT_EQ(in.State(), kEnded);
  EXPECT_TRUE(in.Paused());
  // The playback thread is woken and ends; the chain leaves the mix unread.
  ASSERT_TRUE(in.recorder.WaitFor("OnFinish"));
  ASSERT_TRUE(Eventually([&] { return in.sound.use_count() == 1; }));
  for (int i = 0; i < 4; ++i) EXPECT_EQ(in.PeakOf(512), 0.0f);
  EXPECT_EQ(in.speaker->Len(), 0u);
  EXPECT_FALSE(in.source->readAfterClose.load());
  // Close ends playback without reporting a stop: the thread's OnFinish arrives, but OnStop is
  // left to Stop.
  EXPECT_EQ(in.recorder.Count("OnStop"), 0);
  // A later Stop still reports, and wakes nothing.
  in.sound->Stop();
  EXPECT_EQ(in.recorder.Count("OnStop"), 1);
  EXPECT_EQ(in.recorder.Count("OnFinish"), 1);
}

TEST(CoreSound, WorksWithoutCallbacks) {
  Instance in(1000, false, 1.0, /*withCallbacks=*/false);
  in.PlayAndAttach();
  // DrainToEnd would time out here, as it waits for an OnFinish that is never recorded; the closed
  // flag is the sign of the end instead.
  ASSERT_TRUE(Eventually([&] {
    in.speaker->Pull(512);
    return in.sound->IsClosed();
  }));
  in.sound->Stop();
  EXPECT_EQ(in.State(), kEnded);
}

TEST(CoreSound, VolumeOperationsKeepTheirOwnBounds) {
  enum class Op { Increase, Decrease, Set };
  struct Case {
    const char* name;
    double start;
    std::vector<std::pair<Op, double>> ops;
    double stored;
    double exponent;
    bool silent;
  };
  // For stored volumes from 0 up, the exponent is (volume - 1) * 8: 0.25 gives -6 and 1.5 gives 4.
  // The row ending at -0.5 expects -4, the same as 0.5. Increase limits only the top and Decrease
  // only the bottom, so 1.5 decreased by -0.5 is stored as 2.0. Silent is expected at exactly 0.
  const Case cases[] = {
      {"increase caps at 1", 0.8, {{Op::Increase, 0.5}}, 1.0, 0.0, false},
      {"decrease floors at 0", 0.3, {{Op::Decrease, 0.5}}, 0.0, -8.0, true},
      {"set is unbounded", 0.5, {{Op::Set, 1.5}}, 1.5, 4.0, false},
      {"increase has no lower bound", 0.5, {{Op::Set, -1.0}, {Op::Increase, 0.5}}, -0.5, -4.0, false},
      {"decrease has no upper bound", 1.0, {{Op::Set, 1.5}, {Op::Decrease, -0.5}}, 2.0, 8.0, false},
      {"half steps", 0.0, {{Op::Increase, 0.5}}, 0.5, -4.0, false},
      {"decrease to a quarter", 0.5, {{Op::Decrease, 0.25}}, 0.25, -6.0, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Instance in(1000, false, c.start);
    const int locksBefore = in.speaker->locks.load();
    for (const auto& [op, v] : c.ops) {
      switch (op) {
        case Op::Increase: in.sound->IncreaseVolume(v); break;
        case Op::Decrease: in.sound->DecreaseVolume(v); break;
        case Op::Set: in.sound->SetVolume(v); break;
      }
    }
    EXPECT_DOUBLE_EQ(in.sound->GetVolume(), c.stored);
    EXPECT_DOUBLE_EQ(in.chain->volume->Exponent, c.exponent);
    EXPECT_EQ(in.chain->volume->Silent, c.silent);
    // Counts from after construction, so the difference is what the operations took: one lock for
    // each.
    EXPECT_EQ(in.speaker->locks.load() - locksBefore, static_cast<int>(c.ops.size()));
  }
}

TEST(CoreSound, VolumeReachesTheOutput) {
  Instance in(441'000, false, 0.5);
  in.PlayAndAttach();
  // Volume 0.5 has exponent -4, and the gain is 2 to that power: 0.25 / 16 = 0.015625.
  EXPECT_FLOAT_EQ(in.PeakOf(256), kLevel / 16);
  in.sound->SetVolume(1.0);
  EXPECT_FLOAT_EQ(in.PeakOf(256), kLevel);
  in.sound->SetVolume(0.0);
  EXPECT_EQ(in.PeakOf(256), 0.0f);
  in.sound->Stop();
  ASSERT_TRUE(in.recorder.WaitFor("OnFinish"));
}

// The end marker and Stop may both try to fill the one slot; neither waits and the playback
// thread ends exactly once.
TEST(CoreSound, EndAndStopTogetherFinishOnce) {
  // Repeated because the outcome of the race differs from run to run. The 4 pulls of 256 ask for
  // 1024 frames, so the 600-frame source ends within the third pull, at about the time Stop runs.
  for (int round = 0; round < 50; ++round) {
    Instance in(600);
    in.PlayAndAttach();
    std::thread puller([&] {
      for (int i = 0; i < 4; ++i) in.speaker->Pull(256);
    });
    in.sound->Stop();
    // Joined before the assertions, since an ASSERT that returned with the thread still joinable
    // would end the process. The thread also uses the instance by reference, so it must finish
    // before the round destroys it.
    puller.join();
    ASSERT_TRUE(in.recorder.WaitFor("OnFinish"));
    ASSERT_TRUE(Eventually([&] { return in.sound.use_count() == 1; }));
    EXPECT_EQ(in.recorder.Count("OnFinish"), 1);
    EXPECT_EQ(in.recorder.Count("OnStop"), 1);
    EXPECT_FALSE(in.source->readAfterClose.load());
  }
}

TEST(CoreSoundRecords, PlayOnAnActiveInstanceOnlyLogs) {
  // Adjacent string literals with no comma between them join into one expected record, so the
  // first two lines of the list describe a single message.
  ExpectRecords(
      [] {
        Instance in(441'000);
        in.PlayAndAttach();
        ASSERT_TRUE(in.recorder.WaitFor("OnPlay"));
        in.sound->Play();
        in.sound->Pause();
        in.sound->Play();
        in.sound->Stop();
        ASSERT_TRUE(in.recorder.WaitFor("OnFinish"));
        // Lets the playback thread write its last records while they are still being captured.
        ASSERT_TRUE(Eventually([&] { return in.sound.use_count() == 1; }));
        // With the pointer empty, the destructor skips its own Stop, which would otherwise add a
        // second set of stop records.
        in.sound.reset();
      },
      {
          R"(msg="CoreSound initialized" soundID=sound-1 instanceID=instance-1 loop=false volume=1 )"
          R"(hasCallbacks=true hasStreamComponents=true createdAt=)",
          R"(msg="Play requested" soundID=sound-1 instanceID=instance-1 loop=false volume=1)",
          R"(level=INFO msg="Playing sound" soundID=sound-1 instanceID=instance-1 duration=10s)",
          R"(msg="Triggering OnPlay callback" soundID=sound-1 instanceID=instance-1)",
          R"(msg="Sound already active, skipping play" soundID=sound-1 instanceID=instance-1)",
          R"(msg="Pause requested")",
          R"(msg="Triggering OnPause callback")",
          R"(msg="Sound paused")",
          R"(msg="Sound already active, skipping play")",
          R"(msg="Stop requested" soundID=sound-1 instanceID=instance-1 wasActive=true)",
          R"(msg="Triggering OnStop callback")",
          R"(msg="Sound finished playback" soundID=sound-1 instanceID=instance-1)",
          R"(msg="Triggering OnFinish callback")",
          R"(msg="Finishing sound")",
          R"(msg="Sound finished" soundID=sound-1 instanceID=instance-1)",
      });
}

TEST(CoreSoundRecords, CloseVolumeAndToggle) {
  ExpectRecords(
      [] {
        Instance in(1000, false, 0.8);
        // The volumes build on one another: 0.8 + 0.5 is capped at 1, then 1 - 0.25 = 0.75, then
        // Set replaces it with 1.5. The records show the old and new value of each step.
        in.sound->IncreaseVolume(0.5);
        in.sound->DecreaseVolume(0.25);
        in.sound->SetVolume(1.5);
        // The sound was never played, so isPlaying is false and the toggle takes the Resume path.
        in.sound->Toogle();
        in.sound->Close();
        in.sound->Close();
      },
      {
          R"(msg="Volume increased" soundID=sound-1 instanceID=instance-1 oldVolume=0.8 newVolume=1 )"
          R"(increasePercent=0.5)",
          R"(msg="Volume decreased" soundID=sound-1 instanceID=instance-1 oldVolume=1 newVolume=0.75 )"
          R"(decreasePercent=0.25)",
          R"(msg="Volume set" soundID=sound-1 instanceID=instance-1 oldVolume=0.75 newVolume=1.5)",
          R"(msg="Toggle requested" soundID=sound-1 instanceID=instance-1 isPlaying=false)",
          R"(msg="Resume requested")",
          R"(msg="Triggering OnResume callback")",
          R"(msg="Sound resumed")",
          R"(msg="Closing sound" soundID=sound-1 instanceID=instance-1)",
          R"(msg="Sound closed" soundID=sound-1 instanceID=instance-1)",
          R"(msg="Sound already closed" soundID=sound-1 instanceID=instance-1)",
      });
}

}  // namespace
}  // namespace quenlark::audio
