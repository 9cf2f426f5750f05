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

#include "audio/frame_ring.h"
#include "audio/output_device.h"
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

// SDL raises the thread that calls back to its audio priority where the thread is its own; SDL's
// pipewire driver calls back from PipeWire's loop thread, left at the default, where a busy
// machine makes the memory mix late for the server's cycle. Once per thread, at its first call
// (refused without the rights: no harm).
void RaiseCallbackThread() {
  thread_local bool raised = false;
  if (raised) return;
  raised = true;
  SDL_SetThreadPriority(SDL_THREAD_PRIORITY_TIME_CRITICAL);
}

// Moves every stream of from to the end of to; from keeps its storage.
void MoveAll(std::vector<stream::StreamerPtr>& from, std::vector<stream::StreamerPtr>& to) {
  std::move(from.begin(), from.end(), std::back_inserter(to));
  from.clear();
}

// The process's one audio output. The callback takes the streamed sounds' frames from the
// ring and adds the memory mix to them.
//
// Streams that never wait (samples in memory) are mixed by SDL's callback itself, under
// memMu_, into each block as the device asks for it: a tap is heard in the next block, and
// while they play only the mixing thread's look at the device (every 250 ms, through a sound
// server) wakes for them. Streams that may wait (a file decoded as it plays) are mixed ahead
// by the mixing thread in short periods, under fileMu_, into the ring (FrameRing), so no file
// is ever read on the device's thread. A stream the callback finds waiting (its source was
// swapped) is handed to the mixing thread, and so are the streams that end in the memory mix,
// to be released there.
//
// The ring is kept at one device block plus one period: enough for the device's next request
// while the following period is mixed, and little enough that a streamed sound is heard about
// one block later. Where the machine cannot keep to that (the device found the ring dry while
// a stream played) it keeps one period more for each such gap, up to the buffer size asked
// for, and gives one back after every few seconds without a gap. With no streamed sound the
// mixing thread sleeps until a stream is added. SDL's device thread keeps running while the
// device is open, even paused, so after a spell of silence with nothing in either mix the
// mixing thread closes the device (OutputDevice), and opens it again when the next stream is
// added. On a sound server's drivers the callback holds instead while nothing plays (see
// OutputDevice), and on SDL's pulseaudio driver the device then stays open far longer: nothing
// may hold the mixer locks while it calls SDL, as the callback takes memMu_ under SDL's device
// lock.
class Output {
 public:
  static Output& Get() {
    static Output* out = new Output();  // never destroyed: SDL may call back during exit
    return *out;
  }

  Status Open(int rate, int bufferSize) QUENLARK_EXCLUDES(retryMu_, stateMu_) {
    core::MutexLock retry(retryMu_);
    StopRetrying();
    core::MutexLock state(stateMu_);
    CloseLocked();
    Status st = OpenLocked(rate, bufferSize);
    if (!st && deviceFailure_) {
      // The server may come later (a desktop starting, a restart): what waits to be played
      // opens it once it answers.
      retryBuffer_ = bufferSize;
      lastTry_ = std::chrono::steady_clock::now();
      retryRate_.store(rate);
      stopRetry_.store(false);
      // SDL's own thread: SDL frees what it keeps for a thread (its last error) as the thread ends.
      retryThread_ = SDL_CreateThread(
          [](void* self) {
            static_cast<Output*>(self)->RetryLoop();
            return 0;
          },
          "speaker retry", this);
    }
    return st;
  }

  // A call that expects sound and may wait (adding a stream), while an opening that failed for
  // want of a server or device waits: the opening is tried again now, unless it was just tried.
  void RetryOpen() QUENLARK_EXCLUDES(stateMu_) {
    if (retryRate_.load(std::memory_order_relaxed) == 0) return;
    core::MutexLock state(stateMu_);
    if (!RetryOver() && TimeToNextTry(kNudgedRetry).count() <= 0) (void)TryOpenLocked();
  }

  // The same for a call that may not wait (a sound resumed under the mixer lock): the retrying
  // thread tries. No lock and no SDL call here.
  void NudgeRetry() {
    if (retryRate_.load(std::memory_order_relaxed) != 0) retryNudges_.Bump();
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
    ring_.Reset(static_cast<std::size_t>(bufferSize));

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
    if (!device_.Open(want, &have)) {
      Error err = OpenFailure("open audio device", SDL_GetError());
      SDL_QuitSubSystem(SDL_INIT_AUDIO);
      deviceFailure_ = true;
      return Fail(std::move(err));
    }
    open_ = true;
    // SDL's pipewire driver runs the stream's node in this process, on PipeWire's data thread,
    // which wakes at every cycle of the graph while the device is open, held or not.
    keepHeld_ = DriverIs("pulseaudio");
    driver_ = SDL_GetCurrentAudioDriver() ? SDL_GetCurrentAudioDriver() : "";
    serverDriver_.store(ServerDriver(driver_.c_str()));
    // SDL's pulseaudio driver tells itself when its server went (Gone); SDL's pipewire driver's
    // callback simply stops coming.
    watchStalls_ = DriverIs("pipewire");
    lost_.store(false);
    callbacks_.store(0);
    lastCallbackNs_.store(NowNs());

    const std::size_t block = have.samples > 0 ? have.samples : want.samples;
    deviceBlock_.store(static_cast<int>(block));
    target_ = std::min(ring_.Capacity(), block + static_cast<std::size_t>(period));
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
    device_.Start();
    return {};
  }

  void Close() QUENLARK_EXCLUDES(retryMu_, stateMu_) {
    core::MutexLock retry(retryMu_);
    StopRetrying();
    core::MutexLock state(stateMu_);
    CloseLocked();
  }

  Status Pause(bool pause) QUENLARK_EXCLUDES(stateMu_) {
    core::MutexLock state(stateMu_);
    if (!open_) return Fail("speaker: the output is not open");
    if (!pause) {
      // The watch counts the callbacks of a device let go again from now, as after an opening:
      // until its first callback it has merely not started yet.
      callbacks_.store(0);
      lastCallbackNs_.store(NowNs());
    }
    device_.SetPaused(pause);
    return {};
  }

  // Adds the streams only while the output is open, so a Close cannot strand them.
  bool AddIfOpen(std::vector<stream::StreamerPtr>& streamers) QUENLARK_EXCLUDES(stateMu_) {
    core::MutexLock state(stateMu_);
    if (!open_) return false;
    Add(streamers);
    return true;
  }

  // The settings' share of the mixer lock: its holders change only what pulls read without
  // waiting (stream::Volume's level), so it keeps no pull waiting; it only keeps its holders
  // one at a time.
  void LockSettings() QUENLARK_ACQUIRE(settingsMu_) { settingsMu_.Lock(); }
  void UnlockSettings() QUENLARK_RELEASE(settingsMu_) { settingsMu_.Unlock(); }

  uint64_t BusyBlocks() const { return busyBlocks_.load(std::memory_order_relaxed); }

  // The mixer lock as SpeakerAPI hands it out, to code the analysis does not follow it into:
  // both mixes, so that no stage changes while either pulls it.
  void lock() QUENLARK_NO_THREAD_SAFETY_ANALYSIS {
    // Resuming a sound, say, expects the output.
    NudgeRetry();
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
    bool firstInMemory = false;
    const auto addAll = [&]() QUENLARK_REQUIRES(memMu_) {
      const bool memoryWasEmpty = memMixer_.Len() == 0;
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
      firstInMemory = toMemory && memoryWasEmpty;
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
    if (toMemory) device_.LetGo();
    NudgeRetry();
    // The mixing thread is needed for a streamed sound, or to open the device again. Through a
    // server it also watches while buffered sounds play (WaitForAdd): asleep for the spell of
    // silence, it would not see a server gone meanwhile, whose callback simply stops coming.
    if (anyBlocks || handOver || !deviceOpen_.load() || (firstInMemory && serverDriver_.load())) WakeMixer();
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
    // A mixing thread asleep for the old spell counts the new one from now.
    WakeMixer();
  }
  bool DeviceOpen() { return device_.IsOpen(); }

  uint64_t Underruns() const { return underruns_.load(std::memory_order_relaxed); }
  int DeviceBlock() const { return deviceBlock_.load(std::memory_order_relaxed); }

 private:
  Output() = default;

  // Wakes the mixing thread; no lock, so the callback may call it. A system call only when
  // the mixing thread sleeps.
  void WakeMixer() { added_.Bump(); }

  // Mixing thread: sleeps until added_ moves from seen (or the output closes), for at most
  // bound; whether it moved.
  bool SleepUntilAdd(uint32_t seen, std::optional<std::chrono::milliseconds> bound) {
    const auto until = std::chrono::steady_clock::now() + bound.value_or(std::chrono::milliseconds(0));
    while (added_.Load() == seen && running_.load()) {
      if (!bound) {
        added_.WaitWhile(seen);
        continue;
      }
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
      if (left.count() <= 0) return false;
      added_.WaitWhileFor(seen, left);
    }
    return true;
  }

  // Retrying thread, while an opening that failed waits: tries again when a call expects sound,
  // and at most once a second while something waits in the mix, until the output opens (or
  // fails for a reason that no server would mend, or Open or Close come).
  void RetryLoop() QUENLARK_EXCLUDES(stateMu_, fileMu_) {
    NameThisThread("speaker retry");
    uint32_t handled = retryNudges_.Load();
    while (!stopRetry_.load()) {
      const uint32_t nudges = retryNudges_.Load();
      const bool nudged = nudges != handled;
      if (!nudged && !SomethingWaits()) {
        retryNudges_.WaitWhile(nudges);
        continue;
      }
      std::chrono::milliseconds left{0};
      {
        core::MutexLock state(stateMu_);
        if (RetryOver()) return;
        left = TimeToNextTry(nudged ? kNudgedRetry : kBackgroundRetry);
        if (left.count() <= 0) {
          handled = nudges;
          if (TryOpenLocked()) return;
          continue;
        }
      }
      retryNudges_.WaitWhileFor(nudges, left);
    }
  }

  bool RetryOver() QUENLARK_REQUIRES(stateMu_) { return retryRate_.load() == 0 || open_ || stopRetry_.load(); }

  std::chrono::milliseconds TimeToNextTry(std::chrono::milliseconds every) QUENLARK_REQUIRES(stateMu_) {
    return std::chrono::ceil<std::chrono::milliseconds>(lastTry_ + every - std::chrono::steady_clock::now());
  }

  // Tries the opening that failed again; whether the retries are over (it opened, or failed for
  // a reason that no server mends).
  bool TryOpenLocked() QUENLARK_REQUIRES(stateMu_) {
    lastTry_ = std::chrono::steady_clock::now();
    const int rate = retryRate_.load();
    if (OpenLocked(rate, retryBuffer_)) {
      retryRate_.store(0);
      logger::Info("speaker: audio output opened on a later try", "sampleRate", rate, "bufferSize", retryBuffer_,
                   "driver", SDL_GetCurrentAudioDriver() ? SDL_GetCurrentAudioDriver() : "");
      return true;
    }
    if (!deviceFailure_) {
      retryRate_.store(0);
      return true;
    }
    return false;
  }

  // Streams in the mix of an output that is not open.
  bool SomethingWaits() QUENLARK_EXCLUDES(fileMu_) {
    if (memCount_.load() > 0) return true;
    core::MutexLock file(fileMu_);
    return fileMixer_.Len() != 0;
  }

  void StopRetrying() QUENLARK_REQUIRES(retryMu_) {
    retryRate_.store(0);
    stopRetry_.store(true);
    retryNudges_.Bump();
    if (retryThread_ != nullptr) SDL_WaitThread(retryThread_, nullptr);
    retryThread_ = nullptr;
  }

  // Mixing thread: the device is lost when SDL says so, or when its callback, which SDL's
  // pipewire driver calls at the server's cycles and simply stops calling when the server
  // goes, has not come for a while though something plays on an open, running device. Only
  // the device opened last is judged, by its own callbacks: a stream just made may wait a
  // while for its server's first requests (PulseAudio has been seen to wait over a second),
  // so a device that has not yet called back steadily gets far longer. A held device waits
  // for the next sound, which is no stall.
  bool DeviceLost() QUENLARK_EXCLUDES(fileMu_) {
    if (!deviceOpen_.load()) return false;
    if (lost_.load() || device_.Gone()) return true;
    if (!watchStalls_ || device_.Paused() || device_.Held()) return false;
    const int64_t silentFor = NowNs() - lastCallbackNs_.load(std::memory_order_relaxed);
    const bool steady = callbacks_.load(std::memory_order_relaxed) >= kSteadyCallbacks;
    if (silentFor < (steady ? kStallNs : kFirstStallNs)) return false;
    if (memCount_.load() > 0) return true;
    core::MutexLock file(fileMu_);
    return fileMixer_.Len() != 0;
  }

  // Mixing thread: lets the lost device go; MixLoop opens it again (OpenAgain) as soon as
  // something is to be played, on SDL's audio started afresh, so that it reaches the server
  // that answers now.
  void DropLostDevice() {
    logger::Warn("speaker: audio device lost, opening it again", "driver", driver_);
    device_.Lose();
    deviceOpen_.store(false);
    recovering_ = true;
    recoveryLogged_ = false;
  }

  // Mixing thread: the device has played silence for a spell with nothing in the mix.
  void CloseDeviceForSilence() { device_.Close(); }

  // Mixing thread: a stream came into the mix while the device was closed. A streamed sound's
  // first periods are in the ring before the device starts, so its first block carries them.
  // A server that went away while the device was closed leaves SDL's connection to it dead:
  // then SDL's audio is started again and the opening tried once more.
  bool ReopenDevice(bool fill) {
    ring_.Discard();
    if (fill) FillRing();
    // Before SDL calls back: no callback of the device closed before is left to set them.
    lost_.store(false);
    callbacks_.store(0);
    lastCallbackNs_.store(NowNs());
    return device_.Reopen(driver_);
  }

  void CloseLocked() QUENLARK_REQUIRES(stateMu_) {
    if (!open_) return;
    running_.store(false);
    WakeMixer();
    drained_.Bump();
    if (mixThread_.joinable()) mixThread_.join();
    device_.Shutdown();  // SDL's audio was counted once by OpenLocked, whatever a restart did
    open_ = false;
    deviceBlock_.store(0);
    Clear();
  }

  std::size_t Queued() const { return ring_.Queued(); }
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
      ring_.Write(buf);  // room for it was made sure of above
      // From the first period queued on, a dry ring is a gap in the sound.
      idle_.store(false);
    }
    return true;
  }

  void AdaptTarget(uint32_t drained) {
    const uint64_t underruns = underruns_.load(std::memory_order_relaxed);
    if (underruns != seenUnderruns_) {
      seenUnderruns_ = underruns;
      target_ = std::min(ring_.Capacity(), target_ + static_cast<std::size_t>(period_));
      calmSince_ = drained;
    } else if (target_ > minTarget_ && drained - calmSince_ >= calmBlocks_) {
      target_ -= static_cast<std::size_t>(period_);
      calmSince_ = drained;
    }
  }

  // Mixing thread, streamed sounds added after a spell with nothing in the mix: fills the
  // ring and lets a waiting callback go. While it waits, the ring takes nothing before the
  // first frames a stream gives (a file may give none for a while), so the server's empty
  // queue gets the sound's start, not silence ahead of it. PulseAudio's server, its queue run
  // dry, asks for two blocks at once, so one more block is mixed first (at once: the sound is
  // not heard later for it).
  void FillAfterIdle() QUENLARK_EXCLUDES(fileMu_) {
    if (!device_.Held()) {
      FillRing();
    } else {
      const std::size_t goal = std::min(ring_.Capacity(), target_ + static_cast<std::size_t>(deviceBlock_.load()));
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
    device_.LetGo();
  }

  // Device thread: adds the memory streams' mix into out; whether any of them gave a frame.
  bool MixMemory(Frame* out, std::size_t want) QUENLARK_EXCLUDES(memMu_) {
    bool yielded = false;
    bool handOver = false;
    bool ended = false;
    if (!TryLockMemory()) {
      busyBlocks_.fetch_add(1, std::memory_order_relaxed);
      return false;
    }
    {
      core::MutexLock mem(memMu_, std::adopt_lock);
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

  // Device thread: memMu_, if it comes within some tens of microseconds. Changes of settings do
  // not take it (LockSettings); its other holders (adding and clearing streams, taking a chain
  // out of the mix, a chain's source swapped) hold it for a few instructions. One descheduled
  // meanwhile costs this block its memory mix, not the device its blocks.
  bool TryLockMemory() QUENLARK_TRY_ACQUIRE(true, memMu_) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(50);
    do {
      if (memMu_.TryLock()) return true;
    } while (std::chrono::steady_clock::now() < until);
    return false;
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
      const uint32_t added = added_.Load();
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
      if (fromIdle && serverDriver_.load()) {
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
  bool OpenAgain(bool fill) {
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
      // Sounds added meanwhile do not hurry it.
      const auto until = std::chrono::steady_clock::now() + kRetryEvery;
      while (running_.load() && std::chrono::steady_clock::now() < until) {
        SleepUntilAdd(added_.Load(), std::chrono::ceil<std::chrono::milliseconds>(until - std::chrono::steady_clock::now()));
      }
      return false;
    }
    logger::Error("speaker: reopen audio device", "error", SDL_GetError());
    Clear();
    return false;
  }

  // Sleeps until a stream is added; with the device open, at most the spell of silence after
  // which the device is closed, and with buffered sounds playing, long enough to look at the
  // device now and then. A device held on SDL's pulseaudio driver costs nothing meanwhile and
  // is kept far longer: opened again through a server, it costs a new stream, tens of
  // milliseconds at the next tap.
  void WaitForAdd(uint32_t added) QUENLARK_EXCLUDES(fileMu_, memMu_) {
    if (!deviceOpen_) {
      SleepUntilAdd(added, std::nullopt);
      return;
    }
    if (memCount_.load() > 0) {
      SleepUntilAdd(added, kWatchEvery);
      return;
    }
    const int64_t spell = keepHeld_ ? heldCloseMs_.load() : idleCloseMs_.load();
    if (SleepUntilAdd(added, std::chrono::milliseconds(spell))) return;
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

  // SDL's callback: the streamed sounds' frames from the ring, the memory mix added to them.
  static void Callback(void* userdata, Uint8* bytes, int len) {
    auto* self = static_cast<Output*>(userdata);
    struct Returns {
      OutputDevice& device;
      ~Returns() { device.Returned(); }
    } returns{self->device_};
    auto* out = reinterpret_cast<Frame*>(bytes);
    const std::size_t want = static_cast<std::size_t>(len) / sizeof(Frame);
    self->lastCallbackNs_.store(NowNs(), std::memory_order_relaxed);
    self->callbacks_.fetch_add(1, std::memory_order_relaxed);
    RaiseCallbackThread();
    if (self->SilenceForLostDevice(out, want)) return;
    const bool held = self->HoldWhileNothingPlays(want);
    const std::size_t taken = self->TakeFromRing(out, want);
    if (self->memCount_.load() > 0) self->AddMemoryMix(out, want, held && taken == 0);
    if (DeviceObserver fn = observerFn.load(std::memory_order_acquire)) {
      fn(observerUser.load(std::memory_order_relaxed), out, want);
    }
  }

  // Device thread: SDL goes on calling a device it found gone (the server quit), with nowhere
  // to play; the mixing thread opens it again. Nothing is pulled meanwhile, so the sounds go on
  // where they stopped once the device is back, and a lost device does not hold (nothing would
  // end the wait).
  bool SilenceForLostDevice(Frame* out, std::size_t want) {
    if (!device_.Gone()) return false;
    if (!lost_.exchange(true)) WakeMixer();
    std::fill(out, out + want, Frame{});
    return true;
  }

  // Device thread: on a sound server's driver, with nothing to play, waits for the next sound
  // without a timeout, so that no silence is queued ahead of it; whether it did.
  bool HoldWhileNothingPlays(std::size_t want) {
    if (!serverDriver_.load() || Queued() != 0 || !idle_.load() || memCount_.load() != 0) return false;
    // A hold is no stalled callback (DeviceLost): its time is the hold's end.
    device_.Hold([this, want] { return Queued() >= want || memCount_.load() != 0; },
                 [this] { lastCallbackNs_.store(NowNs(), std::memory_order_relaxed); });
    return true;
  }

  // Device thread: the ring's frames into out, silence after them; how many there were.
  std::size_t TakeFromRing(Frame* out, std::size_t want) {
    const std::size_t n = ring_.Read(std::span<Frame>(out, want));
    // At once, so the mixing thread refills while the memory mix is made.
    drained_.Bump();
    if (n < want) {
      std::fill(out + n, out + want, Frame{});
      // Silence with no streamed sound is what the device should play.
      if (!idle_.load()) underruns_.fetch_add(1, std::memory_order_relaxed);
    }
    return n;
  }

  // Device thread: adds the memory streams' mix into out. Woken from a hold by a sound still
  // being decoded, its start, not silence, goes first to the server's empty queue (for half a
  // second at most).
  void AddMemoryMix(Frame* out, std::size_t want, bool startOnEmptyQueue) {
    bool yielded = MixMemory(out, want);
    if (!startOnEmptyQueue) return;
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
    while (!yielded && memCount_.load() > 0 && Queued() == 0 && device_.MayHold() &&
           std::chrono::steady_clock::now() < giveUp) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
      // Waiting for a sound's first frames is no stalled callback (DeviceLost).
      lastCallbackNs_.store(NowNs(), std::memory_order_relaxed);
      yielded = MixMemory(out, want);
    }
  }

  // Open, Close, Pause; taken before any other of these locks.
  core::Mutex stateMu_ QUENLARK_ACQUIRED_BEFORE(fileMu_);
  // Between a good Open and Close, whether or not the device is.
  bool open_ QUENLARK_GUARDED_BY(stateMu_) = false;
  // SDL's device, which the mixing thread closes and opens again while it runs.
  OutputDevice device_;
  // The mixing thread's own view of whether the device is open, written by it alone; Add reads it.
  std::atomic<bool> deviceOpen_{true};
  // Set by Open before the device is unpaused: a held device wakes nobody, so it closes much later.
  bool keepHeld_ = false;
  static constexpr int64_t kIdleCloseMs = 2000;
  static constexpr int64_t kHeldCloseMs = 10 * 60 * 1000;
  std::atomic<int64_t> idleCloseMs_{kIdleCloseMs};
  std::atomic<int64_t> heldCloseMs_{kHeldCloseMs};
  // The callback's last call, and its calls since the device was opened last.
  std::atomic<int64_t> lastCallbackNs_{0};
  std::atomic<uint32_t> callbacks_{0};
  // Whether a callback that stops coming means a lost device; set by Open before the mixing
  // thread starts.
  bool watchStalls_ = false;
  // Set by the callback when SDL has given the device up.
  std::atomic<bool> lost_{false};
  static constexpr int64_t kStallNs = 500'000'000;
  static constexpr int64_t kFirstStallNs = 2'000'000'000;
  static constexpr uint32_t kSteadyCallbacks = 4;
  static constexpr std::chrono::milliseconds kWatchEvery{250};
  static constexpr std::chrono::milliseconds kRetryEvery{250};
  // The mixing thread's own, while a lost device is opened again.
  bool recovering_ = false;
  bool recoveryLogged_ = false;
  std::string driver_;  // set by Open before the mixing thread starts
  // A sound server's driver (SDL's pulseaudio or pipewire): the callback holds while nothing
  // plays. Set by Open before the device is unpaused; Add reads it on any thread.
  std::atomic<bool> serverDriver_{false};
  // An opening that failed for want of a server or device, tried again by the retrying thread.
  bool deviceFailure_ QUENLARK_GUARDED_BY(stateMu_) = false;
  std::atomic<int> retryRate_{0};
  int retryBuffer_ QUENLARK_GUARDED_BY(stateMu_) = 0;
  std::chrono::steady_clock::time_point lastTry_ QUENLARK_GUARDED_BY(stateMu_);
  // Taken by Open and Close before the output state lock, around the retrying thread's start
  // and end; that thread takes the output state lock, never this one.
  core::Mutex retryMu_ QUENLARK_ACQUIRED_BEFORE(stateMu_);
  SDL_Thread* retryThread_ QUENLARK_GUARDED_BY(retryMu_) = nullptr;
  std::atomic<bool> stopRetry_{false};
  WakeCounter retryNudges_;
  static constexpr std::chrono::milliseconds kNudgedRetry{100};
  static constexpr std::chrono::milliseconds kBackgroundRetry{1000};
  std::thread mixThread_;
  std::atomic<bool> running_{false};
  // Moved by Add, the callback and Close; the mixing thread waits on it.
  WakeCounter added_;
  WakeCounter drained_;
  // Set by the mixing thread while no streamed sound is in its mix.
  std::atomic<bool> idle_{true};

  // The streams mixed ahead into the ring (they may wait), by the mixing thread.
  core::Mutex fileMu_ QUENLARK_ACQUIRED_BEFORE(memMu_);
  stream::Mixer fileMixer_ QUENLARK_GUARDED_BY(fileMu_);
  std::vector<Frame> scratch_;
  // The streams the callback mixes itself, and those it found waiting, for the mixing thread.
  core::Mutex memMu_;
  stream::Mixer memMixer_ QUENLARK_GUARDED_BY(memMu_);
  std::vector<stream::StreamerPtr> moved_ QUENLARK_GUARDED_BY(memMu_);
  std::vector<stream::StreamerPtr> ended_ QUENLARK_GUARDED_BY(memMu_);  // dropped by the memory mix
  std::atomic<bool> handedOver_{false};  // moved_ or ended_ holds something
  bool closing_ QUENLARK_GUARDED_BY(memMu_) = false;  // the device closes for silence
  uint64_t lockings_ QUENLARK_GUARDED_BY(memMu_) = 0;  // times the mixer lock was taken
  uint64_t lookedAt_ QUENLARK_GUARDED_BY(memMu_) = 0;  // lockings_ when the chains were last looked at
  // memMixer_.Len(), for looks without the lock.
  std::atomic<std::size_t> memCount_{0};
  // Blocks whose memory mix was left out: memMu_ was held by another thread too long.
  std::atomic<uint64_t> busyBlocks_{0};
  core::Mutex settingsMu_;

  // The streamed sounds' mix, ahead of the device: written by the mixing thread, read by the callback.
  FrameRing ring_;
  static constexpr std::size_t kCalmSeconds = 5;
  // Read and written by the mixing thread only (and by Open before it starts).
  std::size_t target_ = 0;
  std::size_t minTarget_ = 0;
  uint64_t seenUnderruns_ = 0;
  uint32_t calmBlocks_ = 1;  // device blocks in kCalmSeconds
  uint32_t calmSince_ = 0;
  int period_ = 256;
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
void realSpeaker::LockSettings() QUENLARK_NO_THREAD_SAFETY_ANALYSIS { Output::Get().LockSettings(); }
void realSpeaker::UnlockSettings() QUENLARK_NO_THREAD_SAFETY_ANALYSIS { Output::Get().UnlockSettings(); }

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
uint64_t SpeakerBusyBlocks() { return Output::Get().BusyBlocks(); }
int SpeakerDeviceBlock() { return Output::Get().DeviceBlock(); }
bool SpeakerDeviceOpen() { return Output::Get().DeviceOpen(); }
void SetSpeakerIdleClose(std::optional<std::chrono::milliseconds> after) { Output::Get().SetIdleClose(after); }

void SetDeviceObserver(DeviceObserver fn, void* user) {
  observerFn.store(nullptr, std::memory_order_release);
  observerUser.store(user, std::memory_order_relaxed);
  observerFn.store(fn, std::memory_order_release);
}

}  // namespace quenlark::audio
