#pragma once

// Fakes for the tests of the sound instance and the engine: a source of constant frames that
// notices reads after its close, a file opener and an MP3 "decoder" over such sources (so file
// sizes can be anything), a speaker that tells whether its mixer lock is held, and a recorder
// of callbacks.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "audio/audio_decoder.h"
#include "audio/core_sound.h"
#include "audio/file_system.h"
#include "audio/fake_speaker.h"
#include "audio/stream/streamer.h"
#include "support/log_capture.h"

namespace quenlark::audio::testing {

// Waits (polling) until pred holds; gives up after a generous bound so a fault fails the test
// instead of hanging it. Nothing is asserted about how long it took.
inline bool Eventually(const std::function<bool()>& pred) {
  const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!pred()) {
    if (std::chrono::steady_clock::now() > giveUp) return false;
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  return true;
}

// Runs body in a fresh process of this test binary with debug records on (the logger reads
// LOG_LEVEL once per process) and expects each text among the text records on standard output,
// in this order.
inline void ExpectRecords(const std::function<void()>& body, const std::vector<std::string>& expected) {
  test_support::ExpectDebugRecords("text", [&] { body(); return true; }, expected, test_support::RecordOrder::AsListed);
}

// len frames of (value, value); Close releases it, and a read after that is recorded.
class ConstSource final : public stream::StreamSeekCloser {
 public:
  ConstSource(int64_t len, float value) : len_(len), value_(value) {}

  Pull Stream(std::span<stream::Frame> frames) override {
    if (closed_.load()) {
      readAfterClose.store(true);
      return {0, false};
    }
    const int64_t pos = pos_.load();
    const int64_t n = std::min<int64_t>(static_cast<int64_t>(frames.size()), len_ - pos);
    if (n <= 0) return {0, false};
    for (int64_t i = 0; i < n; ++i) frames[static_cast<std::size_t>(i)] = stream::Frame{value_, value_};
    pos_.store(pos + n);
    return {static_cast<int>(n), true};
  }
  int64_t Len() const override { return len_; }
  int64_t Position() const override { return pos_.load(); }
  Status Seek(int64_t p) override {
    if (p < 0 || p > len_) return Fail("seek out of range");
    pos_.store(p);
    return {};
  }
  Status Close() override {
    closes.fetch_add(1);
    closed_.store(true);
    return {};
  }
  bool IsClosed() const { return closed_.load(); }

  std::atomic<int> closes{0};
  std::atomic<bool> readAfterClose{false};

 private:
  const int64_t len_;
  const float value_;
  std::atomic<int64_t> pos_{0};
  std::atomic<bool> closed_{false};
};

// A FakeSpeaker that knows which thread holds its mixer lock: a callback runs under the lock
// only when its own thread holds it (the test's pulls on its thread do not count).
class TrackingSpeaker : public FakeSpeaker {
 public:
  using FakeSpeaker::FakeSpeaker;
  void Lock() override {
    FakeSpeaker::Lock();
    holder_.store(std::this_thread::get_id());
  }
  void Unlock() override {
    holder_.store(std::thread::id());
    FakeSpeaker::Unlock();
  }
  bool HeldByThisThread() const { return holder_.load() == std::this_thread::get_id(); }

 private:
  std::atomic<std::thread::id> holder_{};
};

// Records the callbacks of instances, in order; OnProgress is only counted. The records it
// makes hold it, so a playback thread that ends after the test body finds it still there.
class Recorder : public std::enable_shared_from_this<Recorder> {
 public:
  explicit Recorder(std::shared_ptr<const TrackingSpeaker> speaker = nullptr) : speaker_(std::move(speaker)) {}

  CoreSoundCallbacksPtr Callbacks() {
    auto c = std::make_shared<CoreSoundCallbacks>();
    auto self = shared_from_this();
    c->OnPlay = [self](CoreSoundInterface& s) { self->Add("OnPlay", s); };
    c->OnFinish = [self](CoreSoundInterface& s) { self->Add("OnFinish", s); };
    c->OnStop = [self](CoreSoundInterface& s) { self->Add("OnStop", s); };
    c->OnPause = [self](CoreSoundInterface& s) { self->Add("OnPause", s); };
    c->OnResume = [self](CoreSoundInterface& s) { self->Add("OnResume", s); };
    c->OnProgress = [self](CoreSoundInterface& s) {
      self->CheckLock(s);
      std::lock_guard l(self->mu_);
      ++self->progress_;
      self->cv_.notify_all();
    };
    return c;
  }

  std::vector<std::string> Events() {
    std::lock_guard l(mu_);
    return events_;
  }
  int Count(const std::string& name) {
    std::lock_guard l(mu_);
    return static_cast<int>(std::count(events_.begin(), events_.end(), name));
  }
  int Progress() {
    std::lock_guard l(mu_);
    return progress_;
  }
  // Waits until name has been recorded count times (false after a generous bound).
  bool WaitFor(const std::string& name, int count = 1) {
    std::unique_lock l(mu_);
    return cv_.wait_for(l, std::chrono::seconds(20), [&] {
      return std::count(events_.begin(), events_.end(), name) >= count;
    });
  }
  bool WaitForProgress(int count) {
    std::unique_lock l(mu_);
    return cv_.wait_for(l, std::chrono::seconds(20), [&] { return progress_ >= count; });
  }
  bool CalledUnderMixerLock() const { return underLock_.load(); }

 private:
  void CheckLock(CoreSoundInterface&) {
    if (speaker_ && speaker_->HeldByThisThread()) underLock_.store(true);
  }
  void Add(const char* name, CoreSoundInterface& s) {
    CheckLock(s);
    std::lock_guard l(mu_);
    events_.emplace_back(name);
    cv_.notify_all();
  }

  const std::shared_ptr<const TrackingSpeaker> speaker_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::string> events_;
  int progress_ = 0;
  std::atomic<bool> underLock_{false};
};

// An open "file" that only counts its closes.
class FakeFile final : public FileInterface {
 public:
  Status Close() override {
    closes.fetch_add(1);
    return {};
  }
  Result<std::size_t> Read(std::span<std::byte>) override { return std::size_t{0}; }
  Result<int64_t> Seek(int64_t, Whence) override { return int64_t{0}; }
  std::atomic<int> closes{0};
};

// Opens any path except the ones marked missing; remembers every file it handed out.
class FakeFileSystem final : public FileSystemInterface {
 public:
  Result<FilePtr> Open(const std::string& name) override {
    std::lock_guard l(mu);
    ++opens[name];
    if (missing.contains(name)) return Fail(OsError("open", name, ENOENT));
    auto f = std::make_shared<FakeFile>();
    files.push_back(f);
    return FilePtr(f);
  }
  int Opens(const std::string& name) {
    std::lock_guard l(mu);
    return opens[name];
  }
  std::mutex mu;
  std::map<std::string, int> opens;
  std::map<std::string, bool> missing;
  std::vector<std::shared_ptr<FakeFile>> files;
};

// "Decodes" any file into a ConstSource of `frames` frames at 44.1 kHz stereo, unless told to
// fail; remembers every stream it made.
class FakeDecoder final : public AudioDecoderInterface {
 public:
  Result<DecodedSound> DecodeMP3(FilePtr) override {
    std::lock_guard l(mu);
    ++decodes;
    if (fail) return Fail("mp3: not an MP3 stream");
    auto s = std::make_shared<ConstSource>(frames, 0.25f);
    streams.push_back(s);
    return DecodedSound{s, stream::Format{stream::SampleRate{44100}, 2, 2}};
  }
  int Decodes() {
    std::lock_guard l(mu);
    return decodes;
  }
  std::shared_ptr<ConstSource> Last() {
    std::lock_guard l(mu);
    return streams.empty() ? nullptr : streams.back();
  }
  std::mutex mu;
  int decodes = 0;
  bool fail = false;
  int64_t frames = 4410;
  std::vector<std::shared_ptr<ConstSource>> streams;
};

}  // namespace quenlark::audio::testing
