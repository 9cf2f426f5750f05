#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "audio/stream/streamer.h"
#include "core/error.h"
#include "core/thread_annotations.h"

namespace quenlark::audio {

// The highest rate an audio output serves: the top rate sound cards and converters offer.
// Init refuses more, as it refuses a rate of 0, before anything is sized by the rate.
inline constexpr int kMaxSampleRate = 768'000;
// The largest buffer Init takes: a second at the highest rate.
inline constexpr int kMaxBufferFrames = kMaxSampleRate;

// The audio output as the engine sees it. The output is one per process; it mixes every
// stream handed to it, holding the mixer lock while it pulls, and drops a stream that reports
// its end. Streams that may block are pulled on a mixing thread of its own, the others on the
// device's thread. To the thread-safety analysis the output is its mixer lock.
class QUENLARK_CAPABILITY("mutex") SpeakerAPI {
 public:
  virtual ~SpeakerAPI() = default;
  // Removes every stream from the mix.
  virtual void Clear() = 0;
  // Closes the output (the mix is emptied); a later Init opens it again.
  virtual void Close() = 0;
  // Opens the output at sampleRate with a buffer of bufferSize frames, replacing an earlier
  // opening (and the streams it was playing). A rate above kMaxSampleRate or a buffer above
  // kMaxBufferFrames is an error, as is either at 0 or less.
  virtual Status Init(stream::SampleRate sampleRate, int bufferSize) = 0;
  // The mixer lock; not re-entrant. Never call another method of the output while holding it:
  // the device's thread takes it, and the output's calls may wait for that thread.
  virtual void Lock() QUENLARK_ACQUIRE() = 0;
  virtual void Unlock() QUENLARK_RELEASE() = 0;
  // The same lock as a BasicLockable, for std::lock_guard.
  void lock() QUENLARK_ACQUIRE() { Lock(); }
  void unlock() QUENLARK_RELEASE() { Unlock(); }
  // The mixer lock as far as changes of a Volume's level go: held around them, no pull sees
  // half of them. An output whose pulls read the level without waiting (stream::Volume) need
  // not keep its pulls waiting for it; by default it is the whole mixer lock. To the analysis
  // the same lock: it is taken in the same order.
  virtual void LockSettings() QUENLARK_ACQUIRE() { Lock(); }
  virtual void UnlockSettings() QUENLARK_RELEASE() { Unlock(); }
  // Adds the streams to the mix and returns at once.
  virtual void Play(std::vector<stream::StreamerPtr> streamers) = 0;
  // Adds the streams to the mix and returns when all of them have ended or left the mix. With
  // the output not open nothing would pull them, so it returns at once.
  virtual void PlayAndWait(std::vector<stream::StreamerPtr> streamers) = 0;
  virtual Status Resume() = 0;
  // The rate of the last Init (also when opening failed); 0 before the first.
  virtual stream::SampleRate SampleRate() const = 0;
  virtual Status Suspend() = 0;
};

// SpeakerAPI over SDL2's audio subsystem.
class realSpeaker : public SpeakerAPI {
 public:
  void Clear() override;
  void Close() override;
  Status Init(stream::SampleRate sampleRate, int bufferSize) override;
  void Lock() override;
  void Unlock() override;
  void LockSettings() override;
  void UnlockSettings() override;
  void Play(std::vector<stream::StreamerPtr> streamers) override;
  void PlayAndWait(std::vector<stream::StreamerPtr> streamers) override;
  Status Resume() override;
  stream::SampleRate SampleRate() const override;
  Status Suspend() override;

 private:
  // Read by chain builders on other threads.
  std::atomic<int> sampleRate{0};
};

std::shared_ptr<SpeakerAPI> NewRealSpeaker();

// Times the device asked for samples the mixing thread had not produced yet for a streamed
// sound (each filled with silence), since the process started.
uint64_t SpeakerUnderruns();

// Blocks the device callback played without the buffered sounds' mix because another thread
// held that mix's lock too long (it never waits for one), since the process started.
uint64_t SpeakerBusyBlocks();

// Frames the device takes per callback (one block); 0 while the output is not open.
int SpeakerDeviceBlock();

// Whether SDL's device is open now. While the output is open the device is closed after a spell
// of silence with nothing in the mix and opened again by the next stream added: 2 s, or 10
// minutes where the device's callback waits for the next sound and nothing else of ours wakes
// (SDL's pulseaudio driver, also through PipeWire), unless set otherwise. A device that its
// server drops (the server quit or restarted) is opened again as soon as the server answers.
bool SpeakerDeviceOpen();
// Sets both spells; nullopt puts back the defaults.
void SetSpeakerIdleClose(std::optional<std::chrono::milliseconds> after);

// Sees every block the device callback hands out, on the device's thread, for measurement. It
// must not block. nullptr stops it.
using DeviceObserver = void (*)(void* user, const stream::Frame* frames, std::size_t count);
void SetDeviceObserver(DeviceObserver fn, void* user);

}  // namespace quenlark::audio
