#include "support/disk_output.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstring>

#include "support/audio_fixtures.h"

namespace quenlark::test_support {

int64_t DiskOutputFrames(const std::string& path, int channels) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return 0;
  return static_cast<int64_t>(st.st_size) / (channels * static_cast<int64_t>(sizeof(float)));
}

Result<std::vector<float>> ReadDiskOutput(const std::string& path) {
  Result<std::string> bytes = ReadFile(path);
  if (!bytes) return std::unexpected(bytes.error());
  std::vector<float> samples(bytes->size() / sizeof(float));
  std::memcpy(samples.data(), bytes->data(), samples.size() * sizeof(float));
  return samples;
}

namespace {
bool Sounding(const std::vector<float>& samples, int64_t frame, int channels) {
  for (int c = 0; c < channels; ++c) {
    if (samples[static_cast<std::size_t>(frame * channels + c)] != 0.0f) return true;
  }
  return false;
}
}  // namespace

int64_t FirstSoundingFrame(const std::vector<float>& samples, int channels) {
  const int64_t frames = static_cast<int64_t>(samples.size()) / channels;
  int64_t first = 0;
  while (first < frames && !Sounding(samples, first, channels)) ++first;
  return first;
}

int64_t SoundingFrames(const std::vector<float>& samples, int64_t from, int64_t to, int channels) {
  to = std::min(to, static_cast<int64_t>(samples.size()) / channels);
  int64_t n = 0;
  for (int64_t i = std::max<int64_t>(from, 0); i < to; ++i) n += Sounding(samples, i, channels) ? 1 : 0;
  return n;
}

std::vector<float> ChannelSamples(const std::vector<float>& samples, int channel, int64_t from, int64_t count,
                                  int channels) {
  std::vector<float> out;
  const int64_t frames = static_cast<int64_t>(samples.size()) / channels;
  for (int64_t i = std::max<int64_t>(from, 0); i < std::min(from + count, frames); ++i) {
    out.push_back(samples[static_cast<std::size_t>(i * channels + channel)]);
  }
  return out;
}

}  // namespace quenlark::test_support
