#include "audio/stream/streamer.h"

namespace quenlark::audio::stream {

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
