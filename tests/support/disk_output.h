#pragma once

// What SDL's disk audio driver wrote: interleaved 32-bit float frames in a raw file that grows
// while the output runs (SDL_AUDIODRIVER=disk, SDL_DISKAUDIOFILE=<path>).

#include <cstdint>
#include <string>
#include <vector>

#include "core/error.h"
#include "support/audio_fixtures.h"
#include "support/scoped_env.h"

namespace quenlark::test_support {

// Sends SDL's output to the file at path through the disk driver for one scope; both variables
// are put back as they were when it ends, however the test ends.
class DiskAudioOutput {
 public:
  explicit DiskAudioOutput(const std::string& path)
      : driver_("SDL_AUDIODRIVER", "disk"), file_("SDL_DISKAUDIOFILE", path) {}

 private:
  ScopedEnv driver_;
  ScopedEnv file_;
};

// Whole frames in the file so far; 0 while it does not exist.
int64_t DiskOutputFrames(const std::string& path, int channels = 2);
// Every sample in the file, interleaved.
Result<std::vector<float>> ReadDiskOutput(const std::string& path);

// First frame of interleaved samples with a sample other than 0; the frame count when all are 0.
int64_t FirstSoundingFrame(const std::vector<float>& samples, int channels = 2);
// Frames in [from, to) with a sample other than 0.
int64_t SoundingFrames(const std::vector<float>& samples, int64_t from, int64_t to, int channels = 2);
// One channel of count frames from frame from.
std::vector<float> ChannelSamples(const std::vector<float>& samples, int channel, int64_t from, int64_t count,
                                  int channels = 2);

// A tone measured only where the output held sound. An output starved on a busy machine plays
// runs of exact digital silence, which no tone has; counted in a window they would read as a
// lower pitch and a lower level, so they are left out and counted apart.
struct SoundingTone {
  ToneStats tone;               // frequency and level over the sounding stretches alone
  int64_t soundingFrames = 0;   // frames inside stretches that hold sound
  int64_t gapFrames = 0;        // frames inside runs of silence of kGapFrames or more
  int gaps = 0;                 // how many such runs
};
inline constexpr int64_t kGapFrames = 32;
// One channel of [from, from + count) of interleaved samples.
SoundingTone MeasureSoundingTone(const std::vector<float>& samples, int channel, int64_t from, int64_t count,
                                 int sampleRate, int channels = 2);
// Whether [from, from + count) holds a run of silence of kGapFrames or more in every channel.
bool HasGap(const std::vector<float>& samples, int64_t from, int64_t count, int channels = 2);
// Runs of exact silence between the first and the last sound of interleaved stereo samples,
// those of leastMs or more: what a device or server that gave the sink nothing for a while
// leaves in a recording of it.
struct Gaps {
  int gaps = 0;
  double gapMs = 0;
  double longestMs = 0;
  double soundSeconds = 0;  // from the first sound to the last
  std::string where;        // the first few: "<seconds into the sound>s:<ms>"
};
Gaps CountGaps(const std::vector<float>& samples, int rate, double leastMs = 1.0);

// For a failure message: the gaps a measurement found and the underruns the output counted, so
// that a starved device reads as such and not as a wrong pitch.
std::string StarvationNote(const SoundingTone& measured, uint64_t underruns);

}  // namespace quenlark::test_support
