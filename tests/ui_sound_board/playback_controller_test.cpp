/*
 * Drives the playback controller from both ends: through its tap, stop and volume calls, and
 * through the callbacks it registers with the engine for each instance. Most tests mock the
 * engine, catch those callbacks in RegisterNewSound and fire them with a mock sound, while
 * Recorder keeps what arrives on the board's side. A single-shot tap first asks the engine for an
 * existing instance and then plays, pauses or resumes; a multi-shot tap registers a new instance
 * without asking. The last test runs the real engine on a fake speaker, where events can come from
 * other threads.
 */
#include "ui/sound_board/playback_controller.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <mutex>

#include "audio/audio_decoder.h"
#include "audio/cache.h"
#include "audio/fake_speaker.h"
#include "audio/file_system.h"
#include "support/audio_fixtures.h"
#include "ui_sound_board/mocks.h"

namespace quenlark::ui::sound_board {
namespace {

using board_testing::MockEngine;
using board_testing::MockSound;
using ::testing::_;
using ::testing::DoAll;
using ::testing::InSequence;
using ::testing::NiceMock;
using ::testing::Return;
using ::testing::SaveArg;

// What the board would hear, in order.
struct Recorder {
  // Guards both lists, since playback threads may report while the test runs. Tests that fire the
  // callbacks themselves stay on one thread and read the lists without it.
  std::mutex mu;
  std::vector<std::string> events;
  std::vector<std::pair<std::string, float>> progress;

  // These callbacks hold only a raw pointer to the recorder, so it must outlive them.
  std::shared_ptr<PlaybackCallbacks> Callbacks() { return CallbacksHolding(nullptr); }

  // keep: held by the callbacks, for playback threads that may end after the test.
  std::shared_ptr<PlaybackCallbacks> CallbacksHolding(std::shared_ptr<Recorder> keep) {
    auto c = std::make_shared<PlaybackCallbacks>();
    // Builds one handler per event name, which records entries such as "started s1". Each handler
    // has its own copy of keep, so the recorder lives as long as the last handler. The recorder
    // does not store the callbacks, so no ownership cycle arises. Capturing what as a pointer is
    // enough, as the names are string literals.
    auto add = [this, keep](const char* what) {
      return [this, keep, what](const std::string& id) {
        std::lock_guard l(mu);
        events.push_back(std::string(what) + " " + id);
      };
    };
    c->OnStarted = add("started");
    c->OnFinished = add("finished");
    c->OnPaused = add("paused");
    c->OnResumed = add("resumed");
    c->OnProgress = [this, keep](const std::string& id, float p) {
      std::lock_guard l(mu);
      progress.emplace_back(id, p);
    };
    return c;
  }
};

// Derives the label and path from the id and fixes the rest, so a test can follow each value into
// the properties that the engine receives.
collection::SoundInfo Info(const std::string& id, bool multiShoot = false) {
  collection::SoundInfo s;
  s.ID = id;
  s.Label = "Label " + id;
  s.ResolvedPath = "/sounds/" + id + ".mp3";
  s.FileSize = 123'456;
  s.Loop = true;
  s.MultiShoot = multiShoot;
  s.Volume = 0.3;  // the stored volume; the slider's value is what plays
  return s;
}

class PlaybackControllerTest : public ::testing::Test {
 protected:
  // A nice mock accepts calls without an expectation and returns defaults. For
  // IsSoundRegisteredWithSoundID that is false with a null sound, so a tap in a test that sets
  // nothing up goes on to register a new instance.
  std::shared_ptr<NiceMock<MockEngine>> engine = std::make_shared<NiceMock<MockEngine>>();
  Recorder rec;
  // Declared last because it is built from the two members above. It is also destroyed first,
  // before the recorder that its callbacks point to.
  std::shared_ptr<PlaybackController> controller = NewPlaybackController(engine, rec.Callbacks());
};

// Five calls take one single-shot sound through its whole cycle. The controller has to decide from
// what the engine and IsPlaying answer at that moment: after the stop the engine knows no
// instance, so the last tap registers a second sound and does not resume the first.
TEST_F(PlaybackControllerTest, TapPlaysPausesResumesSecondaryTapStopsAndTapRestarts) {
  auto first = std::make_shared<NiceMock<MockSound>>("s1", "i1");
  auto second = std::make_shared<NiceMock<MockSound>>("s1", "i2");
  audio::CoreAudioSystemSoundProperties props;
  audio::CoreSoundCallbacksPtr callbacks;
  {
    // Expectations made while this object lives must be met in the order written, so playing
    // before registering, for example, fails the test.
    InSequence seq;
    // tap: nothing registered -> a new instance at the slider's volume, played
    EXPECT_CALL(*engine, IsSoundRegisteredWithSoundID("s1")).WillOnce(Return(std::pair<bool, audio::CoreSoundPtr>{}));
    EXPECT_CALL(*engine, RegisterNewSound(_, _))
        .WillOnce(DoAll(SaveArg<0>(&props), SaveArg<1>(&callbacks), Return(audio::CoreSoundPtr(first))));
    EXPECT_CALL(*first, Play());
    // tap: playing -> paused
    EXPECT_CALL(*engine, IsSoundRegisteredWithSoundID("s1"))
        .WillOnce(Return(std::pair{true, audio::CoreSoundPtr(first)}));
    EXPECT_CALL(*first, IsPlaying()).WillOnce(Return(true));
    EXPECT_CALL(*first, Pause());
    // tap: registered, not playing -> resumed
    EXPECT_CALL(*engine, IsSoundRegisteredWithSoundID("s1"))
        .WillOnce(Return(std::pair{true, audio::CoreSoundPtr(first)}));
    EXPECT_CALL(*first, IsPlaying()).WillOnce(Return(false));
    EXPECT_CALL(*first, Resume());
    // secondary tap -> stopped
    EXPECT_CALL(*engine, IsSoundRegisteredWithSoundID("s1"))
        .WillOnce(Return(std::pair{true, audio::CoreSoundPtr(first)}));
    EXPECT_CALL(*first, Stop());
    // tap after the engine removed it -> a fresh instance from the start
    EXPECT_CALL(*engine, IsSoundRegisteredWithSoundID("s1")).WillOnce(Return(std::pair<bool, audio::CoreSoundPtr>{}));
    EXPECT_CALL(*engine, RegisterNewSound(_, _)).WillOnce(Return(audio::CoreSoundPtr(second)));
    EXPECT_CALL(*second, Play());
  }

  controller->PlayOrPause("s1", 0.75, Info("s1"));
  controller->PlayOrPause("s1", 0.75, Info("s1"));
  controller->PlayOrPause("s1", 0.75, Info("s1"));
  controller->Stop("s1");
  controller->PlayOrPause("s1", 0.5, Info("s1"));

  EXPECT_EQ(props.SoundID, "s1");
  EXPECT_EQ(props.FilePath, "/sounds/s1.mp3");
  EXPECT_EQ(props.FileSize, 123'456);
  EXPECT_TRUE(props.Loop);
  // The 0.75 of the tap, not the 0.3 that Info stores.
  EXPECT_DOUBLE_EQ(props.Volume, 0.75);
  EXPECT_FALSE(props.MultiShoot);
  // The limit is passed for a single-shot sound too.
  EXPECT_EQ(props.MaxInstances, 10);
  ASSERT_TRUE(callbacks);
}

TEST_F(PlaybackControllerTest, InstanceEventsReachTheBoardUnderTheSoundID) {
  auto sound = std::make_shared<NiceMock<MockSound>>("s1", "i1");
  audio::CoreSoundCallbacksPtr callbacks;
  EXPECT_CALL(*engine, RegisterNewSound(_, _))
      .WillOnce(DoAll(SaveArg<1>(&callbacks), Return(audio::CoreSoundPtr(sound))));
  // The controller creates the instance's callbacks during a tap, so one has to come before any
  // event can be fired.
  controller->PlayOrPause("s1", 1.0, Info("s1"));
  ASSERT_TRUE(callbacks);
  callbacks->OnPlay(*sound);
  callbacks->OnPause(*sound);
  callbacks->OnResume(*sound);
  callbacks->OnStop(*sound);    // a stop reports finished at once ...
  callbacks->OnFinish(*sound);  // ... and again when the playback thread ends
  // The instance ID "i1" does not appear; the board knows only sound IDs. Both ends are passed on,
  // so the board's finished handler must cope with a second call for the same instance.
  EXPECT_THAT(rec.events,
              ::testing::ElementsAre("started s1", "paused s1", "resumed s1", "finished s1", "finished s1"));
}

TEST_F(PlaybackControllerTest, ProgressIsPositionOverTotalInSinglePrecision) {
  auto sound = std::make_shared<NiceMock<MockSound>>("s1", "i1");
  audio::CoreSoundCallbacksPtr callbacks;
  EXPECT_CALL(*engine, RegisterNewSound(_, _))
      .WillOnce(DoAll(SaveArg<1>(&callbacks), Return(audio::CoreSoundPtr(sound))));
  controller->PlayOrPause("s1", 1.0, Info("s1"));
  ASSERT_TRUE(callbacks);

  struct Case {
    bool playing;
    int64_t position, total;
    // Empty when no report is expected, which differs from a report of 0.
    std::optional<float> reported;
  };
  // In the first row neither number fits a float: 16777217 becomes 16777216 and 33554435 becomes
  // 33554436, so the quotient is about 0.49999994. Dividing as doubles and rounding afterwards
  // would give 0.5. A total of zero or below reports 0 and avoids a division by zero.
  const Case cases[] = {
      {true, 16'777'217, 33'554'435, 16'777'217.0f / 33'554'435.0f},  // not the double quotient
      {true, 100, 0, 0.0f},                                           // empty sound
      {true, 100, -5, 0.0f},
      {true, 150, 100, 1.5f},          // not clamped here
      {false, 50, 100, std::nullopt},  // not playing: nothing
  };
  for (const auto& c : cases) {
    // Each row starts from an empty list, so the size check below counts only its own report.
    rec.progress.clear();
    // A later ON_CALL takes precedence over an earlier one, so the same sound can serve all the
    // rows.
    ON_CALL(*sound, IsPlaying()).WillByDefault(Return(c.playing));
    ON_CALL(*sound, GetCurrentPosition()).WillByDefault(Return(c.position));
    ON_CALL(*sound, GetTotalSamples()).WillByDefault(Return(c.total));
    callbacks->OnProgress(*sound);
    if (!c.reported) {
      EXPECT_TRUE(rec.progress.empty()) << c.position << "/" << c.total;
      continue;
    }
    ASSERT_EQ(rec.progress.size(), 1u) << c.position << "/" << c.total;
    EXPECT_EQ(rec.progress[0].first, "s1");
    // Exact equality is intended: a tolerance would hide the difference that the first row is
    // there to show.
    EXPECT_EQ(rec.progress[0].second, *c.reported) << c.position << "/" << c.total;
  }
}

// Each tap makes its own instance with its own callbacks. Any of them can report progress, but a
// button has only one bar, so the controller has to drop the reports of all but the newest.
TEST_F(PlaybackControllerTest, ElevenQuickMultiShotTapsRegisterElevenAndOnlyTheLatestMovesProgress) {
  std::vector<std::shared_ptr<NiceMock<MockSound>>> sounds;
  std::vector<audio::CoreSoundCallbacksPtr> callbacks;
  // A multi-shot tap must not look for an existing instance, as it would then pause or resume that
  // one.
  EXPECT_CALL(*engine, IsSoundRegisteredWithSoundID(_)).Times(0);
  EXPECT_CALL(*engine, RegisterNewSound(_, _))
      .Times(11)
      .WillRepeatedly([&](audio::CoreAudioSystemSoundProperties p, const audio::CoreSoundCallbacksPtr& cb) {
        EXPECT_TRUE(p.MultiShoot);
        EXPECT_EQ(p.MaxInstances, 10);
        auto s = std::make_shared<NiceMock<MockSound>>(p.SoundID, "inst" + std::to_string(sounds.size()));
        ON_CALL(*s, IsPlaying()).WillByDefault(Return(true));
        ON_CALL(*s, GetCurrentPosition()).WillByDefault(Return(25));
        ON_CALL(*s, GetTotalSamples()).WillByDefault(Return(100));
        // Set before the sound is returned, because gmock wants expectations in place before the
        // call they describe.
        EXPECT_CALL(*s, Play()).Times(1);
        sounds.push_back(s);
        callbacks.push_back(cb);
        return Result<audio::CoreSoundPtr>(s);
      });
  for (int i = 0; i < 11; ++i) controller->PlayOrPause("m", 1.0, Info("m", true));
  ASSERT_EQ(callbacks.size(), 11u);

  // All ten are playing and have a valid position, so being older is the only reason for their
  // reports to be dropped.
  for (size_t i = 0; i < 10; ++i) callbacks[i]->OnProgress(*sounds[i]);
  EXPECT_TRUE(rec.progress.empty());
  callbacks[10]->OnProgress(*sounds[10]);
  ASSERT_EQ(rec.progress.size(), 1u);
  // 25 of 100 samples, filed under the sound ID and not under "inst10".
  EXPECT_EQ(rec.progress[0], (std::pair<std::string, float>{"m", 0.25f}));

  // The end of any instance marks the button stopped.
  callbacks[3]->OnFinish(*sounds[3]);
  // Unlike progress, the finish is not limited to the newest instance: number 3 was an older one.
  EXPECT_THAT(rec.events, ::testing::ElementsAre("finished m"));
}

TEST_F(PlaybackControllerTest, FailedRegistrationOnlyLogsAndKeepsTheLatestInstance) {
  auto latest = std::make_shared<NiceMock<MockSound>>("m", "good");
  ON_CALL(*latest, IsPlaying()).WillByDefault(Return(true));
  ON_CALL(*latest, GetCurrentPosition()).WillByDefault(Return(1));
  ON_CALL(*latest, GetTotalSamples()).WillByDefault(Return(2));
  audio::CoreSoundCallbacksPtr callbacks;
  // The three taps use up these answers in order: a sound, then two errors. A fourth registration
  // would fail the test.
  EXPECT_CALL(*engine, RegisterNewSound(_, _))
      .WillOnce(DoAll(SaveArg<1>(&callbacks), Return(audio::CoreSoundPtr(latest))))
      .WillOnce(Return(std::unexpected(Error("failed to decode: broken file"))))
      .WillOnce(Return(std::unexpected(Error("open /x.mp3: No such file or directory"))));
  controller->PlayOrPause("m", 1.0, Info("m", true));

  ::testing::internal::CaptureStdout();
  // The first of these fails for a sound that already has an instance, the second for one that has
  // none.
  controller->PlayOrPause("m", 1.0, Info("m", true));
  controller->PlayOrPause("o", 1.0, Info("o"));
  // Ends the capture before the checks, so their own output is not swallowed. The errors are
  // expected on standard output and nowhere else.
  const std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_THAT(out, ::testing::HasSubstr("failed to decode: broken file"));
  EXPECT_THAT(out, ::testing::HasSubstr("open /x.mp3: No such file or directory"));
  // No start is reported for a failed tap, so the board is not told of a sound that is not
  // playing.
  EXPECT_TRUE(rec.events.empty());

  // The failed tap did not replace the latest instance.
  callbacks->OnProgress(*latest);
  // Had the failed tap cleared or replaced the newest instance, this report would be dropped and
  // the list would be empty. The value is 1 of 2 samples.
  ASSERT_EQ(rec.progress.size(), 1u);
  EXPECT_EQ(rec.progress[0].second, 0.5f);
}

// The board's target for a sound is asked for once per instance, when it is made; the
// reports go there, not through OnProgress, and the latest-instance rule still holds.
TEST(PlaybackControllerProgressTarget, AskedOncePerInstanceAndReceivesItsReports) {
  auto engine = std::make_shared<NiceMock<MockEngine>>();
  Recorder rec;
  auto callbacks = rec.Callbacks();
  std::vector<std::string> asked;
  std::vector<std::pair<std::string, float>> reached;
  // Returns the function that receives the reports of one instance. An empty function is a valid
  // answer and sends the reports to OnProgress.
  callbacks->ProgressTarget = [&](const std::string& id) -> std::function<void(float)> {
    asked.push_back(id);
    if (id == "plain") return {};  // no target: OnProgress as before
    // Copies the id, because the function is called long after this call has returned; reached is
    // a local of the test and outlives the reports.
    return [&reached, id](float p) { reached.emplace_back(id, p); };
  };
  auto controller = NewPlaybackController(engine, callbacks);
  std::vector<std::shared_ptr<NiceMock<MockSound>>> sounds;
  std::vector<audio::CoreSoundCallbacksPtr> instanceCallbacks;
  ON_CALL(*engine, RegisterNewSound(_, _))
      .WillByDefault([&](audio::CoreAudioSystemSoundProperties p, const audio::CoreSoundCallbacksPtr& cb) {
        auto s = std::make_shared<NiceMock<MockSound>>(p.SoundID, "inst" + std::to_string(sounds.size()));
        ON_CALL(*s, IsPlaying()).WillByDefault(Return(true));
        ON_CALL(*s, GetCurrentPosition()).WillByDefault(Return(1));
        ON_CALL(*s, GetTotalSamples()).WillByDefault(Return(4));
        sounds.push_back(s);
        instanceCallbacks.push_back(cb);
        return Result<audio::CoreSoundPtr>(s);
      });
  controller->PlayOrPause("m", 1.0, Info("m", true));
  controller->PlayOrPause("m", 1.0, Info("m", true));
  // Single-shot, but the nice mock knows no registered instance, so this tap registers a third
  // sound.
  controller->PlayOrPause("plain", 1.0, Info("plain"));
  ASSERT_EQ(sounds.size(), 3u);
  EXPECT_THAT(asked, ::testing::ElementsAre("m", "m", "plain"));

  // Nine reports go in. The three from the first instance are dropped, the three from the second
  // reach the target, and the three from "plain" reach OnProgress.
  for (int round = 0; round < 3; ++round) {
    for (size_t i = 0; i < sounds.size(); ++i) instanceCallbacks[i]->OnProgress(*sounds[i]);
  }
  EXPECT_THAT(asked, ::testing::SizeIs(3));  // not asked again per report
  // The older multi-shot instance is not the latest: only the newer one reports.
  EXPECT_THAT(reached, ::testing::ElementsAre(std::pair<std::string, float>{"m", 0.25f},
                                              std::pair<std::string, float>{"m", 0.25f},
                                              std::pair<std::string, float>{"m", 0.25f}));
  EXPECT_THAT(rec.progress, ::testing::SizeIs(3));
  // None of the reports for "m" may arrive here as well, or the board would handle them twice.
  for (const auto& [id, p] : rec.progress) EXPECT_EQ(id, "plain");
}

// Each of the two calls asks the engine once and stops there when nothing is registered. Neither
// may create an instance: only a tap does that.
TEST_F(PlaybackControllerTest, SecondaryTapAndSliderWithoutAnInstanceDoNothing) {
  EXPECT_CALL(*engine, IsSoundRegisteredWithSoundID("s"))
      .Times(2)
      .WillRepeatedly(Return(std::pair<bool, audio::CoreSoundPtr>{}));
  EXPECT_CALL(*engine, RegisterNewSound(_, _)).Times(0);
  controller->Stop("s");
  controller->SetVolume("s", 0.4);
}

TEST_F(PlaybackControllerTest, VolumeReachesThePausedInstanceOrEveryInstance) {
  auto paused = std::make_shared<NiceMock<MockSound>>("s", "p");
  EXPECT_CALL(*engine, IsSoundRegisteredWithSoundID("s"))
      .WillOnce(Return(std::pair{true, audio::CoreSoundPtr(paused)}));
  // The volume is set without regard to whether the sound plays, so a change made during a pause
  // is heard after the resume.
  EXPECT_CALL(*paused, SetVolume(0.4));
  controller->SetVolume("s", 0.4);

  auto a = std::make_shared<NiceMock<MockSound>>("m", "a");
  auto b = std::make_shared<NiceMock<MockSound>>("m", "b");
  // The form for all instances fetches the whole list and sets each one, where SetVolume takes the
  // single registered instance.
  EXPECT_CALL(*engine, GetAllInstancesBySoundID("m")).WillOnce(Return(std::vector<audio::CoreSoundPtr>{a, b}));
  EXPECT_CALL(*a, SetVolume(0.9));
  EXPECT_CALL(*b, SetVolume(0.9));
  controller->SetVolumeAll("m", 0.9);

  // Stopping them all is handed to the engine in one call; the controller does not walk the list
  // itself.
  EXPECT_CALL(*engine, StopAllInstancesBySoundID("m"));
  controller->StopAll("m");
}

TEST(PlaybackControllerNoCallbacks, InstanceEventsWithoutCallbacksAreHarmless) {
  auto engine = std::make_shared<NiceMock<MockEngine>>();
  auto sound = std::make_shared<NiceMock<MockSound>>("s", "i");
  // Lets the progress event get past the playing check. Otherwise it would end there and show
  // nothing about the missing callbacks.
  ON_CALL(*sound, IsPlaying()).WillByDefault(Return(true));
  audio::CoreSoundCallbacksPtr callbacks;
  EXPECT_CALL(*engine, RegisterNewSound(_, _))
      .WillOnce(DoAll(SaveArg<1>(&callbacks), Return(audio::CoreSoundPtr(sound))));
  // Null is allowed here. The instance callbacks must still be registered with the engine, and
  // each has to check for the missing receiver before it reports.
  auto controller = NewPlaybackController(engine, nullptr);
  controller->PlayOrPause("s", 1, Info("s"));
  ASSERT_TRUE(callbacks);
  callbacks->OnPlay(*sound);
  callbacks->OnProgress(*sound);
  callbacks->OnStop(*sound);
}

// With the real engine: eleven quick taps keep ten instances, the oldest stopped on the way.
TEST(PlaybackControllerWithEngine, ElevenQuickMultiShotTapsKeepTenInstances) {
  const std::string& mp3 = test_support::SharedMp3({});
  ASSERT_FALSE(mp3.empty());
  auto speaker = std::make_shared<audio::testing::FakeSpeaker>(44100);
  auto engine = audio::NewCoreAudioSystem(speaker, audio::NewDefaultCache(), audio::NewDefaultFileSystem(),
                                          audio::NewDefaultAudioDecoder());
  engine->Initialize(44100);
  // Shared and held by its own callbacks, because a playback thread may still report after this
  // function has returned.
  auto rec = std::make_shared<Recorder>();
  auto controller = NewPlaybackController(engine, rec->CallbacksHolding(rec));
  auto info = Info("m", true);
  // Info's path is made up, while the real engine needs a file that it can open and decode.
  info.ResolvedPath = mp3;
  info.FileSize = 16'000;
  info.Loop = false;
  for (int i = 0; i < 11; ++i) {
    controller->PlayOrPause("m", 1.0, info);
    // Checked after every tap, so a count that passed the limit and was trimmed later would show.
    // The eleventh tap is the one that forces an instance out.
    EXPECT_LE(engine->CountInstancesBySoundID("m"), 10);
  }
  EXPECT_EQ(engine->CountInstancesBySoundID("m"), 10);
  {
    // Needed because other threads may append during the read. The block ends before StopAll,
    // whose stop events take the same mutex; still holding it there could deadlock.
    std::lock_guard l(rec->mu);
    EXPECT_THAT(rec->events, ::testing::Contains("finished m"));  // the oldest, stopped by the engine
  }
  controller->StopAll("m");
  // StopAll must have removed the instances by the time it returns, as nothing waits in between.
  EXPECT_EQ(engine->CountInstancesBySoundID("m"), 0);
  engine->Exit();
}

}  // namespace
}  // namespace quenlark::ui::sound_board
