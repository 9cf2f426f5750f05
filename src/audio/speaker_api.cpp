#include "audio/speaker_api.h"

#include <SDL.h>
#include <sys/stat.h>

#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string>
#include <thread>
#include <utility>

#include <fmt/format.h>

#include "audio/stream/mixer.h"
#include "core/mutex.h"
#include "core/thread_name.h"
#include "core/wake_counter.h"
#include "logger/logger.h"

namespace quenlark::audio {
namespace {

using stream::Frame;

std::atomic<DeviceObserver> observerFn{nullptr};
std::atomic<void*> observerUser{nullptr};

// What the desktop's mixer shows for our stream; a user's own SDL hints or variables win.
constexpr const char* kAppName = "Quenlark";
constexpr const char* kStreamName = "Sound board";

bool DriverIs(const char* name) {
  const char* driver = SDL_GetCurrentAudioDriver();
  return driver && std::strcmp(driver, name) == 0;
}

bool ServerDriver(const char* name) {
  return name && (std::strcmp(name, "pulseaudio") == 0 || std::strcmp(name, "pipewire") == 0);
}

bool SdlHasDriver(const char* name) {
  for (int i = 0; i < SDL_GetNumAudioDrivers(); ++i) {
    if (std::strcmp(SDL_GetAudioDriver(i), name) == 0) return true;
  }
  return false;
}

// Whether PipeWire runs for this user: then the PulseAudio server answering is PipeWire's.
bool PipeWireRuns() {
  for (const char* var : {"PIPEWIRE_RUNTIME_DIR", "XDG_RUNTIME_DIR"}) {
    const char* dir = SDL_getenv(var);
    if (!dir || !*dir) continue;
    const std::string socket = std::string(dir) + "/pipewire-0";
    struct stat st {};
    if (::stat(socket.c_str(), &st) == 0 && S_ISSOCK(st.st_mode)) return true;
  }
  return false;
}

// Frames SDL asks the callback for at a time. A sound server keeps little more than one
// request buffered, so requests of a few milliseconds run dry, and are heard as gaps, whenever
// a thread is late on a busy machine: PulseAudio gets about 20 ms. Through pipewire-pulse a
// request becomes the whole PipeWire graph's cycle (a quarter of it), through SDL's pipewire
// driver the cycle itself, and cycles up to 20 ms still run dry under load: PipeWire gets
// about 40 ms. As far as the ring holds it; the hold keeps it from delaying a tap on silence.
int DeviceRequest(int rate, int period, int bufferSize) {
  const char* driver = SDL_GetCurrentAudioDriver();
  if (!ServerDriver(driver)) return period;
  const bool pipewire = std::strcmp(driver, "pipewire") == 0 || PipeWireRuns();
  const int goal = pipewire ? rate / 25 : rate / 50;
  int request = period;
  while (request < goal && request * 2 <= std::min(bufferSize, 8192)) request *= 2;
  return request;
}

// Why no audio output could be opened, in words that name what failed.
Error OpenFailure(const char* step, const std::string& sdlError) {
  const char* asked = SDL_getenv("SDL_AUDIODRIVER");
  const char* driver = SDL_GetCurrentAudioDriver();
  if (asked && *asked) {
    if (ServerDriver(asked) && (!driver || !ServerDriver(driver))) {
      return Error(fmt::format("speaker: no sound server answered ({}): {}", asked, sdlError));
    }
    return Error(fmt::format("speaker: {} ({}): {}", step, driver ? driver : asked, sdlError));
  }
  if (driver && ServerDriver(driver)) {
    return Error(fmt::format("speaker: the sound server ({}) has no device to play on: {}", driver, sdlError));
  }
  // SDL tries the servers first and falls back to the sound card itself.
  if (SdlHasDriver("pulseaudio")) {
    return Error(fmt::format("speaker: no sound server answered (PulseAudio or PipeWire), and no sound card "
                             "could be opened directly: {}", sdlError));
  }
  return Error(fmt::format("speaker: {}: {}", step, sdlError));
}

int64_t NowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// Moves every stream of from to the end of to; from keeps its storage.
void MoveAll(std::vector<stream::StreamerPtr>& from, std::vector<stream::StreamerPtr>& to) {
  std::move(from.begin(), from.end(), std::back_inserter(to));
  from.clear();
}

// The process's one audio output. Streams that never wait (samples in memory) are mixed by
// SDL's callback itself, under memMu_, into each block as the device asks for it: a tap is
// heard in the next block, and while they play no thread of ours wakes for them. Streams that
// may wait (a file decoded as it plays) are mixed ahead by the mixing thread in short periods,
// under fileMu_, into a single-producer single-consumer ring, so no file is ever read on the
// device's thread; the callback adds the memory streams' mix to the ring's frames. A stream
// the callback finds waiting (its source was swapped) is handed to the mixing thread, and so
// are the streams that end in the memory mix, to be released there.
//
// The ring is kept at one device block plus one period: enough for the device's next request
// while the following period is mixed, and little enough that a streamed sound is heard about
// one block later. Where the machine cannot keep to that (the device found the ring dry while
// a stream played) it keeps one period more for each such gap, up to the buffer size asked
// for, and gives one back after every few seconds without a gap. With no streamed sound the
// mixing thread sleeps until a stream is added. SDL's device thread keeps running while the
// device is open, even paused, so after a spell of silence with nothing in either mix the
// mixing thread closes the device, and opens it again when the next stream is added.
//
// PulseAudio keeps a whole request of what it was given queued ahead of the sink, so silence
// handed to it while nothing plays sits before the next sound, which is heard that much later.
// With that driver the callback, finding nothing to play, waits for the next sound instead;
// the server's queue runs out meanwhile (harmless in silence) and the sound starts on an empty
// queue, as on a device just opened. Every SDL call that takes the device's lock, which the
// waiting callback holds, lets the callback go first. For the same reason nothing may hold
// the mixer locks while it calls SDL: the callback takes memMu_.
class Output {
 public:
  static Output& Get() {
    static Output* out = new Output();  // never destroyed: SDL may call back during exit
    return *out;
  }

  Status Open(int rate, int bufferSize) QUENLARK_EXCLUDES(stateMu_) {
    core::MutexLock state(stateMu_);
    retryRate_.store(0);
    CloseLocked();
    Status st = OpenLocked(rate, bufferSize);
    if (!st && deviceFailure_) {
      // The server may come later (a desktop starting, a restart): the next sound tries again.
      retryBuffer_ = bufferSize;
      lastTry_ = std::chrono::steady_clock::now();
      retryRate_.store(rate);
    }
    return st;
  }

  // The next stream added while an opening that failed for want of a server or device waits
  // tries it again, at most once a second.
  void RetryOpen() QUENLARK_EXCLUDES(stateMu_) {
    if (retryRate_.load(std::memory_order_relaxed) == 0) return;
    core::MutexLock state(stateMu_);
    const int rate = retryRate_.load();
    if (rate == 0 || open_) return;
    const auto now = std::chrono::steady_clock::now();
    if (now - lastTry_ < std::chrono::seconds(1)) return;
    lastTry_ = now;
    if (OpenLocked(rate, retryBuffer_)) {
      retryRate_.store(0);
      logger::Info("speaker: audio output opened on a later try", "sampleRate", rate, "bufferSize", retryBuffer_,
                   "driver", SDL_GetCurrentAudioDriver() ? SDL_GetCurrentAudioDriver() : "");
    } else if (!deviceFailure_) {
      retryRate_.store(0);
    }
  }

  Status OpenLocked(int rate, int bufferSize) QUENLARK_REQUIRES(stateMu_) {
    deviceFailure_ = false;
    if (rate <= 0) return Fail(fmt::format("speaker: invalid sample rate {} Hz", rate));
    // The ring and SDL's own buffers grow with the rate and the buffer: refused before either.
    if (rate > kMaxSampleRate) {
      return Fail(fmt::format("speaker: sample rate {} Hz is beyond what an audio output can serve (at most {} Hz)",
                              rate, kMaxSampleRate));
    }
    if (bufferSize <= 0) return Fail(fmt::format("speaker: invalid buffer size {} frames", bufferSize));
    if (bufferSize > kMaxBufferFrames) {
      return Fail(fmt::format("speaker: buffer of {} frames is beyond what an audio output can serve (at most {})",
                              bufferSize, kMaxBufferFrames));
    }

    // Qt and the fault guard own the signal handlers.
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    SDL_SetHint(SDL_HINT_AUDIO_DEVICE_APP_NAME, kAppName);
    SDL_SetHint(SDL_HINT_AUDIO_DEVICE_STREAM_NAME, kStreamName);
    // Initialised per opening, so the driver is chosen afresh (SDL_AUDIODRIVER) each time.
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
      deviceFailure_ = true;
      return Fail(OpenFailure("initialise audio", SDL_GetError()));
    }

    int period = rate > 48000 ? 512 : 256;
    while (period > 1 && period > bufferSize) period /= 2;
    period_ = period;
    capacity_ = static_cast<std::size_t>(bufferSize);
    ring_.assign(capacity_, Frame{});
    head_.store(0);
    tail_.store(0);

    SDL_AudioSpec want{};
    want.freq = rate;
    want.format = AUDIO_F32SYS;
    want.channels = 2;
    want.samples = static_cast<Uint16>(DeviceRequest(rate, period, bufferSize));
    want.callback = &Output::Callback;
    want.userdata = this;
    {
      // Sized ahead, so the callback does not allocate; a device asking for more grows it.
      core::MutexLock mem(memMu_);
      memMixer_.Reserve(std::max<std::size_t>(want.samples * 4u, 4096));
      memMixer_.DropInto(&ended_);
      moved_.reserve(16);
      ended_.reserve(64);
    }
    SDL_AudioSpec have{};
    bool opened = false;
    {
      core::MutexLock dev(devMu_);
      audioUp_ = true;
      restartAudio_ = false;
      want_ = want;
      paused_ = false;
      pausedNow_.store(false);
      opened = OpenDevice(&have);
      if (!opened) audioUp_ = false;
    }
    if (!opened) {
      Error err = OpenFailure("open audio device", SDL_GetError());
      SDL_QuitSubSystem(SDL_INIT_AUDIO);
      deviceFailure_ = true;
      return Fail(std::move(err));
    }
    open_ = true;
    holdWhenDry_ = DriverIs("pulseaudio");
    driver_ = SDL_GetCurrentAudioDriver() ? SDL_GetCurrentAudioDriver() : "";
    serverDriver_ = ServerDriver(driver_.c_str());
    lost_.store(false);
    lastCallbackNs_.store(NowNs());

    const std::size_t block = have.samples > 0 ? have.samples : want.samples;
    deviceBlock_.store(static_cast<int>(block));
    target_ = std::min(capacity_, block + static_cast<std::size_t>(period));
    minTarget_ = target_;
    seenUnderruns_ = underruns_.load();
    calmBlocks_ = static_cast<uint32_t>(std::max<std::size_t>(1, kCalmSeconds * static_cast<std::size_t>(rate) / block));
    calmSince_ = drained_.Load();

    // Stop mixing before the program's statics go away at exit.
    static const bool stopAtExit = (std::atexit([] { Output::Get().Close(); }), true);
    (void)stopAtExit;

    idle_.store(true);
    running_.store(true);
    mixThread_ = std::thread([this] { MixLoop(); });
    core::MutexLock dev(devMu_);
    SDL_PauseAudioDevice(dev_, 0);
    return {};
  }

  void Close() QUENLARK_EXCLUDES(stateMu_) {
    core::MutexLock state(stateMu_);
    CloseLocked();
  }

  Status Pause(bool pause) QUENLARK_EXCLUDES(stateMu_) {
    core::MutexLock state(stateMu_);
    if (!open_) return Fail("speaker: the output is not open");
    core::MutexLock dev(devMu_);
    paused_ = pause;
    pausedNow_.store(pause);
    // A device closed for silence takes the setting when it opens again.
    if (dev_ != 0) WithoutHold([id = dev_, pause] { SDL_PauseAudioDevice(id, pause ? 1 : 0); });
    return {};
  }

  // Adds the streams only while the output is open, so a Close cannot strand them.
  bool AddIfOpen(std::vector<stream::StreamerPtr>& streamers) QUENLARK_EXCLUDES(stateMu_) {
    core::MutexLock state(stateMu_);
    if (!open_) return false;
    Add(streamers);
    return true;
  }

  // The mixer lock as SpeakerAPI hands it out, to code the analysis does not follow it into:
  // both mixes, so that no stage changes while either pulls it.
  void lock() QUENLARK_NO_THREAD_SAFETY_ANALYSIS {
    fileMu_.Lock();
    memMu_.Lock();
    ++lockings_;
  }
  void unlock() QUENLARK_NO_THREAD_SAFETY_ANALYSIS {
    memMu_.Unlock();
    fileMu_.Unlock();
  }

  void Add(std::vector<stream::StreamerPtr>& streamers) QUENLARK_EXCLUDES(fileMu_, memMu_) {
    // Asked first to choose the locks; asked again under them, for a source swapped meanwhile.
    const bool anyBlocks =
        std::any_of(streamers.begin(), streamers.end(), [](const auto& s) { return s && s->MayBlock(); });
    bool handOver = false;
    bool toMemory = false;
    const auto addAll = [&]() QUENLARK_REQUIRES(memMu_) {
      for (auto& s : streamers) {
        if (!s) continue;
        if (!s->MayBlock()) {
          memMixer_.Add(std::move(s));
          toMemory = true;
        } else {
          // Its source was swapped under the mixer lock since it was asked above.
          moved_.push_back(std::move(s));
          handOver = true;
        }
      }
      memCount_.store(memMixer_.Len());
      if (handOver) handedOver_.store(true);
    };
    if (anyBlocks) {
      // Both at once, so that a pause or stop under the mixer lock finds all of them.
      core::MutexLock file(fileMu_);
      core::MutexLock mem(memMu_);
      for (auto& s : streamers) {
        if (s && s->MayBlock()) fileMixer_.Add(std::move(s));
      }
      addAll();
    } else {
      // A buffered sound does not wait behind a streamed sound's file read.
      core::MutexLock mem(memMu_);
      addAll();
    }
    // A streamed sound lets a waiting callback go only once its first frames are in the ring
    // (FillAfterIdle): woken now, the callback would hand the server silence ahead of them.
    if (toMemory) WakeHeldCallback();
    // The mixing thread is needed for a streamed sound, or to open the device again.
    if (anyBlocks || handOver || !deviceOpen_.load()) WakeMixer();
  }

  void Clear() QUENLARK_EXCLUDES(fileMu_, memMu_) {
    std::vector<stream::StreamerPtr> dropped;
    {
      // The mixers and lists keep their storage, so the callback does not allocate again.
      core::MutexLock file(fileMu_);
      core::MutexLock mem(memMu_);
      fileMixer_.TakeAll(dropped);
      memMixer_.TakeAll(dropped);
      MoveAll(moved_, dropped);
      MoveAll(ended_, dropped);
      memCount_.store(0);
    }
    // The streams are released here, outside the mixer locks.
  }

  void SetIdleClose(std::optional<std::chrono::milliseconds> after) {
    idleCloseMs_.store(after ? after->count() : kIdleCloseMs);
    heldCloseMs_.store(after ? after->count() : kHeldCloseMs);
  }
  bool DeviceOpen() QUENLARK_EXCLUDES(devMu_) {
    core::MutexLock dev(devMu_);
    return dev_ != 0;
  }

  uint64_t Underruns() const { return underruns_.load(std::memory_order_relaxed); }
  int DeviceBlock() const { return deviceBlock_.load(std::memory_order_relaxed); }

 private:
  Output() = default;

  // The mixing thread waits for adds on wakeCv_, so that a spell of silence can time out.
  void WakeMixer() QUENLARK_EXCLUDES(wakeMu_) {
    {
      core::MutexLock lock(wakeMu_);
      added_.fetch_add(1);
    }
    wakeCv_.notify_one();
  }

  // Lets a callback waiting in silence go: something came to play.
  void WakeHeldCallback() QUENLARK_EXCLUDES(holdMu_) {
    {
      core::MutexLock lock(holdMu_);
      ++fills_;
    }
    holdCv_.notify_all();
  }

  // Opens the device from want_, paused.
  bool OpenDevice(SDL_AudioSpec* have) QUENLARK_REQUIRES(devMu_) {
    // No allowed changes: SDL converts when the device wants another rate or layout.
    const SDL_AudioDeviceID dev = SDL_OpenAudioDevice(nullptr, 0, &want_, have, 0);
    if (dev == 0) return false;
    dev_ = dev;
    liveDev_.store(dev);
    return true;
  }

  // Closes dev_, once a waiting callback has let it go.
  void CloseDevice() QUENLARK_REQUIRES(devMu_) {
    if (dev_ == 0) return;
    liveDev_.store(0);
    WithoutHold([id = dev_] { SDL_CloseAudioDevice(id); });  // returns once SDL's device thread has stopped
    dev_ = 0;
  }

  // Whether SDL has given up the open device: its server went away. SDL reads a flag; no lock.
  bool DeviceGone() const {
    const SDL_AudioDeviceID id = liveDev_.load(std::memory_order_relaxed);
    return id != 0 && SDL_GetAudioDeviceStatus(id) == SDL_AUDIO_STOPPED;
  }

  // Mixing thread: the device is lost when SDL says so, or when its callback, which SDL's
  // pipewire driver calls from the server's own cycle, has not come for a while though
  // something plays on an open, running device.
  bool DeviceLost() QUENLARK_EXCLUDES(fileMu_) {
    if (!deviceOpen_.load()) return false;
    if (lost_.load() || DeviceGone()) return true;
    // Only a server goes away; a late callback on a loaded machine is no lost device.
    if (!serverDriver_ || pausedNow_.load() || held_.load()) return false;
    const int64_t silentFor = NowNs() - lastCallbackNs_.load(std::memory_order_relaxed);
    if (silentFor < kStallNs) return false;
    if (memCount_.load() > 0) return true;
    core::MutexLock file(fileMu_);
    return fileMixer_.Len() != 0;
  }

  // Mixing thread: lets the lost device go; MixLoop opens it again (OpenAgain) as soon as
  // something is to be played, on SDL's audio started afresh, so that it reaches the server
  // that answers now.
  void DropLostDevice() QUENLARK_EXCLUDES(devMu_) {
    logger::Warn("speaker: audio device lost, opening it again", "driver", driver_);
    {
      core::MutexLock dev(devMu_);
      CloseDevice();
      restartAudio_ = true;
    }
    deviceOpen_.store(false);
    recovering_ = true;
    recoveryLogged_ = false;
  }

  // Quits SDL's audio and starts it again on the same driver, within devMu_. SDL's subsystem
  // stays counted as initialised once, as Open left it, for Close to quit.
  bool RestartAudio() QUENLARK_REQUIRES(devMu_) {
    SDL_AudioQuit();
    const bool ok = SDL_AudioInit(driver_.empty() ? nullptr : driver_.c_str()) == 0;
    audioUp_ = ok;
    return ok;
  }

  // Mixing thread: the device has played silence for a spell with nothing in the mix.
  void CloseDeviceForSilence() QUENLARK_EXCLUDES(devMu_) {
    core::MutexLock dev(devMu_);
    CloseDevice();
  }

  // Mixing thread: a stream came into the mix while the device was closed. A streamed sound's
  // first periods are in the ring before the device starts, so its first block carries them.
  // A server that went away while the device was closed leaves SDL's connection to it dead:
  // then SDL's audio is started again and the opening tried once more.
  bool ReopenDevice(bool fill) QUENLARK_EXCLUDES(devMu_) {
    tail_.store(head_.load(std::memory_order_relaxed), std::memory_order_relaxed);
    if (fill) FillRing();
    core::MutexLock dev(devMu_);
    SDL_AudioSpec have{};
    bool opened = false;
    if (!restartAudio_ && audioUp_) opened = OpenDevice(&have);
    if (!opened) {
      restartAudio_ = false;
      opened = RestartAudio() && OpenDevice(&have);
    }
    if (!opened) {
      restartAudio_ = true;
      return false;
    }
    lost_.store(false);
    lastCallbackNs_.store(NowNs());
    if (!paused_) SDL_PauseAudioDevice(dev_, 0);
    return true;
  }

  void CloseLocked() QUENLARK_REQUIRES(stateMu_) {
    if (!open_) return;
    running_.store(false);
    WakeMixer();
    drained_.Bump();
    if (mixThread_.joinable()) mixThread_.join();
    {
      core::MutexLock dev(devMu_);
      CloseDevice();
      SDL_QuitSubSystem(SDL_INIT_AUDIO);  // counted once by OpenLocked, whatever RestartAudio did
      audioUp_ = false;
      restartAudio_ = false;
    }
    open_ = false;
    deviceBlock_.store(0);
    Clear();
  }

  std::size_t Queued() const {
    return head_.load(std::memory_order_relaxed) - tail_.load(std::memory_order_acquire);
  }
  bool RoomForPeriod(std::size_t goal) const { return Queued() + static_cast<std::size_t>(period_) <= goal; }
  bool RoomForPeriod() const { return RoomForPeriod(target_); }

  // Mixing thread: streams the callback found waiting join the streamed mix, and those that
  // ended there are released here.
  void TakeHandedOver() QUENLARK_EXCLUDES(fileMu_, memMu_) {
    if (!handedOver_.exchange(false)) return;
    std::vector<stream::StreamerPtr> ended;
    {
      core::MutexLock file(fileMu_);
      core::MutexLock mem(memMu_);
      for (auto& s : moved_) fileMixer_.Add(std::move(s));
      moved_.clear();
      MoveAll(ended_, ended);
    }
  }

  // Mixes periods into the ring until goal (target_ unless told) frames are queued. With
  // untilYield, periods to which no stream gave anything are left out until one does; false
  // when none did.
  void FillRing() { FillRing(target_); }
  bool FillRing(std::size_t goal, bool untilYield = false) QUENLARK_EXCLUDES(fileMu_) {
    if (scratch_.size() < static_cast<std::size_t>(period_)) scratch_.resize(static_cast<std::size_t>(period_));
    while (RoomForPeriod(goal)) {
      std::span<Frame> buf(scratch_.data(), static_cast<std::size_t>(period_));
      {
        core::MutexLock lock(fileMu_);
        fileMixer_.Stream(buf);
        if (untilYield && !fileMixer_.Yielded()) return false;
      }
      untilYield = false;
      const std::size_t head = head_.load(std::memory_order_relaxed);
      const std::size_t at = head % capacity_;
      const std::size_t first = std::min(buf.size(), capacity_ - at);
      std::memcpy(ring_.data() + at, buf.data(), first * sizeof(Frame));
      std::memcpy(ring_.data(), buf.data() + first, (buf.size() - first) * sizeof(Frame));
      head_.store(head + buf.size(), std::memory_order_release);
      // From the first period queued on, a dry ring is a gap in the sound.
      idle_.store(false);
    }
    return true;
  }

  void AdaptTarget(uint32_t drained) {
    const uint64_t underruns = underruns_.load(std::memory_order_relaxed);
    if (underruns != seenUnderruns_) {
      seenUnderruns_ = underruns;
      target_ = std::min(capacity_, target_ + static_cast<std::size_t>(period_));
      calmSince_ = drained;
    } else if (target_ > minTarget_ && drained - calmSince_ >= calmBlocks_) {
      target_ -= static_cast<std::size_t>(period_);
      calmSince_ = drained;
    }
  }

  // Runs an SDL call that takes the device's lock once a waiting callback has let it go.
  template <typename F>
  void WithoutHold(F call) QUENLARK_EXCLUDES(holdMu_) {
    {
      core::MutexLock lock(holdMu_);
      mayHold_ = false;
    }
    holdCv_.notify_all();
    call();
    core::MutexLock lock(holdMu_);
    mayHold_ = true;
  }

  // Mixing thread, streamed sounds added after a spell with nothing in the mix: fills the
  // ring and lets a waiting callback go. While it waits, the ring takes nothing before the
  // first frames a stream gives (a file may give none for a while), so the server's empty
  // queue gets the sound's start, not silence ahead of it. The server, its queue run dry, asks
  // for two blocks at once, so one more block is mixed first (at once: the sound is not heard
  // later for it).
  void FillAfterIdle() QUENLARK_EXCLUDES(holdMu_, fileMu_) {
    bool holding = false;
    {
      core::MutexLock lock(holdMu_);
      holding = holding_;
    }
    if (!holding) {
      FillRing();
    } else {
      const std::size_t goal = std::min(capacity_, target_ + static_cast<std::size_t>(deviceBlock_.load()));
      const auto giveUp = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
      while (!FillRing(goal, std::chrono::steady_clock::now() < giveUp)) {
        if (!running_.load()) return;
        {
          core::MutexLock lock(fileMu_);
          if (fileMixer_.Len() == 0) return;  // ended unheard; the callback waits on
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    }
    WakeHeldCallback();
  }

  // Device thread: waits, with nothing to play, for the next sound, without a timeout, so an
  // idle program wakes nobody. Every change it waits for (a stream added to either mix, the
  // ring filled, an SDL call to make) is made before the wake that follows it takes holdMu_.
  void HoldWhileDry(std::size_t want) QUENLARK_EXCLUDES(holdMu_) {
    core::MutexLock lock(holdMu_);
    const uint64_t fills = fills_;
    holding_ = true;
    held_.store(true);
    holdCv_.wait(lock.Native(), [&]() QUENLARK_REQUIRES(holdMu_) {
      return !mayHold_ || fills_ != fills || Queued() >= want || memCount_.load() != 0;
    });
    held_.store(false);
    holding_ = false;
  }

  bool MayHold() QUENLARK_EXCLUDES(holdMu_) {
    core::MutexLock lock(holdMu_);
    return mayHold_;
  }

  // Device thread: adds the memory streams' mix into out; whether any of them gave a frame.
  bool MixMemory(Frame* out, std::size_t want) QUENLARK_EXCLUDES(memMu_) {
    bool yielded = false;
    bool handOver = false;
    bool ended = false;
    {
      core::MutexLock mem(memMu_);
      // A device about to close for silence would cut what it pulls now: the sound waits whole
      // for the device to open again.
      if (memMixer_.Len() == 0 || closing_) return false;
      // A stage's source changes only under the mixer lock, so the chains need a look only
      // after someone held it.
      if (lockings_ != lookedAt_) {
        lookedAt_ = lockings_;
        memMixer_.TakeBlocking(moved_);
      }
      memMixer_.StreamAdd(std::span<Frame>(out, want), 1.0f, {});
      yielded = memMixer_.Yielded();
      memCount_.store(memMixer_.Len());
      ended = memMixer_.Len() == 0;
      // Streams that ended are released by the mixing thread: a chain's last owner may be the
      // mix, and its release frees memory. One wake until it has taken them.
      handOver = (!moved_.empty() || !ended_.empty()) && !handedOver_.exchange(true);
    }
    // The mixing thread takes over what was handed over, and counts the silence from the end.
    if (handOver || ended) WakeMixer();
    return yielded;
  }

  void MixLoop() QUENLARK_EXCLUDES(fileMu_, memMu_) {
    NameThisThread("mixer");
    deviceOpen_.store(true);
    bool fromIdle = true;
    // The device's thread runs at the priority SDL gives its audio thread; the thread that feeds
    // it must not be starved behind it on a busy machine. Refused without the rights: no harm.
    SDL_SetThreadPriority(SDL_THREAD_PRIORITY_TIME_CRITICAL);
    while (running_.load()) {
      // Read before looking at the mix, so an Add in between ends the wait at once.
      const uint32_t added = added_.load();
      TakeHandedOver();
      if (DeviceLost()) DropLostDevice();
      bool streamedEmpty = false;
      {
        core::MutexLock lock(fileMu_);
        streamedEmpty = fileMixer_.Len() == 0;
      }
      if (streamedEmpty) {
        idle_.store(true);
        fromIdle = true;
        if (!deviceOpen_ && memCount_.load() > 0) {
          if (!OpenAgain(false)) continue;
        }
        WaitForAdd(added);
        continue;
      }
      if (!deviceOpen_ && !OpenAgain(true)) continue;
      const uint32_t drained = drained_.Load();
      AdaptTarget(drained);
      if (fromIdle && holdWhenDry_) {
        FillAfterIdle();
      } else {
        FillRing();
      }
      fromIdle = false;
      // The callback moves drained_ each time it takes frames; a callback that stops coming
      // is a lost device, looked at every so often.
      if (!RoomForPeriod()) drained_.WaitWhileFor(drained, kWatchEvery);
    }
  }

  // Mixing thread: opens the device closed for silence; on failure nothing would pull the
  // streams, so they leave the mix and no PlayAndWait waits for ever. A device lost to its
  // server instead is tried again every so often, keeping the streams, until the server answers.
  bool OpenAgain(bool fill) QUENLARK_EXCLUDES(wakeMu_) {
    if (ReopenDevice(fill)) {
      deviceOpen_.store(true);
      if (recovering_) {
        recovering_ = false;
        logger::Info("speaker: audio device opened again", "driver", driver_);
      }
      return true;
    }
    if (recovering_) {
      if (!recoveryLogged_) {
        recoveryLogged_ = true;
        logger::Warn("speaker: sound server not back yet, trying again", "driver", driver_, "error", SDL_GetError());
      }
      core::MutexLock lock(wakeMu_);
      wakeCv_.wait_for(lock.Native(), kRetryEvery, [&] { return !running_.load(); });
      return false;
    }
    logger::Error("speaker: reopen audio device", "error", SDL_GetError());
    Clear();
    return false;
  }

  // Sleeps until a stream is added; with the device open, at most the spell of silence after
  // which the device is closed, and with buffered sounds playing, long enough to look at the
  // device now and then. A device whose callback holds while nothing plays costs nothing
  // meanwhile and is kept far longer: opened again through a server, it costs a new stream,
  // tens of milliseconds at the next tap.
  void WaitForAdd(uint32_t added) QUENLARK_EXCLUDES(wakeMu_, fileMu_, memMu_) {
    core::MutexLock lock(wakeMu_);
    auto woken = [&] { return added_.load() != added || !running_.load(); };
    if (!deviceOpen_) {
      wakeCv_.wait(lock.Native(), woken);
      return;
    }
    if (memCount_.load() > 0) {
      wakeCv_.wait_for(lock.Native(), kWatchEvery, woken);
      return;
    }
    const int64_t spell = holdWhenDry_ ? heldCloseMs_.load() : idleCloseMs_.load();
    if (wakeCv_.wait_for(lock.Native(), std::chrono::milliseconds(spell), woken)) return;
    lock.Unlock();
    // Not before the device has played what is queued.
    if (Queued() != 0) return;
    {
      // Only if both mixes are still empty: an add may have come just now. One that comes
      // while the device closes is left for the device opened again (MixLoop looks at once).
      core::MutexLock file(fileMu_);
      core::MutexLock mem(memMu_);
      if (fileMixer_.Len() != 0 || memMixer_.Len() != 0 || !moved_.empty()) return;
      closing_ = true;
    }
    CloseDeviceForSilence();
    // Before the mix is looked at again, so an add either sees it or is seen (Add).
    deviceOpen_.store(false);
    core::MutexLock mem(memMu_);
    closing_ = false;
  }

  static void Callback(void* userdata, Uint8* bytes, int len) {
    auto* self = static_cast<Output*>(userdata);
    auto* out = reinterpret_cast<Frame*>(bytes);
    const std::size_t want = static_cast<std::size_t>(len) / sizeof(Frame);
    self->lastCallbackNs_.store(NowNs(), std::memory_order_relaxed);
    // SDL goes on calling a device it found gone (the server quit), with nowhere to play: the
    // mixing thread opens it again. A lost device does not hold: nothing would end the wait.
    const bool gone = self->DeviceGone();
    if (gone) {
      // Nothing is pulled while there is nowhere to play it: the sounds go on where they
      // stopped once the device is back.
      if (!self->lost_.exchange(true)) self->WakeMixer();
      std::fill(out, out + want, Frame{});
      return;
    }
    bool held = false;
    if (self->holdWhenDry_ && self->Queued() == 0 && self->idle_.load() && self->memCount_.load() == 0) {
      self->HoldWhileDry(want);
      held = true;
      self->lastCallbackNs_.store(NowNs(), std::memory_order_relaxed);
    }
    const std::size_t tail = self->tail_.load(std::memory_order_relaxed);
    const std::size_t avail = self->head_.load(std::memory_order_acquire) - tail;
    const std::size_t n = std::min(want, avail);
    const std::size_t at = tail % self->capacity_;
    const std::size_t first = std::min(n, self->capacity_ - at);
    std::memcpy(out, self->ring_.data() + at, first * sizeof(Frame));
    std::memcpy(out + first, self->ring_.data(), (n - first) * sizeof(Frame));
    self->tail_.store(tail + n, std::memory_order_release);
    // At once, so the mixing thread refills while the memory mix is made.
    self->drained_.Bump();
    if (n < want) {
      std::fill(out + n, out + want, Frame{});
      // Silence with no streamed sound is what the device should play.
      if (!self->idle_.load()) self->underruns_.fetch_add(1, std::memory_order_relaxed);
    }
    if (self->memCount_.load() > 0) {
      bool yielded = self->MixMemory(out, want);
      // Woken by a sound still being decoded: its start, not silence, goes first to the
      // server's empty queue (for half a second at most).
      if (held && n == 0) {
        const auto giveUp = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
        while (!yielded && self->memCount_.load() > 0 && self->Queued() == 0 && self->MayHold() &&
               std::chrono::steady_clock::now() < giveUp) {
          std::this_thread::sleep_for(std::chrono::milliseconds(1));
          yielded = self->MixMemory(out, want);
        }
      }
    }
    if (DeviceObserver fn = observerFn.load(std::memory_order_acquire)) {
      fn(observerUser.load(std::memory_order_relaxed), out, want);
    }
  }

  // Open, Close, Pause; taken before any other of these locks.
  core::Mutex stateMu_ QUENLARK_ACQUIRED_BEFORE(devMu_, wakeMu_, fileMu_);
  // Between a good Open and Close, whether or not the device is.
  bool open_ QUENLARK_GUARDED_BY(stateMu_) = false;
  // The device, which the mixing thread closes and opens again while it runs.
  core::Mutex devMu_ QUENLARK_ACQUIRED_BEFORE(holdMu_);
  SDL_AudioDeviceID dev_ QUENLARK_GUARDED_BY(devMu_) = 0;
  bool paused_ QUENLARK_GUARDED_BY(devMu_) = false;
  SDL_AudioSpec want_ QUENLARK_GUARDED_BY(devMu_) = {};
  // The mixing thread's own view of dev_ != 0, written by it alone; Add reads it.
  std::atomic<bool> deviceOpen_{true};
  bool holdWhenDry_ = false;  // set by Open before the device is unpaused
  core::Mutex holdMu_;  // for the callback waiting while dry
  std::condition_variable holdCv_;
  bool mayHold_ QUENLARK_GUARDED_BY(holdMu_) = true;
  bool holding_ QUENLARK_GUARDED_BY(holdMu_) = false;
  uint64_t fills_ QUENLARK_GUARDED_BY(holdMu_) = 0;
  static constexpr int64_t kIdleCloseMs = 2000;
  static constexpr int64_t kHeldCloseMs = 10 * 60 * 1000;
  std::atomic<int64_t> idleCloseMs_{kIdleCloseMs};
  std::atomic<int64_t> heldCloseMs_{kHeldCloseMs};
  // The device SDL calls back for, 0 while none; the callback's last call; whether it holds.
  std::atomic<SDL_AudioDeviceID> liveDev_{0};
  std::atomic<int64_t> lastCallbackNs_{0};
  std::atomic<bool> held_{false};
  std::atomic<bool> pausedNow_{false};  // paused_, for looks without devMu_
  // Set by the callback when SDL has given the device up.
  std::atomic<bool> lost_{false};
  static constexpr int64_t kStallNs = 500'000'000;
  static constexpr std::chrono::milliseconds kWatchEvery{250};
  static constexpr std::chrono::milliseconds kRetryEvery{250};
  // The mixing thread's own, while a lost device is opened again.
  bool recovering_ = false;
  bool recoveryLogged_ = false;
  // SDL's audio is initialised; it must be started again before the next opening.
  bool audioUp_ QUENLARK_GUARDED_BY(devMu_) = false;
  bool restartAudio_ QUENLARK_GUARDED_BY(devMu_) = false;
  std::string driver_;  // set by Open before the mixing thread starts
  bool serverDriver_ = false;  // the same
  // An opening that failed for want of a server or device, tried again by the next sound.
  bool deviceFailure_ QUENLARK_GUARDED_BY(stateMu_) = false;
  std::atomic<int> retryRate_{0};
  int retryBuffer_ QUENLARK_GUARDED_BY(stateMu_) = 0;
  std::chrono::steady_clock::time_point lastTry_ QUENLARK_GUARDED_BY(stateMu_);
  core::Mutex wakeMu_;
  std::condition_variable wakeCv_;
  std::thread mixThread_;
  std::atomic<bool> running_{false};
  // Moved by Add and by the callback; the mixing thread waits on them.
  std::atomic<uint32_t> added_{0};
  WakeCounter drained_;
  // Set by the mixing thread while no streamed sound is in its mix.
  std::atomic<bool> idle_{true};

  // The streams mixed ahead into the ring (they may wait), by the mixing thread.
  core::Mutex fileMu_ QUENLARK_ACQUIRED_BEFORE(memMu_);
  stream::Mixer fileMixer_ QUENLARK_GUARDED_BY(fileMu_);
  std::vector<Frame> scratch_;
  // The streams the callback mixes itself, and those it found waiting, for the mixing thread.
  core::Mutex memMu_ QUENLARK_ACQUIRED_BEFORE(wakeMu_, holdMu_);
  stream::Mixer memMixer_ QUENLARK_GUARDED_BY(memMu_);
  std::vector<stream::StreamerPtr> moved_ QUENLARK_GUARDED_BY(memMu_);
  std::vector<stream::StreamerPtr> ended_ QUENLARK_GUARDED_BY(memMu_);  // dropped by the memory mix
  std::atomic<bool> handedOver_{false};  // moved_ or ended_ holds something
  bool closing_ QUENLARK_GUARDED_BY(memMu_) = false;  // the device closes for silence
  uint64_t lockings_ QUENLARK_GUARDED_BY(memMu_) = 0;  // times the mixer lock was taken
  uint64_t lookedAt_ QUENLARK_GUARDED_BY(memMu_) = 0;  // lockings_ when the chains were last looked at
  // memMixer_.Len(), for looks without the lock.
  std::atomic<std::size_t> memCount_{0};

  std::vector<Frame> ring_;
  std::size_t capacity_ = 1;
  static constexpr std::size_t kCalmSeconds = 5;
  // Read and written by the mixing thread only (and by Open before it starts).
  std::size_t target_ = 0;
  std::size_t minTarget_ = 0;
  uint64_t seenUnderruns_ = 0;
  uint32_t calmBlocks_ = 1;  // device blocks in kCalmSeconds
  uint32_t calmSince_ = 0;
  int period_ = 256;
  std::atomic<std::size_t> head_{0};  // frames written, ever
  std::atomic<std::size_t> tail_{0};  // frames read, ever
  std::atomic<uint64_t> underruns_{0};
  std::atomic<int> deviceBlock_{0};
};

// Counts down the streams of one PlayAndWait.
struct WaitGroup {
  core::Mutex mu;
  std::condition_variable cv;
  int pending QUENLARK_GUARDED_BY(mu) = 0;

  void Done() QUENLARK_EXCLUDES(mu) {
    core::MutexLock lock(mu);
    --pending;
    cv.notify_all();
  }
};

// Passes a stream on and tells the wait group once, when it ends or leaves the mix.
class Notifying final : public stream::Streamer {
 public:
  Notifying(stream::StreamerPtr inner, std::shared_ptr<WaitGroup> group)
      : inner_(std::move(inner)), group_(std::move(group)) {}
  // The group goes with the stream, so the waiter's return never leaves its release to the
  // thread that mixes.
  ~Notifying() override { Notify(); }

  Pull Stream(std::span<Frame> frames) override {
    const Pull p = inner_->Stream(frames);
    if (!p.ok) Notify();
    return p;
  }
  Pull StreamAdd(std::span<Frame> out, float gain, std::span<Frame> scratch) override {
    const Pull p = inner_->StreamAdd(out, gain, scratch);
    if (!p.ok) Notify();
    return p;
  }
  std::optional<Error> Err() const override { return inner_->Err(); }
  bool MayBlock() const override { return inner_->MayBlock(); }

 private:
  void Notify() {
    if (group_ && !notified_) {
      notified_ = true;
      group_->Done();
    }
  }
  stream::StreamerPtr inner_;
  std::shared_ptr<WaitGroup> group_;
  bool notified_ = false;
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
void realSpeaker::Lock() { Output::Get().lock(); }
void realSpeaker::Unlock() { Output::Get().unlock(); }

void realSpeaker::Play(std::vector<stream::StreamerPtr> streamers) {
  Output::Get().RetryOpen();
  Output::Get().Add(streamers);
}

void realSpeaker::PlayAndWait(std::vector<stream::StreamerPtr> streamers) {
  auto group = std::make_shared<WaitGroup>();
  std::vector<stream::StreamerPtr> wrapped;
  for (auto& s : streamers) {
    if (!s) continue;
    wrapped.push_back(std::make_shared<Notifying>(std::move(s), group));
  }
  if (wrapped.empty()) return;
  {
    // Before any of them can be in the mix.
    core::MutexLock lock(group->mu);
    group->pending = static_cast<int>(wrapped.size());
  }
  Output& out = Output::Get();
  out.RetryOpen();
  if (!out.AddIfOpen(wrapped)) {
    out.Add(wrapped);
    return;
  }
  wrapped.clear();  // the mix holds the only references now
  core::MutexLock lock(group->mu);
  group->cv.wait(lock.Native(), [&]() QUENLARK_REQUIRES(group->mu) { return group->pending == 0; });
}

Status realSpeaker::Resume() { return Output::Get().Pause(false); }
Status realSpeaker::Suspend() { return Output::Get().Pause(true); }
stream::SampleRate realSpeaker::SampleRate() const { return stream::SampleRate{sampleRate.load()}; }

std::shared_ptr<SpeakerAPI> NewRealSpeaker() {
  logger::Debug("RealSpeaker initialized");
  return std::make_shared<realSpeaker>();
}

uint64_t SpeakerUnderruns() { return Output::Get().Underruns(); }
int SpeakerDeviceBlock() { return Output::Get().DeviceBlock(); }
bool SpeakerDeviceOpen() { return Output::Get().DeviceOpen(); }
void SetSpeakerIdleClose(std::optional<std::chrono::milliseconds> after) { Output::Get().SetIdleClose(after); }

void SetDeviceObserver(DeviceObserver fn, void* user) {
  observerFn.store(nullptr, std::memory_order_release);
  observerUser.store(user, std::memory_order_relaxed);
  observerFn.store(fn, std::memory_order_release);
}

}  // namespace quenlark::audio
