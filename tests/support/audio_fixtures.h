#pragma once

// Test fixtures for audio: MP3 and WAV files synthesised at test time with the sox and lame
// command-line programs, spawning a command, and measuring a tone; temporary folders come
// along from support/temp_dir.h.
//
//   quenlark::test_support::TempDir dir;
//   Mp3Options o;                      // 1 s, 440 Hz tone at 0.5, 44.1 kHz stereo, CBR 128
//   o.seconds = 2.0;
//   ASSERT_TRUE(GenerateMp3(dir.File("tone.mp3"), o));
//
// The input handed to lame is an exact WAV of FrameCount(o) frames, and lame writes its
// LAME/Info header, so a gapless decoder gets exactly FrameCount(o) frames back
// (2.000 s at 44,100 Hz -> 88,200 frames).
// SharedMp3(o) generates a file once per test process and returns its path (for read-only use).

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "support/temp_dir.h"

namespace quenlark::test_support {

enum class Signal { Tone, Silence, Noise };

struct Mp3Options {
  Signal signal = Signal::Tone;
  double frequency = 440.0;  // Hz, for Tone
  double amplitude = 0.5;    // peak, 0 to 1 (Tone and Noise)
  double seconds = 1.0;      // length: round(seconds * sampleRate) frames
  int sampleRate = 44100;    // any MPEG rate: 44100, 48000, 32000, 22050, ...
  int channels = 2;          // 1 or 2
  bool vbr = false;          // VBR (lame -V vbrQuality) instead of CBR at bitrate
  int bitrate = 128;         // CBR kbps
  int vbrQuality = 4;        // 0 (best) to 9
  bool id3 = false;          // add an ID3v2 tag (padded to a few KB) and an ID3v1 tag
  std::string title = "Test tone";  // tag title when id3 is set
};

// Frames of audio the options describe.
int64_t FrameCount(const Mp3Options& o);

// 16-bit PCM WAV with exactly FrameCount(o) frames (the file lame encodes).
Status GenerateWav(const std::string& path, const Mp3Options& o);
// MP3 of the options; errors carry the failing tool's exit status and stderr.
Status GenerateMp3(const std::string& path, const Mp3Options& o);
// Path of an MP3 made once per process for these options; when the tools fail it prints why
// on stderr and returns "". The files live in a temporary folder removed at exit; do not
// modify them.
const std::string& SharedMp3(const Mp3Options& o);

// Deterministic pseudo-random bytes.
std::string RandomBytes(std::size_t size, uint32_t seed);

// Runs argv[0] (looked up in PATH) with the arguments, standard output to stdoutPath
// ("" = /dev/null), standard error captured; returns the exit status, or an error when the
// program cannot be started or ends by a signal.
struct CommandResult {
  int exitStatus = 0;
  std::string stderrText;
};
Result<CommandResult> RunCommand(const std::vector<std::string>& argv, const std::string& stdoutPath = "");

// Level and frequency of a tone in one channel of samples (nominally in [-1, 1]).
struct ToneStats {
  double rms = 0;
  double peak = 0;
  double frequency = 0;  // from rising zero crossings; 0 with fewer than two
};
ToneStats MeasureTone(std::span<const float> samples, int sampleRate);

// SetXingFrameCount on the MP3 file at path: the header then claims `frames` MPEG frames
// whatever the file holds.
// Fails when the file has no such header with a frame count.
Status SetXingFrameCountInFile(const std::string& path, uint32_t frames);

}  // namespace quenlark::test_support
