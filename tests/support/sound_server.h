#pragma once

// A private sound server for tests: PulseAudio, or PipeWire as desktops run it (dbus, pipewire,
// wireplumber and pipewire-pulse), started in a fresh folder (its own runtime, state, home and
// session bus, so it works as root and never meets the user's session), with one null sink whose
// monitor can be recorded to a file. PulseAudio clients reach either through
// PULSE_SERVER=Address(); ClientEnvironment() also points PipeWire's own clients at it.
//
//   auto server = SoundServer::Start(44100);  // or Start(48000, SoundServer::Kind::PipeWire)
//   if (!server) GTEST_SKIP() << server.error().message();
//   auto env = (*server)->UseAsClient();  // this process's clients reach it until env goes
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
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "core/error.h"
#include "support/audio_fixtures.h"
#include "support/disk_output.h"
#include "support/scoped_env.h"

namespace quenlark::test_support {

// Empty when heard, what a sink recorded of the program, has no gaps that plain, what a plain
// client playing beside it met (SoundServer::StartPlainClient), does not account for: none
// longer than twice its longest or 60 ms, and at most twice its silence and 50 ms more (100 ms at
// least) in all; else the reason. A server that misses a cycle now and then on a busy machine
// gaps every client, and a machine that stalls stalls both; which of two clients a given cycle
// misses is chance. A program whose output stalls or is taken for lost is silent for hundreds of
// milliseconds at a time.
std::string GapsBeyondAPlainClient(const Gaps& heard, const Gaps& plain);

class SoundServer {
 public:
  enum class Kind { PulseAudio, PipeWire };
  // Starts the server with a float stereo null sink at sampleRate, made the default sink, and
  // waits until it answers; the error carries the reason and the end of the server's log.
  // PipeWire's graph runs at sampleRate too (its own default is 48 kHz).
  static Result<std::unique_ptr<SoundServer>> Start(int sampleRate, Kind kind = Kind::PulseAudio);
  // Stops the recorder and every process of the server.
  ~SoundServer();
  SoundServer(const SoundServer&) = delete;
  SoundServer& operator=(const SoundServer&) = delete;

  // "unix:<socket>", for PULSE_SERVER.
  const std::string& Address() const { return address_; }
  static constexpr const char* kSink = "quenlark_test";
  Kind kind() const { return kind_; }
  // The frames a block of the program's output (and of the plain client beside it) asks of this
  // server at 44.1 kHz: 1,024 through PulseAudio, 2,048 where PipeWire serves (either driver).
  int ProgramBlock() const { return kind_ == Kind::PipeWire ? 2048 : 1024; }
  // "pulseaudio" or "pipewire".
  const char* KindName() const;
  // The sink's rate: the rate of what StartRecording writes.
  int Rate() const { return rate_; }
  // The variables a client process needs to reach this server by SDL's pulseaudio or pipewire
  // driver, pw-play or paplay (name, value); a value of nullopt means unset.
  std::vector<std::pair<std::string, std::optional<std::string>>> ClientEnvironment() const;
  // ClientEnvironment() set in this process until the result goes.
  std::vector<std::unique_ptr<ScopedEnv>> UseAsClient() const;

  // PipeWire only: kills pipewire-pulse (SIGKILL, as when it crashes), starts it again and
  // returns once it answers with the sink as default. Playback streams through it are lost, and
  // so are the recorder and listener (start them again).
  Status RestartPulse();
  // Stops every process of the server and starts them again, as a desktop's
  // `systemctl --user restart pipewire` does; returns once it answers. The recorder and
  // listener are stopped first (start them again).
  Status RestartAll();

  // Stops the server's processes for the length of time (SIGSTOP, then SIGCONT), from a thread
  // of its own so that the caller goes on meanwhile; returns once they are stopped. As a
  // server that takes its time to serve a stream just made, or one starved on a busy machine.
  // The recorder and listener stall with it.
  Status Freeze(std::chrono::milliseconds length);

  // Records the sink's monitor (interleaved float32 stereo at the sink's rate) into path, and
  // returns once the recording stream is connected and data arrives.
  Status StartRecording(const std::string& path);
  Status StopRecording();
  // Whether a playback stream is connected to the sink.
  bool HasPlayback() const;
  // How much audio the server holds for the playback streams just now (their largest buffer
  // latency), in microseconds; -1 when it cannot tell.
  // PulseAudio only (-1 on PipeWire, which does not tell).
  int64_t PlaybackBufferedMicros() const;
  // PipeWire only: the shortest period the playback streams ask for (their node.latency), in
  // microseconds, the graph's cycle while they play; -1 when none tells or on PulseAudio.
  int64_t PlaybackPeriodMicros() const;
  // The last lines the server logged (each process of a PipeWire stack).
  std::string LogTail() const;
  // What the server says of the streams playing to it (`pactl list sink-inputs`): their names
  // and properties, as the desktop's mixer shows them.
  Result<std::string> PlaybackStreams() const { return SinkInputsOfTheSink(); }

  // Reads the sink's monitor as it comes, in blocks of a few milliseconds, so that the moment a
  // sound reaches the sink can be timed; returns once data arrives. Not beside StartRecording.
  Status StartListening();
  // Forgets what was heard: WaitHeard times the first sound that arrives after this call.
  void ArmListener();
  // When the block holding the first sample louder than 0.01 after ArmListener arrived from the
  // server (a few milliseconds after the sink took it), or nullopt when none arrived within bound.
  std::optional<std::chrono::steady_clock::time_point> WaitHeard(std::chrono::milliseconds bound);
  // What the server and the machine cost any client at the moments the program plays: one pacat
  // plays a tone for seconds into a sink of its own (made at the first call), asking for
  // requestFrames of float stereo at rate, while that sink's monitor is recorded.
  Status StartPlainClient(double seconds, int requestFrames, int rate);
  // Waits for the plain client's end: the gaps of 10 ms or more its sink heard.
  Result<Gaps> PlainClientGaps();
  // While listening: starts a player (paplay or pw-play of a file, say) reaching this server,
  // and returns the milliseconds from its start to its first sound at the sink, then stops it;
  // nullopt when nothing was heard within bound or it could not be started.
  std::optional<double> TimePlayer(const std::vector<std::string>& argv, std::chrono::milliseconds bound);
  // The same for a player already connected with nothing to play (pacat reading its standard
  // input, say): the milliseconds from writing bytes to its input to their first sound at the
  // sink, the floor of any client of the server. At most 32 KiB of bytes are written (the
  // pipe's room). The process ignores SIGPIPE from then on: a player gone meanwhile fails the
  // write instead of killing it.
  std::optional<double> TimeConnectedPlayer(const std::vector<std::string>& argv, std::string_view bytes,
                                            std::chrono::milliseconds bound);

 private:
  struct Listener;
  SoundServer();
  // The plain client's sink, once.
  Status LoadPlainSink();
  // A parec of source into path, once what it reads flows.
  Status Record(const std::string& source, const std::string& path, pid_t& recorder);
  // A parec on the monitor, once what it reads flows.
  Result<std::unique_ptr<Listener>> Listen();
  // Playback streams to the test sink; -1 when the server does not answer.
  long PlaybackStreamCount() const;
  // The test sink's index, and `pactl list sink-inputs` of its streams only.
  Result<std::string> SinkIndex() const;
  Result<std::string> SinkInputsOfTheSink() const;
  std::vector<std::string> Environment() const;
  Result<std::string> Pactl(const std::vector<std::string>& args) const;
  Status WriteConfig();
  Status StartProcesses();
  Status StartPulse();
  Status WaitAnswers(const char* what);
  void StopProcesses();

  TempDir dir_;
  Kind kind_ = Kind::PulseAudio;
  std::string address_;
  int rate_ = 0;
  pid_t server_ = -1;  // pulseaudio, or pipewire
  pid_t bus_ = -1;
  pid_t sessionManager_ = -1;
  pid_t pulse_ = -1;  // pipewire-pulse
  pid_t recorder_ = -1;
  pid_t plainClient_ = -1;
  pid_t plainRecorder_ = -1;
  bool plainSink_ = false;
  std::chrono::steady_clock::time_point plainEnds_{};
  std::unique_ptr<Listener> listener_;
  std::thread thaw_;
};

}  // namespace quenlark::test_support
