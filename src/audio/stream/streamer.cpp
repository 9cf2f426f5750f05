#include "audio/stream/streamer.h"

#include <cstring>

namespace quenlark::audio::stream {

namespace {
// Four floats (two frames) a lane, two lanes a step, in the compiler's vector types: the loops
// stay vectorised whatever the optimisation level, and give the same sums as the scalar tail.
using F4 = float __attribute__((vector_size(16)));

inline F4 Load(const float* p) {
  F4 v;
  std::memcpy(&v, p, sizeof v);
  return v;
}
inline void Store(float* p, F4 v) { std::memcpy(p, &v, sizeof v); }
}  // namespace

void AddScaled(Frame* out, const Frame* in, std::size_t n, float gain) {
  static_assert(sizeof(Frame) == 2 * sizeof(float));
  float* o = &out->left;
  const float* s = &in->left;
  const std::size_t count = 2 * n;
  std::size_t i = 0;
  for (; i + 8 <= count; i += 8) {
    Store(o + i, Load(o + i) + Load(s + i) * gain);
    Store(o + i + 4, Load(o + i + 4) + Load(s + i + 4) * gain);
  }
  for (; i < count; ++i) o[i] += s[i] * gain;
}

void Scale(std::span<Frame> frames, float gain) {
  if (frames.empty()) return;
  float* o = &frames.front().left;
  const std::size_t count = 2 * frames.size();
  std::size_t i = 0;
  for (; i + 8 <= count; i += 8) {
    Store(o + i, Load(o + i) * gain);
    Store(o + i + 4, Load(o + i + 4) * gain);
  }
  for (; i < count; ++i) o[i] *= gain;
}

Streamer::Pull Streamer::StreamAdd(std::span<Frame> out, float gain, std::span<Frame> scratch) {
  const Pull p = Stream(scratch.first(out.size()));
  if (p.n > 0) AddScaled(out.data(), scratch.data(), static_cast<std::size_t>(p.n), gain);
  return p;
}

int64_t SampleRate::N(std::chrono::nanoseconds d) const {
  if (hz <= 0) return 0;
  // Split to keep count * hz inside 64 bits for long spans.
  const int64_t ns = d.count();
  const int64_t secs = ns / 1'000'000'000;
  const int64_t rest = ns % 1'000'000'000;
  return secs * hz + rest * hz / 1'000'000'000;
}

std::chrono::nanoseconds SampleRate::D(int64_t n) const {
  if (hz <= 0) return std::chrono::nanoseconds(0);
  const int64_t whole = n / hz;
  const int64_t rest = n % hz;
  return std::chrono::nanoseconds(whole * 1'000'000'000 + rest * 1'000'000'000 / hz);
}

}  // namespace quenlark::audio::stream
