#pragma once

#include <atomic>
#include <cmath>
#include <cstdint>

#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "audio/stream/streamer.h"

namespace quenlark::audio::stream {

// Plays a seekable source from its first frame to its last, then again from the first,
// without end. Over a source with no frames it plays that source once (nothing) and ends; a
// source that fails (an error, or a seek back that fails) ends the loop with that error.
class Loop final : public Streamer {
 public:
  explicit Loop(StreamSeekerPtr source);
  Pull Stream(std::span<Frame> frames) override;
  Pull StreamAdd(std::span<Frame> out, float gain, std::span<Frame> scratch) override;
  std::optional<Error> Err() const override { return err_; }
  bool MayBlock() const override;

 private:
  // The loop over passes, with pull(at) pulling the source into the frames from at on.
  template <typename PullFrom>
  Pull Run(std::size_t total, PullFrom pull);

  StreamSeekerPtr source_;
  int64_t passFrames_ = 0;
  bool ended_ = false;
  std::optional<Error> err_;
};

std::shared_ptr<Loop> NewLoop(StreamSeekerPtr source);

// Pause switch: passes its source on, or yields silence (and pulls nothing) while Paused or
// while it has no source. Source is changed under the output's mixer lock; Paused is read as it
// is, so a pull on another thread never waits for whoever changes it.
class Ctrl final : public Streamer {
 public:
  explicit Ctrl(StreamerPtr source = nullptr, bool paused = false)
      : Source(std::move(source)), Paused(paused) {}
  Pull Stream(std::span<Frame> frames) override;
  Pull StreamAdd(std::span<Frame> out, float gain, std::span<Frame> scratch) override;
  std::optional<Error> Err() const override;
  bool MayBlock() const override { return Source && Source->MayBlock(); }

  StreamerPtr Source;
  std::atomic<bool> Paused{false};
};

// Volume stage: multiplies every sample by pow(Base, Exponent), or yields silence (the source
// is still pulled, so time goes on) while Silent. Source changes under the output's mixer lock;
// the level is read as it is, once a pull, so a pull on another thread never waits for whoever
// changes it. Ends when its source ends; without a source it has ended.
class Volume final : public Streamer {
 public:
  explicit Volume(StreamerPtr source = nullptr, double base = 2.0, double exponent = 0.0, bool silent = false)
      : Source(std::move(source)),
        Base(base),
        Exponent(exponent),
        Silent(silent),
        lastBase_(base),
        lastExponent_(exponent),
        last_{static_cast<float>(std::pow(base, exponent)), silent} {}
  Pull Stream(std::span<Frame> frames) override;
  // The gain is handed on to the source, so the samples are scaled and summed in one pass.
  Pull StreamAdd(std::span<Frame> out, float gain, std::span<Frame> scratch) override;
  std::optional<Error> Err() const override;
  bool MayBlock() const override { return Source && Source->MayBlock(); }

  // Exponent and Silent as one change: a pull sees both or neither. One writer at a time.
  void SetLevel(double exponent, bool silent);

  StreamerPtr Source;
  std::atomic<double> Base{2.0};
  std::atomic<double> Exponent{0.0};
  std::atomic<bool> Silent{false};

 private:
  struct Level {
    float gain = 1.0f;
    bool silent = false;
  };
  // The level for this pull; the last whole one while SetLevel is under way.
  Level Read();

  // Odd while SetLevel writes.
  std::atomic<uint32_t> changes_{0};
  // pow is computed only when Base or Exponent changed since the last pull.
  double lastBase_ = 1.0;
  double lastExponent_ = 0.0;
  Level last_;
};

// Plays its streamers one after the other; it ends when the last one has ended. A streamer
// that fails ends like any other and the next one follows; Err reports the first failure.
class Seq final : public Streamer {
 public:
  explicit Seq(std::vector<StreamerPtr> streamers);
  Pull Stream(std::span<Frame> frames) override;
  Pull StreamAdd(std::span<Frame> out, float gain, std::span<Frame> scratch) override;
  std::optional<Error> Err() const override { return err_; }
  bool MayBlock() const override;

 private:
  template <typename PullFrom>
  Pull Run(std::size_t total, PullFrom pull);

  std::vector<StreamerPtr> streamers_;
  std::size_t next_ = 0;
  std::optional<Error> err_;
};

std::shared_ptr<Seq> NewSeq(std::vector<StreamerPtr> streamers);

// A stream with no samples: its first pull runs fn (once only) and every pull reports the end.
// fn runs on the pulling thread, under the output's mixer lock: it must not block.
class Callback final : public Streamer {
 public:
  explicit Callback(std::function<void()> fn) : fn_(std::move(fn)) {}
  Pull Stream(std::span<Frame> frames) override;
  bool MayBlock() const override { return false; }

 private:
  std::function<void()> fn_;
  bool done_ = false;
};

std::shared_ptr<Callback> NewCallback(std::function<void()> fn);

// Silence without end (or for a given number of frames when frames >= 0).
class Silence final : public Streamer {
 public:
  explicit Silence(int64_t frames = -1) : left_(frames) {}
  Pull Stream(std::span<Frame> frames) override;
  Pull StreamAdd(std::span<Frame> out, float gain, std::span<Frame> scratch) override;
  bool MayBlock() const override { return false; }

 private:
  std::size_t Take(std::size_t want);
  int64_t left_;
};

}  // namespace quenlark::audio::stream
