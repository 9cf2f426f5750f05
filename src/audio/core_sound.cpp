#include "audio/core_sound.h"

#include <fmt/format.h>

#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <system_error>
#include <utility>

#include "audio/speaker_api.h"
#include "audio/stream/stages.h"
#include "core/thread_name.h"
#include "core/verify.h"
#include "logger/logger.h"

namespace quenlark::audio {

namespace {
using namespace std::chrono_literals;

// Local wall-clock time with nanoseconds and the zone's offset, for the creation record.
std::string WallClockText(std::chrono::system_clock::time_point t) {
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
  const std::time_t secs = static_cast<std::time_t>(ns / 1'000'000'000);
  std::tm local{};
  localtime_r(&secs, &local);
  const long off = local.tm_gmtoff;
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:09}{}{:02}:{:02}", local.tm_year + 1900, local.tm_mon + 1,
                     local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec, ns % 1'000'000'000,
                     off < 0 ? '-' : '+', std::abs(off) / 3600, std::abs(off) % 3600 / 60);
}
}  // namespace

std::chrono::nanoseconds getProgressTimeUpdateInterval(std::chrono::nanoseconds duration) {
  if (duration > 600s) return 5s;
  if (duration > 60s) return 1s;
  if (duration > 10s) return 5ms;
  return 1ms;
}

// The one-slot end signal between the output, Stop and the playback thread. Offer never waits
// for room (it may run on the output's threads under the mixer lock); a full slot drops the offer.
class DoneQueue {
 public:
  // Puts v into the slot when it is free; returns whether it did.
  bool Offer(bool v) QUENLARK_EXCLUDES(mu_);
  // Waits until the slot holds a value or the deadline passes; takes the value when there is one.
  bool WaitUntil(std::chrono::steady_clock::time_point deadline) QUENLARK_EXCLUDES(mu_);

 private:
  // Taken under the instance lock (Close) and under the mixer lock (the end marker).
  core::Mutex mu_ QUENLARK_ACQUIRED_AFTER(CoreSound::stateMu_, *StreamComponents::speaker);
  std::condition_variable cv_;
  bool full_ QUENLARK_GUARDED_BY(mu_) = false;
  bool value_ QUENLARK_GUARDED_BY(mu_) = false;
};

bool DoneQueue::Offer(bool v) {
  {
    core::MutexLock lock(mu_);
    if (full_) return false;
    full_ = true;
    value_ = v;
  }
  cv_.notify_one();
  return true;
}

bool DoneQueue::WaitUntil(std::chrono::steady_clock::time_point deadline) {
  core::MutexLock lock(mu_);
  if (!cv_.wait_until(lock.Native(), deadline, [this]() QUENLARK_REQUIRES(mu_) { return full_; })) return false;
  full_ = false;
  return true;
}

// What the output mixes for one instance: the chain's volume stage, then the end marker. Once
// detached (under the mixer lock) it reports its end, so the output drops the chain of an
// ended instance instead of mixing its silence for ever; the marker then never runs.
class PlaybackStream final : public stream::Streamer {
 public:
  PlaybackStream(stream::StreamerPtr volume, std::shared_ptr<DoneQueue> done)
      : seq_(stream::NewSeq({std::move(volume), stream::NewCallback([done] { done->Offer(true); })})) {}

  Pull Stream(std::span<stream::Frame> frames) override {
    // Released with the stream, off the thread that mixes it.
    if (detached_.load(std::memory_order_acquire)) return {0, false};
    return seq_->Stream(frames);
  }
  Pull StreamAdd(std::span<stream::Frame> out, float gain, std::span<stream::Frame> scratch) override {
    // Released with the stream, off the thread that mixes it.
    if (detached_.load(std::memory_order_acquire)) return {0, false};
    return seq_->StreamAdd(out, gain, scratch);
  }

  bool MayBlock() const override { return seq_ && seq_->MayBlock(); }

  void Detach() { detached_.store(true, std::memory_order_release); }

 private:
  std::shared_ptr<stream::Seq> seq_;
  std::atomic<bool> detached_{false};
};

CoreSound::CoreSound(Token, std::string instanceID, std::string soundID, bool loop, double volume,
                     CoreSoundCallbacksPtr callbacks, StreamComponentsPtr streamComponents)
    : instanceID_(std::move(instanceID)),
      soundID_(std::move(soundID)),
      loop_(loop),
      volume_(volume),
      callbacks_(std::move(callbacks)),
      streamComponents_(std::move(streamComponents)),
      createdAt_(std::chrono::steady_clock::now()) {}

CoreSound::~CoreSound() {
  if (!thread_.joinable()) return;
  // The playback thread holds the instance until its last step; when it drops the last
  // reference itself it is about to end, otherwise it has already let go and ends at once.
  if (thread_.get_id() == std::this_thread::get_id()) {
    thread_.detach();
  } else {
    thread_.join();
  }
}

std::shared_ptr<CoreSound> NewCoreSound(std::string instanceID, std::string soundID, bool loop, double volume,
                                        CoreSoundCallbacksPtr callbacks,
                                        StreamComponentsPtr streamComponents) {
  const bool hasCallbacks = callbacks != nullptr;
  const bool hasStreamComponents = streamComponents != nullptr;
  auto s = std::make_shared<CoreSound>(CoreSound::Token{}, std::move(instanceID), std::move(soundID), loop, volume,
                                       std::move(callbacks), std::move(streamComponents));
  logger::Debug("CoreSound initialized", "soundID", s->soundID_, "instanceID", s->instanceID_, "loop", loop,
                "volume", volume, "hasCallbacks", hasCallbacks, "hasStreamComponents", hasStreamComponents,
                "createdAt", WallClockText(std::chrono::system_clock::now()));
  return s;
}

void CoreSound::call(const CoreSoundCallbacks::Fn CoreSoundCallbacks::*which, const char* record) {
  if (!callbacks_) return;
  const auto& fn = (*callbacks_).*which;
  if (!fn) return;
  if (record) logger::Debug(record, "soundID", soundID_, "instanceID", instanceID_);
  fn(*this);
}

void CoreSound::setPaused(bool paused) {
  if (!streamComponents_ || !streamComponents_->ctrl) return;
  // The whole mixer lock, as for the chain's end: the callback only tries it.
  WholeMixerLock mix(*streamComponents_);
  streamComponents_->ctrl->Paused = paused;
}

void CoreSound::end() {
  if (streamComponents_) {
    // The whole mixer lock, not only the settings': once it is held no pull of the chain is
    // under way, and the next one sees it detached.
    WholeMixerLock mix(*streamComponents_);
    if (streamComponents_->ctrl) streamComponents_->ctrl->Paused = true;
    if (output_) output_->Detach();
  }
  // The chain is out of the mix by now, so the output never reads a released source;
  // and closed is set only once the source is released, so whoever sees it may rely on that.
  if (streamComponents_ && streamComponents_->streamer) (void)streamComponents_->streamer->Close();
  active_.store(false);
  playing_.store(false);
  closed_.store(true);
}

void CoreSound::Play() {
  std::chrono::nanoseconds duration{0};
  std::chrono::nanoseconds interval{0};
  {
    core::MutexLock lock(stateMu_);
    if (active_.load()) {
      logger::Debug("Sound already active, skipping play", "soundID", soundID_, "instanceID", instanceID_);
      return;
    }
    // An ended instance keeps a paused chain over a released source: playing it again could
    // only hang a playback thread on a chain that never drains.
    if (closed_.load()) {
      logger::Debug("Sound already closed, skipping play", "soundID", soundID_, "instanceID", instanceID_);
      return;
    }
    logger::Debug("Play requested", "soundID", soundID_, "instanceID", instanceID_, "loop", loop_, "volume",
                  volume_.load());
    active_.store(true);
    playing_.store(true);

    duration = GetTotalDuration();
    interval = getProgressTimeUpdateInterval(duration);
    done_ = std::make_shared<DoneQueue>();
    if (streamComponents_ && streamComponents_->volume) {
      output_ = std::make_shared<PlaybackStream>(streamComponents_->volume, done_);
    }
    try {
      thread_ = std::thread([self = shared_from_this(), duration, interval]() mutable {
        self->runPlayback(duration, interval);
        self.reset();
      });
    } catch (const std::system_error& e) {
      logger::Error("Failed to start playback thread", "soundID", soundID_, "instanceID", instanceID_, "error",
                    std::string(e.what()));
      active_.store(false);
      playing_.store(false);
    }
  }
}

void CoreSound::runPlayback(std::chrono::nanoseconds duration, std::chrono::nanoseconds interval) {
  NameThisThread("playback");
  logger::Info("Playing sound", "soundID", soundID_, "instanceID", instanceID_, "duration", duration);
  call(&CoreSoundCallbacks::OnPlay, "Triggering OnPlay callback");

  std::shared_ptr<PlaybackStream> output;
  std::shared_ptr<DoneQueue> done;
  {
    core::MutexLock lock(stateMu_);
    output = output_;
    done = done_;
  }
  if (output && streamComponents_->speaker) {
    streamComponents_->speaker->Play({output});
  } else {
    // Nothing can reach the output, so nothing would ever end the sound by itself.
    done->Offer(true);
  }

  while (!done->WaitUntil(std::chrono::steady_clock::now() + interval)) {
    call(&CoreSoundCallbacks::OnProgress, nullptr);
  }

  logger::Debug("Sound finished playback", "soundID", soundID_, "instanceID", instanceID_);
  call(&CoreSoundCallbacks::OnFinish, "Triggering OnFinish callback");
  finish();
}

void CoreSound::finish() {
  logger::Debug("Finishing sound", "soundID", soundID_, "instanceID", instanceID_);
  {
    core::MutexLock lock(stateMu_);
    end();
  }
  logger::Debug("Sound finished", "soundID", soundID_, "instanceID", instanceID_);
}

void CoreSound::Stop() {
  const bool wasActive = active_.load();
  logger::Debug("Stop requested", "soundID", soundID_, "instanceID", instanceID_, "wasActive", wasActive);
  std::shared_ptr<DoneQueue> wake;
  {
    core::MutexLock lock(stateMu_);
    if (active_.load()) wake = done_;
    end();
  }
  call(&CoreSoundCallbacks::OnStop, "Triggering OnStop callback");
  // Woken only after OnStop, so OnFinish always follows it. The chain is paused and out of
  // the mix, so the end marker cannot run any more; if it filled the slot first, this offer
  // is dropped.
  if (wake) wake->Offer(true);
  logger::Debug("Sound stopped", "soundID", soundID_, "instanceID", instanceID_);
}

void CoreSound::Pause() {
  logger::Debug("Pause requested", "soundID", soundID_, "instanceID", instanceID_);
  {
    core::MutexLock lock(stateMu_);
    setPaused(true);
    playing_.store(false);
  }
  call(&CoreSoundCallbacks::OnPause, "Triggering OnPause callback");
  logger::Debug("Sound paused", "soundID", soundID_, "instanceID", instanceID_);
}

void CoreSound::Resume() {
  logger::Debug("Resume requested", "soundID", soundID_, "instanceID", instanceID_);
  {
    core::MutexLock lock(stateMu_);
    // A closed instance's source has been released: its chain stays paused for good.
    if (!closed_.load()) {
      setPaused(false);
      playing_.store(true);
    }
  }
  call(&CoreSoundCallbacks::OnResume, "Triggering OnResume callback");
  logger::Debug("Sound resumed", "soundID", soundID_, "instanceID", instanceID_);
}

void CoreSound::Toogle() {
  const bool isPlaying = playing_.load();
  logger::Debug("Toggle requested", "soundID", soundID_, "instanceID", instanceID_, "isPlaying", isPlaying);
  if (isPlaying) {
    Pause();
  } else {
    Resume();
  }
}

void CoreSound::Close() {
  {
    core::MutexLock lock(stateMu_);
    if (closed_.load()) {
      logger::Debug("Sound already closed", "soundID", soundID_, "instanceID", instanceID_);
      return;
    }
    logger::Debug("Closing sound", "soundID", soundID_, "instanceID", instanceID_);
    const bool wasActive = active_.load();
    end();
    // An active instance's playback thread is woken so that it ends instead of waiting for ever.
    if (wasActive) {
      // Play makes the slot whenever it marks the instance active, under this lock.
      QUENLARK_VERIFY_OR_DEBUG_ASSERT(done_) { return; }
      done_->Offer(true);
    }
  }
  logger::Debug("Sound closed", "soundID", soundID_, "instanceID", instanceID_);
}

void CoreSound::IncreaseVolume(double amount) {
  double oldVolume = volume_.load();
  double newVolume = 0;
  do {
    newVolume = std::min(oldVolume + amount, 1.0);
  } while (!volume_.compare_exchange_weak(oldVolume, newVolume));
  logger::Debug("Volume increased", "soundID", soundID_, "instanceID", instanceID_, "oldVolume", oldVolume,
                "newVolume", newVolume, "increasePercent", amount);
  if (streamComponents_) streamComponents_->IncreaseVolume(amount);
}

void CoreSound::DecreaseVolume(double amount) {
  double oldVolume = volume_.load();
  double newVolume = 0;
  do {
    newVolume = std::max(oldVolume - amount, 0.0);
  } while (!volume_.compare_exchange_weak(oldVolume, newVolume));
  logger::Debug("Volume decreased", "soundID", soundID_, "instanceID", instanceID_, "oldVolume", oldVolume,
                "newVolume", newVolume, "decreasePercent", amount);
  if (streamComponents_) streamComponents_->DecreaseVolume(amount);
}

void CoreSound::SetVolume(double volume) {
  const double oldVolume = volume_.exchange(volume);
  logger::Debug("Volume set", "soundID", soundID_, "instanceID", instanceID_, "oldVolume", oldVolume, "newVolume",
                volume);
  if (streamComponents_) streamComponents_->SetVolume(volume);
}

int64_t CoreSound::GetCurrentPosition() const {
  if (!streamComponents_ || !streamComponents_->streamer) return 0;
  return streamComponents_->streamer->Position();
}

int64_t CoreSound::GetTotalSamples() const {
  if (!streamComponents_ || !streamComponents_->streamer) return 0;
  return streamComponents_->streamer->Len();
}

std::chrono::nanoseconds CoreSound::GetCurrentTime() const {
  if (!streamComponents_) return std::chrono::nanoseconds(0);
  return streamComponents_->format.sampleRate.D(GetCurrentPosition());
}

std::chrono::nanoseconds CoreSound::GetTotalDuration() const {
  if (!streamComponents_) return std::chrono::nanoseconds(0);
  return streamComponents_->format.sampleRate.D(GetTotalSamples());
}

}  // namespace quenlark::audio
