#pragma once

#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "audio/stream/streamer.h"

namespace quenlark::audio::stream {

// Resamples its source by a fixed ratio (source rate / output rate) with libsoxr. Quality 0 to
// 6 selects a soxr recipe; quality 4, the chain's, is SOXR_HQ (20-bit). A ratio of exactly 1
// passes the source through untouched. A ratio that is not a positive finite number (a rate
// of 0 or less on either side) cannot be formed: the stream then ends at its first pull with
// an error and never calls soxr.
class Resampler final : public Streamer {
 public:
  Resampler(int quality, double ratio, StreamerPtr source);
  ~Resampler() override;
  Resampler(const Resampler&) = delete;
  Resampler& operator=(const Resampler&) = delete;

  Pull Stream(std::span<Frame> frames) override;
  Pull StreamAdd(std::span<Frame> out, float gain, std::span<Frame> scratch) override;
  std::optional<Error> Err() const override;
  bool MayBlock() const override { return source_ && source_->MayBlock(); }

  double Ratio() const { return ratio_; }
  int Quality() const { return quality_; }

 private:
  int quality_;
  double ratio_;
  StreamerPtr source_;
  void* soxr_ = nullptr;  // soxr_t, kept out of the header
  std::vector<Frame> in_;
  std::size_t inPos_ = 0;
  std::size_t inLen_ = 0;
  bool sourceEnded_ = false;
  bool ended_ = false;
  std::optional<Error> err_;
};

// The soxr recipe for a quality setting (clamped to 0..6).
unsigned long SoxrRecipe(int quality);

std::shared_ptr<Resampler> NewResample(int quality, double ratio, StreamerPtr source);

}  // namespace quenlark::audio::stream
