/*
 * Reads raw float recordings and separates real sound from runs of exact digital silence.
 * ReadDiskOutput loads the samples, and the other functions take that vector with windows given in
 * frames, clamped to what it holds. SplitAtGaps does the splitting for MeasureSoundingTone and
 * HasGap, calling back for each sounding stretch and each long silence. CountGaps makes its own
 * scan, for stereo only and with a threshold in milliseconds.
 */
#include "support/disk_output.h"

#include <sys/stat.h>

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "support/audio_fixtures.h"

namespace quenlark::test_support {

int64_t DiskOutputFrames(const std::string& path, int channels) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return 0;
  // The division drops a frame that is only partly written: at 8 bytes per stereo frame, 8,004
  // bytes count as 1,000 frames.
  return static_cast<int64_t>(st.st_size) / (channels * static_cast<int64_t>(sizeof(float)));
}

Result<std::vector<float>> ReadDiskOutput(const std::string& path) {
  Result<std::string> bytes = ReadFile(path);
  if (!bytes) return std::unexpected(bytes.error());
  std::vector<float> samples(bytes->size() / sizeof(float));
  // Copied instead of reinterpreted in place, since a string's bytes need not be aligned for
  // float. Bytes beyond the last whole sample are left out.
  std::memcpy(samples.data(), bytes->data(), samples.size() * sizeof(float));
  return samples;
}

namespace {
// True when at least one channel is non-zero. There is no bounds check, so callers clamp frame
// first.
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
  // The end is computed from the unclamped from, so a negative start shortens the result: from -10
  // with count 30 yields frames 0 to 19.
  for (int64_t i = std::max<int64_t>(from, 0); i < std::min(from + count, frames); ++i) {
    out.push_back(samples[static_cast<std::size_t>(i * channels + channel)]);
  }
  return out;
}

namespace {
// Calls stretch(begin, end) for each stretch of [from, to) between runs of silence of kGapFrames
// or more, and gap(length) for each such run.
template <typename Stretch, typename Gap>
void SplitAtGaps(const std::vector<float>& samples, int64_t from, int64_t to, int channels, Stretch stretch,
                 Gap gap) {
  to = std::min(to, static_cast<int64_t>(samples.size()) / channels);
  from = std::max<int64_t>(from, 0);
  // begin is the start of the current stretch and zeros the length of the silent run ending at i.
  // With sound in frames 0-99 and 140-199 and silence between, stretch(0, 100) is called at i =
  // 131, gap(40) at i = 140 and stretch(140, 200) after the loop.
  int64_t begin = from, zeros = 0;
  for (int64_t i = from; i < to; ++i) {
    if (Sounding(samples, i, channels)) {
      if (zeros >= kGapFrames) {
        gap(zeros);
        begin = i;
      }
      // A run shorter than kGapFrames stays inside the stretch, so the zero samples a wave passes
      // through do not split it.
      zeros = 0;
    } else if (++zeros == kGapFrames && i + 1 - kGapFrames > begin) {
      // The test for equality reports the stretch once, however long the silence goes on.
      // Comparing with begin avoids an empty stretch when the window opens in silence.
      stretch(begin, i + 1 - kGapFrames);
    }
  }
  // Closes what is open at the window's end. A long final silence had its stretch reported
  // already; a short one is counted as part of the last stretch.
  if (zeros >= kGapFrames) {
    gap(zeros);
  } else if (to > begin) {
    stretch(begin, to);
  }
}
}  // namespace

SoundingTone MeasureSoundingTone(const std::vector<float>& samples, int channel, int64_t from, int64_t count,
                                 int sampleRate, int channels) {
  SoundingTone m;
  double sumSquares = 0, periods = 0, spanned = 0;
  SplitAtGaps(
      samples, from, from + count, channels,
      [&](int64_t begin, int64_t end) {
        // Crossings start afresh in each stretch, so no period is measured across a gap. Silence
        // is judged over all channels, but level and crossings come from the one channel asked
        // for.
        int64_t first = -1, last = -1, crossings = 0;
        for (int64_t i = begin; i < end; ++i) {
          const float v = samples[static_cast<std::size_t>(i * channels + channel)];
          sumSquares += static_cast<double>(v) * v;
          m.tone.peak = std::max(m.tone.peak, static_cast<double>(std::abs(v)));
          if (i > begin && samples[static_cast<std::size_t>((i - 1) * channels + channel)] < 0 && v >= 0) {
            if (first < 0) first = i;
            last = i;
            ++crossings;
          }
        }
        m.soundingFrames += end - begin;
        if (crossings >= 2) {
          // Periods and frames are summed before dividing, which weights longer stretches more: 10
          // periods over 1,000 frames and 5 over 500 give 15 * 44100 / 1500 = 441 Hz.
          periods += static_cast<double>(crossings - 1);
          spanned += static_cast<double>(last - first);
        }
      },
      [&](int64_t length) {
        m.gapFrames += length;
        ++m.gaps;
      });
  if (m.soundingFrames > 0) m.tone.rms = std::sqrt(sumSquares / static_cast<double>(m.soundingFrames));
  if (spanned > 0) m.tone.frequency = periods * sampleRate / spanned;
  return m;
}

bool HasGap(const std::vector<float>& samples, int64_t from, int64_t count, int channels) {
  bool gap = false;
  SplitAtGaps(samples, from, from + count, channels, [](int64_t, int64_t) {}, [&](int64_t) { gap = true; });
  return gap;
}

Gaps CountGaps(const std::vector<float>& samples, int rate, double leastMs) {
  Gaps d;
  const int64_t frames = static_cast<int64_t>(samples.size() / 2);
  auto silent = [&](int64_t i) { return samples[2 * i] == 0.0f && samples[2 * i + 1] == 0.0f; };
  // Silence before the first sound and after the last is trimmed, so it does not count as a gap.
  // Input that is empty or all silent leaves first at frames and returns zeros.
  int64_t first = 0, last = frames - 1;
  while (first < frames && silent(first)) ++first;
  while (last > first && silent(last)) --last;
  if (first >= frames) return d;
  d.soundSeconds = static_cast<double>(last - first + 1) / rate;
  // Rounded up so that a counted run is never shorter than leastMs: 1 ms at 44,100 Hz is 44.1
  // frames, so 45 are needed.
  const auto least = static_cast<int64_t>(std::ceil(leastMs * rate / 1000.0));
  for (int64_t i = first; i <= last;) {
    if (!silent(i)) {
      ++i;
      continue;
    }
    int64_t end = i;
    while (end <= last && silent(end)) ++end;
    if (end - i >= least) {
      const double ms = 1000.0 * static_cast<double>(end - i) / rate;
      ++d.gaps;
      d.gapMs += ms;
      d.longestMs = std::max(d.longestMs, ms);
      // Only the first five gaps are listed, to keep the text short; the totals above still
      // include the rest.
      if (d.gaps <= 5) d.where += fmt::format(" {:.2f}s:{:.1f}", static_cast<double>(i - first) / rate, ms);
    }
    i = end;
  }
  return d;
}

std::string StarvationNote(const SoundingTone& measured, uint64_t underruns) {
  return fmt::format("measured over {} sounding frames; {} gaps of silence ({} frames) left out; the output "
                     "counted {} underruns (a starved device, not a wrong pitch, when these are many)",
                     measured.soundingFrames, measured.gaps, measured.gapFrames, underruns);
}

}  // namespace quenlark::test_support
