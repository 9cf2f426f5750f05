#include "audio/core_audio_system.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <system_error>

#include "audio/stream_components.h"
#include "core/uuid.h"
#include "core/try.h"
#include "logger/logger.h"

namespace quenlark::audio {

namespace {
constexpr int64_t kBufferNanos = 250'000'000;  // a quarter of a second of output buffer

// The length a filling buffer shows: the decoder's, but never more than the file's bytes can
// hold, so a header that lies about its frame count cannot make a sound look hours long. The
// densest MP3 frames (8 kbit/s at 24 kHz) carry 24 frames of audio per byte; twice that
// leaves room for free-format streams.
int64_t ExpectedFrames(int64_t decoderLen, int64_t fileSize) {
  int64_t len = std::clamp<int64_t>(decoderLen, 0, stream::Buffer::MaxFrames());
  if (fileSize > 0 && fileSize < stream::Buffer::MaxFrames() / 48) len = std::min(len, fileSize * 48 + 1152);
  return len;
}
}  // namespace

std::string NewInstanceID() {
  auto id = NewUUIDv4();
  if (!id) {
    logger::Error("Failed to generate random instance ID", "error", id.error());
    std::abort();
  }
  return std::move(*id);
}

CoreAudioSystem::CoreAudioSystem(Token, std::shared_ptr<SpeakerAPI> speaker_,
                                 std::shared_ptr<CacheInterface> cacheSystem_,
                                 std::shared_ptr<FileSystemInterface> fileSystem_,
                                 std::shared_ptr<AudioDecoderInterface> audioDecoder_)
    : cacheSystem(std::move(cacheSystem_)),
      fileSystem(std::move(fileSystem_)),
      audioDecoder(std::move(audioDecoder_)),
      speaker(std::move(speaker_)) {}

std::shared_ptr<CoreAudioSystem> NewCoreAudioSystem(std::shared_ptr<SpeakerAPI> speaker,
                                                    std::shared_ptr<CacheInterface> cacheSystem,
                                                    std::shared_ptr<FileSystemInterface> fileSystem,
                                                    std::shared_ptr<AudioDecoderInterface> audioDecoder) {
  auto engine = std::make_shared<CoreAudioSystem>(CoreAudioSystem::Token{}, std::move(speaker),
                                                  std::move(cacheSystem), std::move(fileSystem),
                                                  std::move(audioDecoder));
  logger::Debug("CoreAudioSystem initialized", "hasCacheSystem", engine->cacheSystem != nullptr, "hasFileSystem",
                engine->fileSystem != nullptr, "hasAudioDecoder", engine->audioDecoder != nullptr, "hasSpeaker",
                engine->speaker != nullptr, "initialized", engine->initialized.load());
  return engine;
}

void CoreAudioSystem::Initialize(int sampleRate) {
  logger::Debug("Initializing CoreAudioSystem", "sampleRate", sampleRate);
  const int bufferSize = static_cast<int>(static_cast<int64_t>(sampleRate) * kBufferNanos / 1'000'000'000);
  logger::Debug("Speaker initialization parameters", "sampleRate", sampleRate, "bufferSize", bufferSize);
  Status st = speaker ? speaker->Init(stream::SampleRate{sampleRate}, bufferSize) : Status(Fail("no speaker"));
  if (!st) {
    logger::Error("Failed to initialize speaker", "sampleRate", sampleRate, "bufferSize", bufferSize, "error",
                  st.error());
    return;
  }
  initialized.store(true);
  logger::Info("CoreAudioSystem initialized successfully", "sampleRate", sampleRate, "bufferSize", bufferSize);
}

Result<CoreSoundPtr> CoreAudioSystem::RegisterNewSound(CoreAudioSystemSoundProperties p,
                                                       const CoreSoundCallbacksPtr& callbacks) {
  logger::Debug("Registering new sound", "soundID", p.SoundID, "multiShoot", p.MultiShoot);
  // Without a record the wrappers would have nowhere to live and the instance would never
  // leave the registry.
  const CoreSoundCallbacksPtr record = callbacks ? callbacks : std::make_shared<CoreSoundCallbacks>();

  if (p.MultiShoot) {
    const int limit = p.MaxInstances > 0 ? p.MaxInstances : DEFAULT_MAX_INSTANCES;
    if (CountInstancesBySoundID(p.SoundID) >= limit) {
      if (CoreSoundPtr oldest = getOldestInstanceBySoundID(p.SoundID)) {
        logger::Debug("Max instances reached, stopping oldest", "soundID", p.SoundID, "instanceID",
                      oldest->GetInstanceID());
        oldest->Stop();
      }
    }
    auto sound = createSound(p, record);
    if (!sound) return sound;
    QUENLARK_TRY(registerSound(*sound));
    return sound;
  }

  {
    core::ReaderLock lock(mutexActiveSounds);
    bool found = false;
    for (const auto& [id, s] : activeSounds) {
      if (s->GetSoundID() == p.SoundID) {
        found = true;
        break;
      }
    }
    if (found) {
      lock.Unlock();
      logger::Warn("Sound already registered with same SoundID", "soundID", p.SoundID);
      return Fail(fmt::format("sound {} is already registered", p.SoundID));
    }
  }

  auto sound = createSound(p, record);
  if (!sound) {
    logger::Error("Failed to create sound during registration", "soundID", p.SoundID, "error", sound.error());
    return sound;
  }
  if (Status st = registerSound(*sound); !st) {
    logger::Error("Failed to register sound", "soundID", p.SoundID, "instanceID", (*sound)->GetInstanceID(), "error",
                  st.error());
    return std::unexpected(st.error());
  }
  logger::Debug("Sound registered successfully", "soundID", p.SoundID, "instanceID", (*sound)->GetInstanceID());
  return sound;
}

Result<CoreSoundPtr> CoreAudioSystem::createSound(const CoreAudioSystemSoundProperties& p,
                                                  const CoreSoundCallbacksPtr& callbacks) {
  logger::Debug("Creating sound", "soundID", p.SoundID, "filePath", p.FilePath, "fileSize", p.FileSize, "loop",
                p.Loop, "volume", p.Volume);

  // The wrappers hold the engine weakly: a playback thread may end after the engine is gone.
  std::weak_ptr<CoreAudioSystem> weak = weak_from_this();
  auto onFinish = std::move(callbacks->OnFinish);
  callbacks->OnFinish = [weak, onFinish = std::move(onFinish)](CoreSoundInterface& s) {
    if (onFinish) onFinish(s);
    if (auto engine = weak.lock()) engine->OnSoundFinished(s);
  };
  auto onStop = std::move(callbacks->OnStop);
  callbacks->OnStop = [weak, onStop = std::move(onStop)](CoreSoundInterface& s) {
    if (onStop) onStop(s);
    if (auto engine = weak.lock()) engine->OnSoundStopped(s);
  };

  if (p.FileSize < STREAMING_THRESHOLD) {
    logger::Debug("Creating buffered sound", "soundID", p.SoundID, "fileSize", p.FileSize, "threshold",
                  STREAMING_THRESHOLD);
    auto sound = createBufferedSound(p, callbacks);
    if (!sound) {
      logger::Error("Failed to create buffered sound", "soundID", p.SoundID, "error", sound.error());
      return sound;
    }
    logger::Debug("Buffered sound created", "soundID", p.SoundID, "instanceID", (*sound)->GetInstanceID());
    return sound;
  }
  logger::Debug("Creating streaming sound", "soundID", p.SoundID, "fileSize", p.FileSize, "threshold",
                STREAMING_THRESHOLD);
  auto sound = createStreamingSound(p, callbacks);
  if (!sound) {
    logger::Error("Failed to create streaming sound", "soundID", p.SoundID, "error", sound.error());
    return sound;
  }
  logger::Debug("Streaming sound created", "soundID", p.SoundID, "instanceID", (*sound)->GetInstanceID());
  return sound;
}

Result<CoreSoundPtr> CoreAudioSystem::createBufferedSound(const CoreAudioSystemSoundProperties& p,
                                                          const CoreSoundCallbacksPtr& callbacks) {
  logger::Debug("Loading buffered sound from cache", "soundID", p.SoundID, "filepath", p.FilePath, "fileSize",
                p.FileSize);
  // A sound not in the cache is decoded in the background: the instance plays from the
  // buffer while it fills, and the registration on the UI thread does not wait for it.
  auto samples = loadSoundFromCache(p.SoundID, p.FilePath, p.FileSize, Fill::kBackground);
  if (!samples) {
    logger::Error("Failed to load sound from cache", "soundID", p.SoundID, "filepath", p.FilePath, "error",
                  samples.error());
    return std::unexpected(samples.error());
  }
  const stream::BufferPtr& buffer = samples->buffer;
  // Preloaded, but its decode still waits its turn: it starts now, since it is played now.
  if (buffer->Filling()) claimPreloadFill(buffer);
  logger::Debug("Building stream components for buffered sound", "soundID", p.SoundID, "loop", p.Loop, "volume",
                p.Volume, "bufferLen", buffer->End());
  stream::StreamSeekerPtr base = buffer->Slice(0, buffer->End());
  auto chain = NewStreamComponentsBuilder(speaker)->Build(base, samples->format, p.Loop, p.Volume);
  return CoreSoundPtr(NewCoreSound(NewInstanceID(), p.SoundID, p.Loop, p.Volume, callbacks, std::move(chain)));
}

Result<CoreSoundPtr> CoreAudioSystem::createStreamingSound(const CoreAudioSystemSoundProperties& p,
                                                           const CoreSoundCallbacksPtr& callbacks) {
  logger::Debug("Opening file for streaming sound", "soundID", p.SoundID, "filepath", p.FilePath);
  if (!fileSystem || !audioDecoder) return Fail("audio engine has no file opener or decoder");
  auto file = fileSystem->Open(p.FilePath);
  if (!file) {
    logger::Error("Failed to open file for streaming sound", "soundID", p.SoundID, "filepath", p.FilePath, "error",
                  file.error());
    return std::unexpected(file.error());
  }
  logger::Debug("Decoding MP3 for streaming sound", "soundID", p.SoundID);
  auto decoded = audioDecoder->DecodeMP3(*file);
  if (!decoded) {
    (void)(*file)->Close();
    logger::Error("Failed to decode MP3 for streaming sound", "soundID", p.SoundID, "filepath", p.FilePath, "error",
                  decoded.error());
    return std::unexpected(decoded.error());
  }
  logger::Debug("Building stream components for streaming sound", "soundID", p.SoundID, "loop", p.Loop, "volume",
                p.Volume);
  auto chain = NewStreamComponentsBuilder(speaker)->Build(decoded->streamer, decoded->format, p.Loop, p.Volume);
  return CoreSoundPtr(NewCoreSound(NewInstanceID(), p.SoundID, p.Loop, p.Volume, callbacks, std::move(chain)));
}

Result<CoreAudioSystem::Samples> CoreAudioSystem::loadSoundFromCache(const std::string& soundID,
                                                                     const std::string& fileName, int64_t fileSize,
                                                                     Fill how) {
  if (cacheSystem) {
    CacheLookup hit = cacheSystem->Get(soundID);
    if (hit.found && hit.buffer) return Samples{hit.buffer, hit.format};
  }
  return storeSoundToCache(soundID, fileName, fileSize, false, how);
}

Result<CoreAudioSystem::Samples> CoreAudioSystem::storeSoundToCache(const std::string& soundID,
                                                                    const std::string& fileName, int64_t fileSize,
                                                                    bool skipIfNotCacheable, Fill how) {
  const bool cacheable = cacheSystem && cacheSystem->ShouldCache(fileSize);
  if (skipIfNotCacheable && !cacheable) {
    logger::Debug("Preload skipped: file size outside cacheable range", "soundID", soundID, "fileSize", fileSize);
    return Samples{};
  }
  logger::Debug("Cache miss, loading sound from disk", "soundID", soundID, "filename", fileName, "fileSize",
                fileSize);
  if (!fileSystem || !audioDecoder) return Fail("audio engine has no file opener or decoder");
  if (cacheable) {
    // Decoded already while its waveform was drawn: complete, nothing left to fill.
    CacheLookup ready = SharedDecodedShelf().Take(fileName, fileSize);
    if (ready.found) {
      cacheSystem->Put(soundID, ready.buffer, ready.format, fileSize);
      logger::Debug("Sound stored to cache", "soundID", soundID, "fileSize", fileSize);
      return Samples{std::move(ready.buffer), ready.format};
    }
  }
  auto file = fileSystem->Open(fileName);
  if (!file) {
    logger::Error("Failed to open file for caching", "soundID", soundID, "filename", fileName, "error",
                  file.error());
    return std::unexpected(file.error());
  }
  auto decoded = audioDecoder->DecodeMP3(*file);
  if (!decoded) {
    logger::Error("Failed to decode MP3 for caching", "soundID", soundID, "filename", fileName, "error",
                  decoded.error());
    (void)(*file)->Close();
    return std::unexpected(decoded.error());
  }
  stream::BufferPtr buffer = stream::NewBuffer(decoded->format);
  stream::StreamSeekCloserPtr streamer = decoded->streamer;
  FilePtr opened = *file;
  // The fill holds the buffer weakly: it decodes while someone holds it (the cache, an
  // instance playing it, the caller about to play it) and stops once nobody does, as nobody
  // can ever read what it would decode then.
  auto fill = [target = std::weak_ptr<stream::Buffer>(buffer), streamer, opened, soundID, fileName] {
    if (streamer && !target.expired()) {
      // A read error part-way keeps what was decoded, as a truncated file plays what it has.
      Status st;
      try {
        st = AppendDecoded(target, *streamer);
      } catch (const std::exception& e) {
        st = Fail(fmt::format("decode mp3: {}", e.what()));
      }
      if (!st) {
        logger::Warn("Decoding stopped early", "soundID", soundID, "filename", fileName, "error", st.error());
      }
    }
    if (streamer) (void)streamer->Close();
    if (const stream::BufferPtr held = target.lock()) held->EndFill();
    (void)opened->Close();
  };
  if (how == Fill::kNow) {
    fill();
  } else {
    buffer->BeginFill(streamer ? ExpectedFrames(streamer->Len(), fileSize) : 0);
  }
  // Queued before the cache shows the buffer, so that a registration finding it there also
  // finds its decode to claim.
  if (how == Fill::kAfterPreloads) queuePreloadFill(buffer, std::move(fill));
  if (cacheable) {
    cacheSystem->Put(soundID, buffer, decoded->format, fileSize);
    logger::Debug("Sound stored to cache", "soundID", soundID, "fileSize", fileSize);
  } else {
    logger::Debug("Sound loaded but not cached: file size outside cacheable range", "soundID", soundID, "fileSize",
                  fileSize);
  }
  if (how == Fill::kBackground) startFill(std::move(fill));
  if (how == Fill::kAfterPreloads) startPreloadFill();
  return Samples{buffer, decoded->format};
}

void CoreAudioSystem::startFill(std::function<void()> fill) {
  // Shared, so that it is still here to run when no thread takes it.
  auto task = std::make_shared<std::function<void()>>(std::move(fill));
  if (fills.Submit([task](const core::BackgroundTasks::Ticket&) { (*task)(); })) return;
  // No thread to be had: decode here rather than leave the buffer unfilled.
  logger::Warn("Background decode unavailable, decoding now", "error", "no thread could be started");
  (*task)();
}

void CoreAudioSystem::queuePreloadFill(const stream::BufferPtr& buffer, std::function<void()> fill) {
  std::vector<std::function<void()>> dropped;
  {
    core::MutexLock lock(preloadMu);
    // Evicted while waiting: dropping the decode closes its file now, so a long burst never
    // holds more files open than the cache holds sounds.
    for (auto it = pendingPreloads.begin(); it != pendingPreloads.end();) {
      if (it->watch.expired()) {
        dropped.push_back(std::move(it->fill));
        it = pendingPreloads.erase(it);
      } else {
        ++it;
      }
    }
    pendingPreloads.push_back({buffer, std::move(fill)});
    lastPreload = std::chrono::steady_clock::now();
  }
  preloadCv.notify_all();
}

// One task per queued decode; each takes the oldest still waiting.
void CoreAudioSystem::startPreloadFill() {
  if (preloadFills.Submit([this](const core::BackgroundTasks::Ticket&) { preloadFill(); })) return;
  logger::Warn("Background decode unavailable, decoding now", "error", "no thread could be started");
  preloadFill();
}

void CoreAudioSystem::SetPreloadSettle(std::chrono::milliseconds settle) {
  {
    core::MutexLock lock(preloadMu);
    preloadSettle = settle;
  }
  preloadCv.notify_all();
}

// Preloads come in bursts: the board preloads every sound of a collection in turn, and with
// more sounds than the cache holds the later ones evict the earlier ones within the same
// burst. Decoding only once the burst is over decodes just the sounds the cache still holds.
void CoreAudioSystem::preloadFill() {
  std::function<void()> fill;
  {
    core::MutexLock lock(preloadMu);
    for (;;) {
      const auto quietFrom = lastPreload + preloadSettle;
      if (std::chrono::steady_clock::now() >= quietFrom) break;
      preloadCv.wait_until(lock.Native(), quietFrom);
    }
    // Taken by a registration meanwhile: it runs there.
    if (pendingPreloads.empty()) return;
    fill = std::move(pendingPreloads.front().fill);
    pendingPreloads.pop_front();
  }
  fill();
}

void CoreAudioSystem::claimPreloadFill(const stream::BufferPtr& buffer) {
  std::function<void()> fill;
  {
    core::MutexLock lock(preloadMu);
    auto it = std::find_if(pendingPreloads.begin(), pendingPreloads.end(),
                           [&](const PendingFill& p) { return !p.watch.owner_before(buffer) && !buffer.owner_before(p.watch); });
    if (it == pendingPreloads.end()) return;
    fill = std::move(it->fill);
    pendingPreloads.erase(it);
  }
  startFill(std::move(fill));
}

void CoreAudioSystem::WaitForFills() {
  preloadFills.Wait();
  fills.Wait();
}

CoreAudioSystem::~CoreAudioSystem() {
  // Nobody can play a preload through this engine any more: the decodes not begun are dropped
  // (closing their files), their buffers end as they are so that nothing waits on them, and
  // only those under way are waited for.
  std::deque<PendingFill> dropped;
  {
    core::MutexLock lock(preloadMu);
    dropped.swap(pendingPreloads);
    preloadSettle = std::chrono::milliseconds(0);
  }
  preloadCv.notify_all();
  for (const PendingFill& p : dropped) {
    if (const stream::BufferPtr held = p.watch.lock()) held->EndFill();
  }
  dropped.clear();
  WaitForFills();
}

Status CoreAudioSystem::PreloadSound(const std::string& soundID, const std::string& filePath, int64_t fileSize) {
  logger::Debug("Preloading sound", "soundID", soundID, "filePath", filePath, "fileSize", fileSize);
  if (cacheSystem && cacheSystem->Get(soundID).found) {
    // Samples decoded for its picture meanwhile are not needed.
    SharedDecodedShelf().Discard(filePath);
    logger::Debug("Sound already in cache, preload skipped", "soundID", soundID);
    return {};
  }
  auto stored = storeSoundToCache(soundID, filePath, fileSize, true, Fill::kAfterPreloads);
  if (!stored) {
    logger::Error("Failed to preload sound", "soundID", soundID, "filePath", filePath, "error", stored.error());
    return std::unexpected(stored.error());
  }
  logger::Debug("Sound preloaded successfully", "soundID", soundID);
  return {};
}

Status CoreAudioSystem::registerSound(const CoreSoundPtr& sound) {
  const std::string& id = sound->GetInstanceID();
  std::size_t count = 0;
  {
    core::WriterLock lock(mutexActiveSounds);
    if (activeSounds.contains(id)) {
      lock.Unlock();
      logger::Warn("Sound already registered", "instanceID", id, "soundID", sound->GetSoundID());
      return Fail(fmt::format("sound {} is already registered", id));
    }
    activeSounds.emplace(id, sound);
    count = activeSounds.size();
  }
  logger::Debug("Sound registered", "instanceID", id, "soundID", sound->GetSoundID(), "activeSoundsCount", count);
  return {};
}

Status CoreAudioSystem::UnregisterSound(const std::string& instanceID) {
  bool removed = false;
  std::size_t count = 0;
  {
    core::WriterLock lock(mutexActiveSounds);
    removed = activeSounds.erase(instanceID) > 0;
    count = activeSounds.size();
  }
  if (removed) {
    logger::Debug("Sound unregistered", "instanceID", instanceID, "activeSoundsCount", count);
  } else {
    logger::Debug("Sound not found for unregistration", "instanceID", instanceID);
  }
  return {};
}

void CoreAudioSystem::OnSoundFinished(CoreSoundInterface& sound) {
  logger::Debug("Sound finished event received", "soundID", sound.GetSoundID(), "instanceID", sound.GetInstanceID());
  (void)UnregisterSound(sound.GetInstanceID());
}

void CoreAudioSystem::OnSoundStopped(CoreSoundInterface& sound) {
  logger::Debug("Sound stopped event received", "soundID", sound.GetSoundID(), "instanceID", sound.GetInstanceID());
  (void)UnregisterSound(sound.GetInstanceID());
}

bool CoreAudioSystem::IsSoundRegistered(const std::string& instanceID) {
  core::ReaderLock lock(mutexActiveSounds);
  return activeSounds.contains(instanceID);
}

std::pair<bool, CoreSoundPtr> CoreAudioSystem::IsSoundRegisteredWithSoundID(const std::string& soundID) {
  core::ReaderLock lock(mutexActiveSounds);
  for (const auto& [id, s] : activeSounds) {
    if (s->GetSoundID() == soundID) return {true, s};
  }
  return {false, nullptr};
}

std::vector<CoreSoundPtr> CoreAudioSystem::GetAllInstancesBySoundID(const std::string& soundID) {
  std::vector<CoreSoundPtr> out;
  core::ReaderLock lock(mutexActiveSounds);
  for (const auto& [id, s] : activeSounds) {
    if (s->GetSoundID() == soundID) out.push_back(s);
  }
  return out;
}

int CoreAudioSystem::CountInstancesBySoundID(const std::string& soundID) {
  return static_cast<int>(GetAllInstancesBySoundID(soundID).size());
}

CoreSoundPtr CoreAudioSystem::getOldestInstanceBySoundID(const std::string& soundID) {
  const auto all = GetAllInstancesBySoundID(soundID);
  if (all.empty()) return nullptr;
  CoreSoundPtr oldest = all.front();
  for (std::size_t i = 1; i < all.size(); ++i) {
    if (all[i]->GetCreatedAt() < oldest->GetCreatedAt()) oldest = all[i];
  }
  return oldest;
}

bool CoreAudioSystem::IsCached(const std::string& id) { return cacheSystem && cacheSystem->Get(id).found; }

void CoreAudioSystem::StopAllInstancesBySoundID(const std::string& soundID) {
  for (const auto& s : GetAllInstancesBySoundID(soundID)) s->Stop();
}

std::size_t CoreAudioSystem::registeredCount() {
  core::ReaderLock lock(mutexActiveSounds);
  return activeSounds.size();
}

void CoreAudioSystem::Exit() {
  logger::Debug("Exiting CoreAudioSystem", "activeSoundsCount", registeredCount());
  std::vector<CoreSoundPtr> all;
  {
    core::ReaderLock lock(mutexActiveSounds);
    all.reserve(activeSounds.size());
    for (const auto& [id, s] : activeSounds) all.push_back(s);
  }
  for (const auto& s : all) {
    logger::Debug("Stopping and closing sound during exit", "soundID", s->GetSoundID(), "instanceID",
                  s->GetInstanceID());
    s->Stop();
    s->Close();
  }
  {
    core::WriterLock lock(mutexActiveSounds);
    activeSounds.clear();
  }
  // The decodes of what played; the preloads' go on, since nobody is kept waiting for a sound
  // no one may tap, and the engine's end drops those not begun.
  fills.Wait();
  logger::Info("CoreAudioSystem closed successfully");
}

}  // namespace quenlark::audio
