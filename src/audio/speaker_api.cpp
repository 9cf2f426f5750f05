#include "audio/speaker_api.h"

#include <SDL.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>
#include <utility>

#include <fmt/format.h>

#include "audio/stream/mixer.h"
#include "logger/logger.h"

namespace quenlark::audio {
namespace {

using stream::Frame;

// Frames SDL asks the callback for at a time. A sound server (PulseAudio, PipeWire) keeps
// little more than one request buffered, so requests of a few milliseconds run dry, and are
// heard as gaps, whenever a thread is late on a busy machine: such drivers get about 20 ms,
// as far as the ring holds it.
int DeviceRequest(int rate, int period, int bufferSize) {
  const char* driver = SDL_GetCurrentAudioDriver();
  const bool server = driver && (std::strcmp(driver, "pulseaudio") == 0 || std::strcmp(driver, "pipewire") == 0);
  int request = period;
  while (server && request < rate / 50 && request * 2 <= std::min(bufferSize, 8192)) request *= 2;
  return request;
}

// The process's one audio output. The mixing thread pulls the mixer in short periods under
// mixMu_ and queues the frames in a single-producer single-consumer ring; SDL's callback only
// copies out of the ring, so no stream (and no file read) ever runs on the device's thread.
class Output {
 public:
  static Output& Get() {
    static Output* out = new Output();  // never destroyed: SDL may call back during exit
    return *out;
  }

  Status Open(int rate, int bufferSize) {
    std::lock_guard state(stateMu_);
    CloseLocked();
    if (rate <= 0) return Fail(fmt::format("speaker: invalid sample rate {} Hz", rate));
    if (bufferSize <= 0) return Fail(fmt::format("speaker: invalid buffer size {} frames", bufferSize));

    // Qt and the fault guard own the signal handlers.
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    // Initialised per opening, so the driver is chosen afresh (SDL_AUDIODRIVER) each time.
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
      return Fail(fmt::format("speaker: initialise audio: {}", SDL_GetError()));
    }

    // Short periods keep a tap audible within a few tens of milliseconds; the ring holds at
    // most the buffer size asked for, and only a few periods of it are kept queued.
    int period = rate > 48000 ? 512 : 256;
    while (period > 1 && period > bufferSize) period /= 2;
    period_ = period;
    capacity_ = static_cast<std::size_t>(bufferSize);
    target_ = std::min<std::size_t>(capacity_, 3 * static_cast<std::size_t>(period));
    ring_.assign(capacity_, Frame{});
    head_.store(0);
    tail_.store(0);
    periodTime_ = std::chrono::microseconds(static_cast<int64_t>(period) * 1'000'000 / rate);

    SDL_AudioSpec want{};
    want.freq = rate;
    want.format = AUDIO_F32SYS;
    want.channels = 2;
    want.samples = static_cast<Uint16>(DeviceRequest(rate, period, bufferSize));
    want.callback = &Output::Callback;
    want.userdata = this;
    SDL_AudioSpec have{};
    // No allowed changes: SDL converts when the device wants another rate or layout.
    dev_ = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
    if (dev_ == 0) {
      Error err(fmt::format("speaker: open audio device: {}", SDL_GetError()));
      SDL_QuitSubSystem(SDL_INIT_AUDIO);
      return Fail(std::move(err));
    }

    // Keep enough queued for one device request plus headroom, or every request would come up
    // short when the device asks for more than a few periods at once.
    const std::size_t request = have.samples > 0 ? have.samples : want.samples;
    target_ = std::min(capacity_, std::max(target_, request + 2 * static_cast<std::size_t>(period)));

    // Stop mixing before the program's statics go away at exit.
    static const bool stopAtExit = (std::atexit([] { Output::Get().Close(); }), true);
    (void)stopAtExit;

    FillRing();
    running_.store(true);
    mixThread_ = std::thread([this] { MixLoop(); });
    SDL_PauseAudioDevice(dev_, 0);
    return {};
  }

  void Close() {
    std::lock_guard state(stateMu_);
    CloseLocked();
  }

  Status Pause(bool pause) {
    std::lock_guard state(stateMu_);
    if (dev_ == 0) return Fail("speaker: the output is not open");
    SDL_PauseAudioDevice(dev_, pause ? 1 : 0);
    return {};
  }

  // Adds the streams only while the output is open, so a Close cannot strand them.
  bool AddIfOpen(std::vector<stream::StreamerPtr>& streamers) {
    std::lock_guard state(stateMu_);
    if (dev_ == 0) return false;
    Add(streamers);
    return true;
  }

  void Lock() { mixMu_.lock(); }
  void Unlock() { mixMu_.unlock(); }

  void Add(std::vector<stream::StreamerPtr>& streamers) {
    std::lock_guard lock(mixMu_);
    for (auto& s : streamers) mixer_.Add(std::move(s));
  }

  void Clear() {
    stream::Mixer dropped;
    {
      std::lock_guard lock(mixMu_);
      std::swap(mixer_, dropped);
    }
    // The streams are released here, outside the mixer lock.
  }

  uint64_t Underruns() const { return underruns_.load(std::memory_order_relaxed); }

 private:
  Output() = default;

  void CloseLocked() {
    if (dev_ == 0) return;
    running_.store(false);
    wake_.notify_all();
    if (mixThread_.joinable()) mixThread_.join();
    SDL_CloseAudioDevice(dev_);
    dev_ = 0;
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
    Clear();
  }

  // Mixes periods into the ring until target_ frames are queued.
  void FillRing() {
    if (scratch_.size() < static_cast<std::size_t>(period_)) scratch_.resize(static_cast<std::size_t>(period_));
    for (;;) {
      const std::size_t head = head_.load(std::memory_order_relaxed);
      const std::size_t queued = head - tail_.load(std::memory_order_acquire);
      if (queued + static_cast<std::size_t>(period_) > target_) return;
      std::span<Frame> buf(scratch_.data(), static_cast<std::size_t>(period_));
      {
        std::lock_guard lock(mixMu_);
        mixer_.Stream(buf);
      }
      for (std::size_t i = 0; i < buf.size(); ++i) ring_[(head + i) % capacity_] = buf[i];
      head_.store(head + buf.size(), std::memory_order_release);
    }
  }

  void MixLoop() {
    std::unique_lock lk(wakeMu_);
    while (running_.load()) {
      lk.unlock();
      FillRing();
      lk.lock();
      // The callback wakes us as it drains the ring; the timeout covers a missed wake-up.
      wake_.wait_for(lk, periodTime_ / 2);
    }
  }

  static void Callback(void* userdata, Uint8* bytes, int len) {
    auto* self = static_cast<Output*>(userdata);
    auto* out = reinterpret_cast<Frame*>(bytes);
    const std::size_t want = static_cast<std::size_t>(len) / sizeof(Frame);
    const std::size_t tail = self->tail_.load(std::memory_order_relaxed);
    const std::size_t avail = self->head_.load(std::memory_order_acquire) - tail;
    const std::size_t n = std::min(want, avail);
    for (std::size_t i = 0; i < n; ++i) out[i] = self->ring_[(tail + i) % self->capacity_];
    self->tail_.store(tail + n, std::memory_order_release);
    if (n < want) {
      std::fill(out + n, out + want, Frame{});
      self->underruns_.fetch_add(1, std::memory_order_relaxed);
    }
    self->wake_.notify_one();
  }

  std::mutex stateMu_;  // Open, Close, Pause
  SDL_AudioDeviceID dev_ = 0;
  std::thread mixThread_;
  std::atomic<bool> running_{false};
  std::mutex wakeMu_;
  std::condition_variable wake_;

  std::mutex mixMu_;  // the mixer lock
  stream::Mixer mixer_;
  std::vector<Frame> scratch_;

  std::vector<Frame> ring_;
  std::size_t capacity_ = 1;
  std::size_t target_ = 0;
  int period_ = 256;
  std::chrono::microseconds periodTime_{5000};
  std::atomic<std::size_t> head_{0};  // frames written, ever
  std::atomic<std::size_t> tail_{0};  // frames read, ever
  std::atomic<uint64_t> underruns_{0};
};

// Counts down the streams of one PlayAndWait.
struct WaitGroup {
  std::mutex mu;
  std::condition_variable cv;
  int pending = 0;

  void Done() {
    std::lock_guard lock(mu);
    --pending;
    cv.notify_all();
  }
};

// Passes a stream on and tells the wait group once, when it ends or leaves the mix.
class Notifying final : public stream::Streamer {
 public:
  Notifying(stream::StreamerPtr inner, std::shared_ptr<WaitGroup> group)
      : inner_(std::move(inner)), group_(std::move(group)) {}
  ~Notifying() override { Notify(); }

  Pull Stream(std::span<Frame> frames) override {
    const Pull p = inner_->Stream(frames);
    if (!p.ok) Notify();
    return p;
  }
  std::optional<Error> Err() const override { return inner_->Err(); }

 private:
  void Notify() {
    if (group_) std::exchange(group_, nullptr)->Done();
  }
  stream::StreamerPtr inner_;
  std::shared_ptr<WaitGroup> group_;
};

}  // namespace

Status realSpeaker::Init(stream::SampleRate rate, int bufferSize) {
  logger::Debug("Initializing speaker", "sampleRate", rate.hz, "bufferSize", bufferSize);
  sampleRate.store(rate.hz);
  if (auto st = Output::Get().Open(rate.hz, bufferSize); !st) {
    logger::Error("Failed to initialize speaker", "sampleRate", rate.hz, "bufferSize", bufferSize, "error",
                  st.error());
    return st;
  }
  logger::Info("Speaker initialized successfully", "sampleRate", rate.hz, "bufferSize", bufferSize);
  return {};
}

void realSpeaker::Clear() { Output::Get().Clear(); }
void realSpeaker::Close() { Output::Get().Close(); }
void realSpeaker::Lock() { Output::Get().Lock(); }
void realSpeaker::Unlock() { Output::Get().Unlock(); }

void realSpeaker::Play(std::vector<stream::StreamerPtr> streamers) { Output::Get().Add(streamers); }

void realSpeaker::PlayAndWait(std::vector<stream::StreamerPtr> streamers) {
  auto group = std::make_shared<WaitGroup>();
  std::vector<stream::StreamerPtr> wrapped;
  for (auto& s : streamers) {
    if (!s) continue;
    ++group->pending;
    wrapped.push_back(std::make_shared<Notifying>(std::move(s), group));
  }
  if (wrapped.empty()) return;
  Output& out = Output::Get();
  if (!out.AddIfOpen(wrapped)) {
    out.Add(wrapped);
    return;
  }
  wrapped.clear();  // the mix holds the only references now
  std::unique_lock lock(group->mu);
  group->cv.wait(lock, [&] { return group->pending == 0; });
}

Status realSpeaker::Resume() { return Output::Get().Pause(false); }
Status realSpeaker::Suspend() { return Output::Get().Pause(true); }
stream::SampleRate realSpeaker::SampleRate() const { return stream::SampleRate{sampleRate.load()}; }

std::shared_ptr<SpeakerAPI> NewRealSpeaker() {
  logger::Debug("RealSpeaker initialized");
  return std::make_shared<realSpeaker>();
}

uint64_t SpeakerUnderruns() { return Output::Get().Underruns(); }

}  // namespace quenlark::audio
