#pragma once

// What SDL's disk audio driver wrote: interleaved 32-bit float frames in a raw file that grows
// while the output runs (SDL_AUDIODRIVER=disk, SDL_DISKAUDIOFILE=<path>).

#include <cstdint>
#include <string>
#include <vector>

#include "core/error.h"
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

}  // namespace quenlark::test_support
