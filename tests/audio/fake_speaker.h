#pragma once

// A SpeakerAPI for tests: a mixer that the test pulls by hand (no device, no thread, no clock).
//
//   auto speaker = std::make_shared<quenlark::audio::testing::FakeSpeaker>(44100);
//   speaker->Play({stream});             // as the engine would
//   auto frames = speaker->Pull(1024);   // the mixing thread's work, done now
//
// Pull holds the mixer lock (Lock/Unlock) while it pulls, as the real output does, so it may
// also be called from a thread of the test's own.

#include <atomic>
#include <memory>
#include <mutex>
#include <span>
#include <vector>

#include "audio/speaker_api.h"
#include "audio/stream/mixer.h"
#include "audio/stream/stages.h"

namespace quenlark::audio::testing {

class FakeSpeaker : public SpeakerAPI {
 public:
  // rate is what SampleRate reports before any Init (0, like the real speaker, by default).
  explicit FakeSpeaker(int rate = 0) : rate_(rate) {}

  void Clear() override {
    std::lock_guard l(mu_);
    mixer_.Clear();
  }
  void Close() override {
    Clear();
    open_ = false;
  }
  Status Init(stream::SampleRate sampleRate, int bufferSize) override {
    rate_ = sampleRate.hz;
    ++inits;
    if (sampleRate.hz <= 0) return Fail("invalid sample rate");
    if (bufferSize <= 0) return Fail("invalid buffer size");
    Clear();
    open_ = true;
    return {};
  }
  void Lock() override {
    mu_.lock();
    ++locks;
  }
  void Unlock() override { mu_.unlock(); }
  void Play(std::vector<stream::StreamerPtr> streamers) override {
    std::lock_guard l(mu_);
    for (auto& s : streamers) mixer_.Add(std::move(s));
    ++plays;
  }
  // Adds the streams and pulls the mix on the caller's thread until they have all ended, or
  // until maxWaitFrames have been pulled (a looping stream never ends).
  void PlayAndWait(std::vector<stream::StreamerPtr> streamers) override {
    auto left = std::make_shared<std::atomic<int>>(0);
    std::vector<stream::StreamerPtr> wrapped;
    for (auto& s : streamers) {
      if (!s) continue;
      ++*left;
      wrapped.push_back(stream::NewSeq({std::move(s), stream::NewCallback([left] { --*left; })}));
    }
    Play(std::move(wrapped));
    for (int64_t pulled = 0; *left > 0 && pulled < maxWaitFrames; pulled += 512) Pull(512);
  }
  Status Resume() override {
    suspended_ = false;
    return {};
  }
  stream::SampleRate SampleRate() const override { return stream::SampleRate{rate_.load()}; }
  Status Suspend() override {
    suspended_ = true;
    return {};
  }

  // Pulls n frames of the mix under the mixer lock (silence while suspended).
  std::vector<stream::Frame> Pull(int n) {
    std::vector<stream::Frame> out(static_cast<std::size_t>(n > 0 ? n : 0));
    PullInto(out);
    return out;
  }
  void PullInto(std::span<stream::Frame> out) {
    std::lock_guard l(mu_);
    if (suspended_) {
      std::fill(out.begin(), out.end(), stream::Frame{});
      return;
    }
    mixer_.Stream(out);
  }
  // Streams in the mix now.
  std::size_t Len() {
    std::lock_guard l(mu_);
    return mixer_.Len();
  }
  // Sets what SampleRate reports, without an Init.
  void SetSampleRate(int hz) { rate_ = hz; }
  bool IsOpen() const { return open_; }

  std::atomic<int> inits{0};
  std::atomic<int> locks{0};
  std::atomic<int> plays{0};
  int64_t maxWaitFrames = 44100 * 600;

 private:
  std::mutex mu_;
  stream::Mixer mixer_;
  std::atomic<int> rate_;
  std::atomic<bool> open_{false};
  std::atomic<bool> suspended_{false};
};

}  // namespace quenlark::audio::testing
