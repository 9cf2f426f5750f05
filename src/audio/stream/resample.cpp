/*
 * Pulls frames from a source into a fixed input buffer and runs them through a soxr handle until
 * the caller's span is full. The constructor settles one of three states, which both pull methods
 * test: already ended, pass-through (not ended, no handle), or converting. Leftover input stays
 * between inPos_ and inLen_ across pulls. Once the source has ended, soxr is drained before the
 * end is reported. The pull state has no lock, so pulls must not overlap.
 */
#include "audio/stream/resample.h"

#include <algorithm>
#include <cmath>
#include <string>

#include <fmt/format.h>
#include <soxr.h>

namespace quenlark::audio::stream {

namespace {
// Input pulled from the source per round; small so a pull stays short on the mixing thread.
constexpr std::size_t kInputChunk = 1024;

soxr_t Soxr(void* p) { return static_cast<soxr_t>(p); }

static_assert(sizeof(Frame) == 2 * sizeof(float), "frames are handed to soxr as interleaved floats");
}  // namespace

unsigned long SoxrRecipe(int quality) {
  static constexpr unsigned long kRecipes[] = {
      SOXR_QQ, SOXR_LQ, SOXR_MQ, SOXR_16_BITQ,
      SOXR_HQ,  // quality 4
      SOXR_24_BITQ, SOXR_VHQ};
  return kRecipes[std::clamp(quality, 0, 6)];
}

Resampler::Resampler(int quality, double ratio, StreamerPtr source)
    : quality_(quality), ratio_(ratio), source_(std::move(source)) {
  if (!source_) {
    ended_ = true;
    return;
  }
  if (!(std::isfinite(ratio_) && ratio_ > 0.0)) {
    ended_ = true;
    err_ = Error(fmt::format("invalid resampling ratio {}", ratio_));
    return;
  }
  if (ratio_ == 1.0) return;
  const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
  const soxr_quality_spec_t q = soxr_quality_spec(SoxrRecipe(quality_), 0);
  // One thread: the thread that mixes does the work, soxr must not start its own.
  const soxr_runtime_spec_t rt = soxr_runtime_spec(1);
  soxr_error_t e = nullptr;
  // Only the quotient of the two rates matters, so the ratio stands in for the input rate against
  // an output rate of 1. A 22050 Hz source on a 44100 Hz output gives 0.5 to 1.
  soxr_t s = soxr_create(ratio_, 1.0, 2, &e, &io, &q, &rt);
  if (e || !s) {
    ended_ = true;
    err_ = Error(fmt::format("create resampler: {}", e ? e : "unknown error"));
    if (s) soxr_delete(s);
    return;
  }
  soxr_ = s;
  in_.resize(kInputChunk);
}

Resampler::~Resampler() {
  if (soxr_) soxr_delete(Soxr(soxr_));
}

std::optional<Error> Resampler::Err() const {
  if (err_) return err_;
  return source_ ? source_->Err() : std::nullopt;
}

Streamer::Pull Resampler::StreamAdd(std::span<Frame> out, float gain, std::span<Frame> scratch) {
  if (!ended_ && !soxr_) return source_->StreamAdd(out, gain, scratch);  // ratio 1
  return Streamer::StreamAdd(out, gain, scratch);
}

Streamer::Pull Resampler::Stream(std::span<Frame> frames) {
  if (ended_) return {0, false};
  if (!soxr_) return source_->Stream(frames);  // ratio 1

  std::size_t produced = 0;
  const std::size_t want = frames.size();
  while (produced < want) {
    if (inPos_ == inLen_ && !sourceEnded_) {
      // Estimates the input that fills the remaining output, with a few spare frames. 512 missing
      // frames at ratio 2.0 give 1032, which the buffer size then cuts to 1024; the loop fetches
      // the rest.
      const std::size_t need = static_cast<std::size_t>(std::ceil(static_cast<double>(want - produced) * ratio_)) + 8;
      const auto [n, ok] = source_->Stream(std::span<Frame>(in_.data(), std::min(need, in_.size())));
      inPos_ = 0;
      inLen_ = static_cast<std::size_t>(std::max(n, 0));
      // The last pull may still carry frames, so this only stops further pulls; those frames are
      // converted before the drain begins.
      if (!ok) sourceEnded_ = true;
      if (ok && n == 0) break;  // source has nothing now; do not spin
    }
    size_t idone = 0;
    size_t odone = 0;
    soxr_error_t e;
    float* out = reinterpret_cast<float*>(frames.data() + produced);
    if (inPos_ < inLen_) {
      const float* in = reinterpret_cast<const float*>(in_.data() + inPos_);
      e = soxr_process(Soxr(soxr_), in, inLen_ - inPos_, &idone, out, want - produced, &odone);
    } else {
      // End of input: drain what soxr still holds.
      e = soxr_process(Soxr(soxr_), nullptr, 0, nullptr, out, want - produced, &odone);
      // Only an empty drain proves that soxr has nothing left.
      if (!e && odone == 0) {
        ended_ = true;
        break;
      }
    }
    if (e) {
      err_ = Error(fmt::format("resample: {}", e));
      ended_ = true;
      break;
    }
    // soxr may take less than it was offered; the remainder is used before the source is pulled
    // again.
    inPos_ += idone;
    produced += odone;
    if (idone == 0 && odone == 0) break;
  }
  // Frames made before an end or an error are delivered first, and the next pull reports the end.
  if (produced == 0 && ended_) return {0, false};
  return {static_cast<int>(produced), true};
}

std::shared_ptr<Resampler> NewResample(int quality, double ratio, StreamerPtr source) {
  return std::make_shared<Resampler>(quality, ratio, std::move(source));
}

}  // namespace quenlark::audio::stream
