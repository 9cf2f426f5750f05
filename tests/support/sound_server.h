#pragma once

// A private PulseAudio server for tests: started in a fresh folder (its own runtime, state and
// home, so it works as root and never meets the user's server), with one null sink whose
// monitor can be recorded to a file. Programs reach it through PULSE_SERVER=Address().
//
//   auto server = SoundServer::Start(44100);
//   if (!server) GTEST_SKIP() << server.error().message();
//   ::setenv("PULSE_SERVER", (*server)->Address().c_str(), 1);
//   ASSERT_TRUE((*server)->StartRecording(dir.File("monitor.raw")));
//   ... play ...
//   ASSERT_TRUE((*server)->StopRecording());
//
// To time when a sound reaches the sink, listen instead of recording:
//   ASSERT_TRUE((*server)->StartListening());
//   (*server)->ArmListener();  const auto t0 = steady_clock::now();  ... play ...
//   auto heard = (*server)->WaitHeard(1s);  // *heard - t0: tap to sound at the sink

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/error.h"
#include "support/audio_fixtures.h"

namespace quenlark::test_support {

class SoundServer {
 public:
  // Starts pulseaudio with a float stereo null sink at sampleRate and waits until it answers;
  // the error carries the reason and the end of the server's log.
  static Result<std::unique_ptr<SoundServer>> Start(int sampleRate);
  // Stops the recorder and the server.
  ~SoundServer();
  SoundServer(const SoundServer&) = delete;
  SoundServer& operator=(const SoundServer&) = delete;

  // "unix:<socket>", for PULSE_SERVER.
  const std::string& Address() const { return address_; }
  static constexpr const char* kSink = "quenlark_test";

  // Records the sink's monitor (interleaved float32 stereo at the sink's rate) into path, and
  // returns once the recording stream is connected and data arrives.
  Status StartRecording(const std::string& path);
  Status StopRecording();
  // Whether a playback stream is connected to the sink.
  bool HasPlayback() const;
  // How much audio the server holds for the playback streams just now (their largest buffer
  // latency), in microseconds; -1 when it cannot tell.
  int64_t PlaybackBufferedMicros() const;
  // The last lines the server logged.
  std::string LogTail() const;

  // Reads the sink's monitor as it comes, in blocks of a few milliseconds, so that the moment a
  // sound reaches the sink can be timed; returns once data arrives. Not beside StartRecording.
  Status StartListening();
  // Forgets what was heard: WaitHeard times the first sound that arrives after this call.
  void ArmListener();
  // When the block holding the first sample louder than 0.01 after ArmListener arrived from the
  // server (a few milliseconds after the sink took it), or nullopt when none arrived within bound.
  std::optional<std::chrono::steady_clock::time_point> WaitHeard(std::chrono::milliseconds bound);

 private:
  struct Listener;
  SoundServer();
  std::vector<std::string> Environment() const;
  Result<std::string> Pactl(const std::vector<std::string>& args) const;

  TempDir dir_;
  std::string address_;
  int rate_ = 0;
  pid_t server_ = -1;
  pid_t recorder_ = -1;
  std::unique_ptr<Listener> listener_;
};

}  // namespace quenlark::test_support
