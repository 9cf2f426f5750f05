/*
 * Test doubles for the sound board tests: gmock versions of the audio engine, a single sound and
 * the playback controller, plus an application helper and the event loop helpers under one
 * namespace. A typical test lets the mocked engine return a MockSound, keeps the callbacks that
 * the controller registers with it, and fires them itself in the engine's place. The mocks play
 * nothing and start no threads.
 */
#pragma once

#include <gmock/gmock.h>

#include <QCoreApplication>
#include <QTest>
#include <chrono>
#include <string>
#include <utility>
#include <vector>

#include "audio/core_audio_system.h"
#include "audio/core_sound.h"
#include "support/qt_events.h"
#include "ui/sound_board/playback_controller.h"
#include "ui/toolkit/application.h"

namespace quenlark::ui::sound_board::board_testing {

class MockEngine : public audio::CoreAudioSystemInterface {
 public:
  MOCK_METHOD(int, CountInstancesBySoundID, (const std::string&), (override));
  MOCK_METHOD(void, Exit, (), (override));
  MOCK_METHOD(std::vector<audio::CoreSoundPtr>, GetAllInstancesBySoundID, (const std::string&), (override));
  MOCK_METHOD(void, Initialize, (int), (override));
  MOCK_METHOD(bool, Initialized, (), (const, override));
  MOCK_METHOD(bool, IsCached, (const std::string&), (override));
  MOCK_METHOD(bool, IsSoundRegistered, (const std::string&), (override));
  // The return type stands in its own parentheses because the comma inside pair would otherwise
  // split the macro's arguments.
  MOCK_METHOD((std::pair<bool, audio::CoreSoundPtr>), IsSoundRegisteredWithSoundID, (const std::string&), (override));
  MOCK_METHOD(Status, PreloadSound, (const std::string&, const std::string&, int64_t), (override));
  MOCK_METHOD(Result<audio::CoreSoundPtr>, RegisterNewSound,
              (audio::CoreAudioSystemSoundProperties, const audio::CoreSoundCallbacksPtr&), (override));
  MOCK_METHOD(void, StopAllInstancesBySoundID, (const std::string&), (override));
};

class MockSound : public audio::CoreSoundInterface {
 public:
  // Several sounds may share a sound ID; the instance ID tells them apart.
  MockSound(std::string soundID, std::string instanceID)
      : soundID_(std::move(soundID)), instanceID_(std::move(instanceID)) {}
  MOCK_METHOD(void, Close, (), (override));
  MOCK_METHOD(void, DecreaseVolume, (double), (override));
  MOCK_METHOD(std::chrono::steady_clock::time_point, GetCreatedAt, (), (const, override));
  MOCK_METHOD(int64_t, GetCurrentPosition, (), (const, override));
  MOCK_METHOD(std::chrono::nanoseconds, GetCurrentTime, (), (const, override));
  // A plain override, not a mock: gmock has no built-in default for a returned reference, and the
  // string must live as long as the sound.
  const std::string& GetInstanceID() const override { return instanceID_; }
  MOCK_METHOD(bool, GetLoop, (), (const, override));
  const std::string& GetSoundID() const override { return soundID_; }
  MOCK_METHOD(std::chrono::nanoseconds, GetTotalDuration, (), (const, override));
  MOCK_METHOD(int64_t, GetTotalSamples, (), (const, override));
  MOCK_METHOD(double, GetVolume, (), (const, override));
  MOCK_METHOD(void, IncreaseVolume, (double), (override));
  MOCK_METHOD(bool, IsActive, (), (const, override));
  MOCK_METHOD(bool, IsClosed, (), (const, override));
  MOCK_METHOD(bool, IsPlaying, (), (const, override));
  MOCK_METHOD(void, Pause, (), (override));
  MOCK_METHOD(void, Play, (), (override));
  MOCK_METHOD(void, Resume, (), (override));
  MOCK_METHOD(void, SetVolume, (double), (override));
  MOCK_METHOD(void, Stop, (), (override));

 private:
  std::string soundID_;
  std::string instanceID_;
};

class MockController : public PlaybackController {
 public:
  // The volume is passed beside the SoundInfo, which has a volume of its own, so an expectation
  // can tell the two apart.
  MOCK_METHOD(void, PlayOrPause, (const std::string&, double, collection::SoundInfo), (override));
  MOCK_METHOD(void, SetVolume, (const std::string&, double), (override));
  MOCK_METHOD(void, SetVolumeAll, (const std::string&, double), (override));
  MOCK_METHOD(void, Stop, (const std::string&), (override));
  MOCK_METHOD(void, StopAll, (const std::string&), (override));
};

// Inline, so that more than one test source can include this header. NewApplication is called anew
// on each use; the caller keeps the returned pointer for as long as it needs the application.
inline std::shared_ptr<toolkit::Application> App() { return toolkit::NewApplication("com.quenlark.soundboard.test"); }

using test_support::ProcessUntil;

using test_support::Drain;

}  // namespace quenlark::ui::sound_board::board_testing
