#include "collection/sound_info_provider.h"

#include <openssl/evp.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <system_error>
#include <thread>

#include <fmt/format.h>

#include "audio/audio_decoder.h"
#include "audio/cache.h"
#include "collection/collection_service.h"
#include "config/file_system.h"
#include "config/waveform.h"
#include "core/background_tasks.h"
#include "core/hex.h"
#include "logger/logger.h"
#include "ui/color_utils/color_resolver.h"
#include "ui/color_utils/default_colors.h"

namespace quenlark::collection {

namespace {

constexpr int kWaveformWidth = 330;
constexpr int kWaveformHeight = 290;
constexpr std::size_t kHashChunk = 64 * 1024;
// Sounds are independent, so a few are worked on at once; the pictures and hashes are I/O
// and decoding bound and a handful of threads is enough to hide the latency.
constexpr unsigned kMaxWorkers = 4;

// A sound as its description left it, with the options of its picture.
struct Pending {
  SoundInfo info;
  config::WaveformOptions options;
  bool keepSamples = false;
};

// Which sounds leave the samples decoded for their picture to the engine's preload: those the
// cache still holds once the board has preloaded the sounds in position order (see
// audio::KeptAfterPreloads); keeping the others' samples would only hold memory nobody plays.
// A sound is kept at its first place in the order, where its preload finds the cache without
// it. order is the sounds' indexes in board order; size(i) is the file size of sound i, or
// nullopt when the sound is left out (and so never preloaded).
std::vector<bool> SamplesToKeep(const std::vector<config::Sound>& sounds, const std::vector<std::size_t>& order,
                                const std::function<std::optional<int64_t>(std::size_t)>& size) {
  std::vector<std::pair<std::string, int64_t>> burst;
  burst.reserve(order.size());
  for (const std::size_t i : order) burst.emplace_back(sounds[i].ID, size(i).value_or(-1));
  const std::vector<bool> held = audio::KeptAfterPreloads(burst);
  std::set<std::string> first;
  std::vector<bool> keep(sounds.size(), false);
  for (std::size_t k = 0; k < order.size(); ++k) {
    if (held[k] && first.insert(burst[k].first).second) keep[order[k]] = true;
  }
  return keep;
}

// Lets the sounds that share one picture path draw in file order, so that a later one finds
// the earlier one's picture exactly as it would one after the other.
class PictureTurns {
 public:
  // Called for every sound in file order before any Wait.
  void Add(const std::string& path, std::size_t index) { turns_[path].order.push_back(index); }
  void Wait(const std::string& path, std::size_t index) {
    std::unique_lock lock(mu_);
    Turn& t = turns_.at(path);
    cv_.wait(lock, [&] { return t.order[t.next] == index; });
  }
  void Done(const std::string& path) {
    {
      std::lock_guard lock(mu_);
      ++turns_.at(path).next;
    }
    cv_.notify_all();
  }

 private:
  struct Turn {
    std::vector<std::size_t> order;
    std::size_t next = 0;
  };
  std::mutex mu_;
  std::condition_variable cv_;
  std::map<std::string, Turn> turns_;
};

// Runs fn(i) for every i below n on up to `workers` threads (the caller's among them),
// handing out indexes in increasing order.
template <typename Fn>
void ForEachIndex(std::size_t n, unsigned workers, Fn fn) {
  std::atomic<std::size_t> next{0};
  auto work = [&] {
    for (std::size_t i; (i = next.fetch_add(1)) < n;) fn(i);
  };
  // The helpers borrow this frame, so they are waited for without a bound, on every way out.
  core::BackgroundTasks helpers("sound infos", static_cast<int>(workers) - 1, core::BackgroundTasks::kNoBound);
  // Helper threads get the fault guard the calling thread already has.
  for (unsigned w = 1; w < workers; ++w) {
    // Refused when no thread could be started: the caller's thread still works through every index.
    if (!helpers.Submit([&](const core::BackgroundTasks::Ticket&) { logger::CapturePanic(work); })) break;
  }
  work();
  helpers.Wait();
}

class soundInfoProvider final : public SoundInfoProvider {
 public:
  explicit soundInfoProvider(const std::string& configPath)
      : collectionService(NewCollectionService(configPath)),
        fileSystem(config::NewFileSystem()),
        defaultColors(ui::color_utils::NewDefaultColors(nullptr)) {
    logger::Debug("SoundInfoProvider initialized", "configPath", configPath);
  }

  Result<std::vector<SoundInfo>> GetSoundInfos(const std::string& collectionID) override {
    return GetSoundInfosCancellable(collectionID, nullptr);
  }
  Result<std::vector<SoundInfo>> GetSoundInfosCancellable(const std::string& collectionID,
                                                          const StopRequested& stop) override;
  Status GetSoundInfosInParts(const std::string& collectionID, const StopRequested& stop, std::size_t firstPart,
                              const PartReady& onPart) override;

 private:
  Result<config::Collection> getCollection(const std::string& collectionID);
  std::string getConfigBasePath() const;
  // Creating one sound's information, in two halves: up to the picture path, and the picture
  // with the last record.
  std::optional<Pending> describeSound(const config::Sound& sound, const config::Collection& collection,
                                       const std::string& configBasePath);
  SoundInfo drawSoundWave(Pending&& pending);
  static std::string resolveCollectionPath(const std::string& file, const std::string& configBasePath);
  Status processAudioFile(SoundInfo& info, const std::string& soundID);
  Result<std::string> fileHashSHA256(const std::string& path);
  // With keepSamples, samples decoded for the picture are left on the shared shelf for the
  // engine (sizes its cache takes only).
  Status generateWaveform(const config::WaveformOptions& options, const std::string& outputPath,
                          const SoundInfo& info, bool keepSamples);

  const std::shared_ptr<CollectionService> collectionService;
  const std::shared_ptr<config::FileSystemInterface> fileSystem;
  const std::shared_ptr<const ui::color_utils::DefaultColors> defaultColors;
};

Result<std::vector<SoundInfo>> soundInfoProvider::GetSoundInfosCancellable(const std::string& collectionID,
                                                                           const StopRequested& stop) {
  std::vector<SoundInfo> infos;
  auto st = GetSoundInfosInParts(collectionID, stop, 0, [&](std::vector<SoundInfo> part, bool) {
    infos.insert(infos.end(), std::make_move_iterator(part.begin()), std::make_move_iterator(part.end()));
  });
  if (!st) return std::unexpected(std::move(st.error()));
  return infos;
}

Status soundInfoProvider::GetSoundInfosInParts(const std::string& collectionID, const StopRequested& stop,
                                               std::size_t firstPart, const PartReady& onPart) {
  logger::Debug("Getting sound infos", "collectionID", collectionID);
  // Once true it stays so: every worker sees the same answer from then on.
  std::atomic<bool> stopped{false};
  const auto stopping = [&] {
    if (!stopped.load(std::memory_order_relaxed) && stop && stop()) stopped.store(true, std::memory_order_relaxed);
    return stopped.load(std::memory_order_relaxed);
  };
  const auto stoppedEarly = [&]() -> Status {
    logger::Debug("Getting sound infos stopped", "collectionID", collectionID);
    return Fail(fmt::format("getting sound infos for collection {} stopped", collectionID));
  };
  auto sounds = collectionService->GetSounds(collectionID);
  if (!sounds) {
    logger::Error("Failed to get sounds for collection", "collectionID", collectionID, "error", sounds.error());
    return FailWrap(fmt::format("failed to get sounds for collection {}", collectionID), std::move(sounds.error()));
  }
  auto collection = getCollection(collectionID);
  if (!collection) {
    logger::Error("Failed to get collection", "collectionID", collectionID, "error", collection.error());
    return FailWrap(fmt::format("failed to get collection {}", collectionID), std::move(collection.error()));
  }
  const std::string configBasePath = getConfigBasePath();
  logger::Debug("Processing sounds for collection", "collectionID", collectionID, "soundsCount", sounds->size(),
                "configBasePath", configBasePath);

  const std::size_t n = sounds->size();
  // Board order: by position, stable. Dropping sounds keeps it, so each part can be put in
  // order on its own.
  std::vector<std::size_t> order(n);
  for (std::size_t i = 0; i < n; ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(),
                   [&](std::size_t a, std::size_t b) { return (*sounds)[a].Position < (*sounds)[b].Position; });
  // Each part holds file indexes, worked on in file order: the sounds of one part log the same
  // records in the same order as they would alone, whatever the workers' timing.
  // After the first, parts of four times its size (a short tail goes with the part before it),
  // so that a board being described keeps growing rather than waiting for all of it.
  std::vector<std::vector<std::size_t>> parts;
  std::vector<std::size_t> partStart;  // in board order
  const std::size_t head = firstPart > 0 && firstPart < n ? firstPart : n;
  const std::size_t later = std::max<std::size_t>(4 * firstPart, 1);
  for (std::size_t at = 0; at < n || parts.empty();) {
    const std::size_t left = n - at;
    const std::size_t size = parts.empty() ? head : left < 2 * later ? left : later;
    partStart.push_back(at);
    parts.emplace_back(order.begin() + static_cast<std::ptrdiff_t>(at),
                       order.begin() + static_cast<std::ptrdiff_t>(at + size));
    at += size;
  }
  partStart.push_back(n);
  for (auto& part : parts) std::sort(part.begin(), part.end());

  // What an earlier load left and its preload did not take is stale by now.
  audio::SharedDecodedShelf().Clear();
  const unsigned workers = static_cast<unsigned>(
      std::min<std::size_t>({n, kMaxWorkers, std::max(1u, std::thread::hardware_concurrency())}));
  std::vector<std::optional<Pending>> pending(n);
  std::vector<std::optional<int64_t>> sizes(n);  // of the sounds described, kept
  std::size_t handedOut = 0;
  for (std::size_t p = 0; p < parts.size(); ++p) {
    const std::vector<std::size_t>& part = parts[p];
    const bool last = p + 1 == parts.size();
    // A part's sounds are described (sizes, hashes, lengths) before any of its pictures is drawn.
    const auto describe = [&](std::size_t k) {
      const std::size_t i = part[k];
      if (!stopping()) pending[i] = describeSound((*sounds)[i], *collection, configBasePath);
    };
    if (workers <= 1) {
      for (std::size_t k = 0; k < part.size(); ++k) describe(k);
    } else {
      ForEachIndex(part.size(), workers, describe);
    }
    if (stopping()) return stoppedEarly();
    for (const std::size_t i : part) {
      if (pending[i]) sizes[i] = pending[i]->info.FileSize;
    }
    // Which samples to keep depends on the sizes of every sound after it, known once the last
    // part is described; an earlier part's pictures keep none.
    if (last) {
      const std::vector<bool> keep = SamplesToKeep(*sounds, order, [&](std::size_t i) { return sizes[i]; });
      for (const std::size_t i : part) {
        if (pending[i]) pending[i]->keepSamples = keep[i];
      }
    }
    std::vector<std::optional<SoundInfo>> slots(n);
    if (workers <= 1) {
      for (std::size_t k = 0; k < part.size() && !stopping(); ++k) {
        const std::size_t i = part[k];
        if (pending[i]) slots[i] = drawSoundWave(std::move(*pending[i]));
      }
    } else {
      // Sounds that share one picture path draw in file order, so that a later one finds the
      // earlier one's picture exactly as it would one after the other.
      PictureTurns turns;
      for (const std::size_t i : part) {
        if (pending[i]) turns.Add(pending[i]->options.Out, i);
      }
      ForEachIndex(part.size(), workers, [&](std::size_t k) {
        const std::size_t i = part[k];
        if (!pending[i]) return;
        const std::string path = pending[i]->options.Out;
        turns.Wait(path, i);
        // A stopped load still takes its turn, so that the sounds after it on the same picture
        // are not left waiting.
        if (!stopping()) slots[i] = drawSoundWave(std::move(*pending[i]));
        turns.Done(path);
      });
    }
    if (stopping()) return stoppedEarly();

    std::vector<SoundInfo> infos;
    infos.reserve(part.size());
    for (std::size_t k = partStart[p]; k < partStart[p + 1]; ++k) {
      if (auto& slot = slots[order[k]]) infos.push_back(std::move(*slot));
    }
    handedOut += infos.size();
    if (last) {
      logger::Debug("Sounds sorted by position", "collectionID", collectionID, "count", handedOut);
      logger::Debug("Sound infos retrieved", "collectionID", collectionID, "soundInfosCount", handedOut,
                    "processedSounds", n);
    }
    onPart(std::move(infos), last);
  }
  return {};
}

Result<config::Collection> soundInfoProvider::getCollection(const std::string& collectionID) {
  logger::Debug("Getting collection", "collectionID", collectionID);
  auto collections = collectionService->GetCollections();
  if (!collections) {
    logger::Error("Failed to get collections", "collectionID", collectionID, "error", collections.error());
    return Fail(std::move(collections.error()));
  }
  for (const auto& c : *collections) {
    if (c.ID == collectionID) {
      logger::Debug("Collection found", "collectionID", collectionID, "soundsCount", c.GetSounds().size());
      return c;
    }
  }
  logger::Warn("Collection not found", "collectionID", collectionID, "availableCollections", collections->size());
  return Fail(fmt::format("collection {} not found", collectionID));
}

std::string soundInfoProvider::getConfigBasePath() const {
  return config::DirPath(collectionService->GetConfigFilePath());
}

std::string soundInfoProvider::resolveCollectionPath(const std::string& file, const std::string& configBasePath) {
  if (!file.empty() && file.front() == '/') return file;
  return config::CleanPath(configBasePath + "/" + file);
}

std::optional<Pending> soundInfoProvider::describeSound(const config::Sound& sound,
                                                        const config::Collection& collection,
                                                        const std::string& configBasePath) {
  logger::Debug("Processing sound", "soundID", sound.ID);
  SoundInfo info;
  static_cast<config::Sound&>(info) = sound;
  info.ResolvedPath = resolveCollectionPath(sound.File, configBasePath);
  logger::Debug("SoundInfo volume assigned", "soundID", sound.ID, "volume", sound.Volume);

  if (!fileSystem->FileExists(info.ResolvedPath)) {
    logger::Warn("Sound file not found, skipping", "soundID", sound.ID, "file", sound.File, "resolvedPath",
                 info.ResolvedPath);
    return std::nullopt;
  }
  auto size = fileSystem->GetFileSize(info.ResolvedPath);
  if (!size) {
    logger::Warn("Failed to get file size for sound, skipping", "soundID", sound.ID, "error", size.error());
    return std::nullopt;
  }
  info.FileSize = *size;
  if (auto st = processAudioFile(info, sound.ID); !st) {
    logger::Warn("Failed to process audio file for sound, skipping", "soundID", sound.ID, "error", st.error());
    return std::nullopt;
  }

  const std::string defaultColor = defaultColors->GetSoundwaveColor();
  const std::string color = resolveSoundWaveColor(sound.SoundWaveColor, collection.SoundWaveColor, defaultColor);
  logger::Debug("Resolved sound wave color", "soundID", sound.ID, "soundColor", sound.SoundWaveColor,
                "collectionColor", collection.SoundWaveColor, "resolvedColor", color);
  info.SoundWaveFilePath = config::CleanPath(configBasePath + "/soundwave/" + color + "_" + info.Hash + ".png");

  Pending pending{std::move(info), {}, false};
  config::WaveformOptions& options = pending.options;
  options.In = pending.info.ResolvedPath;
  options.Out = pending.info.SoundWaveFilePath;
  options.Width = kWaveformWidth;
  options.Height = kWaveformHeight;
  options.Color = color;
  options.Stroke = 1.0;
  options.Mirror = true;
  return pending;
}

SoundInfo soundInfoProvider::drawSoundWave(Pending&& pending) {
  SoundInfo& info = pending.info;
  const config::Sound& sound = info;
  if (auto st = generateWaveform(pending.options, info.SoundWaveFilePath, info, pending.keepSamples); !st) {
    logger::Warn("Failed to generate waveform for sound", "soundID", sound.ID, "error", st.error());
  }

  logger::Debug("Sound processed successfully", "soundID", sound.ID, "file", sound.File, "resolvedPath",
                info.ResolvedPath, "loop", sound.Loop, "fileSizeKB", static_cast<double>(info.FileSize) / 1024.0,
                "hash", info.Hash, "durationTime", info.DurationTime, "duration", info.Duration);
  return std::move(info);
}

Status soundInfoProvider::processAudioFile(SoundInfo& info, const std::string& soundID) {
  const std::string& filePath = info.ResolvedPath;
  logger::Debug("Processing audio file", "soundID", soundID, "filePath", filePath);
  auto opened = fileSystem->OpenFile(filePath);
  if (!opened) {
    logger::Error("Failed to open audio file", "soundID", soundID, "filePath", filePath, "error", opened.error());
    return FailWrap("error opening file", std::move(opened.error()));
  }
  audio::FilePtr file = config::AsDecoderFile(std::move(*opened));

  logger::Debug("Decoding MP3 file", "soundID", soundID, "filePath", filePath);
  audio::DefaultAudioDecoder decoder;
  auto decoded = decoder.DecodeMP3(file);
  if (!decoded) {
    logger::Error("Failed to decode MP3 file", "soundID", soundID, "filePath", filePath, "error", decoded.error());
    (void)file->Close();
    return FailWrap("error decoding MP3", std::move(decoded.error()));
  }
  // The stream first, then the file, however this ends.
  struct Closer {
    audio::stream::StreamSeekCloserPtr s;
    audio::FilePtr f;
    ~Closer() {
      (void)s->Close();
      (void)f->Close();
    }
  } closer{decoded->streamer, file};

  const int64_t frames = decoded->streamer->Len();
  const int sampleRate = decoded->format.sampleRate.hz;
  info.Duration = static_cast<double>(frames);
  // A rate of 0 cannot come from a valid MP3; keep the time at 0 rather than divide by it.
  info.DurationTime = std::chrono::nanoseconds(
      sampleRate > 0 ? static_cast<int64_t>(static_cast<double>(frames) / sampleRate * 1e9) : 0);
  logger::Debug("Audio duration calculated", "soundID", soundID, "totalSamples", frames, "sampleRate", sampleRate,
                "duration", info.DurationTime);

  auto hash = fileHashSHA256(filePath);
  if (!hash) {
    logger::Error("Failed to get file hash", "soundID", soundID, "filePath", filePath, "error", hash.error());
    return FailWrap("error getting file hash", std::move(hash.error()));
  }
  info.Hash = std::move(*hash);
  logger::Debug("File hash calculated", "soundID", soundID, "hash", info.Hash);
  return {};
}

Result<std::string> soundInfoProvider::fileHashSHA256(const std::string& path) {
  logger::Debug("Calculating SHA256 hash", "path", path);
  auto opened = fileSystem->OpenFile(path);
  if (!opened) {
    logger::Error("Failed to open file for hashing", "path", path, "error", opened.error());
    return Fail(std::move(opened.error()));
  }
  std::unique_ptr<config::File> file = std::move(*opened);
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1) {
    (void)file->Close();
    return Fail("sha256: cannot initialise digest");
  }
  std::vector<unsigned char> buf(kHashChunk);
  for (;;) {
    auto n = file->Read(buf.data(), buf.size());
    if (!n) {
      logger::Error("Failed to read file for hashing", "path", path, "error", n.error());
      (void)file->Close();
      return Fail(std::move(n.error()));
    }
    if (*n == 0) break;
    EVP_DigestUpdate(ctx.get(), buf.data(), *n);
  }
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_DigestFinal_ex(ctx.get(), digest, &len);
  std::string hash = HexEncode(std::span<const unsigned char>(digest, len));
  logger::Debug("SHA256 hash calculated", "path", path, "hash", hash);
  (void)file->Close();
  return hash;
}

Status soundInfoProvider::generateWaveform(const config::WaveformOptions& options, const std::string& outputPath,
                                           const SoundInfo& info, bool keepSamples) {
  logger::Debug("Generating waveform", "input", options.In, "output", outputPath, "color", options.Color);
  if (fileSystem->FileExists(outputPath)) {
    logger::Debug("Sound wave file already exists, skipping generation", "filePath", outputPath);
    return {};
  }
  const std::string waveformDir = config::DirPath(outputPath);
  logger::Debug("Creating waveform directory", "waveformDir", waveformDir);
  if (auto st = fileSystem->CreateDirectory(waveformDir); !st) {
    logger::Error("Failed to create waveform directory", "waveformDir", waveformDir, "error", st.error());
    return FailWrap("error creating waveform directory", std::move(st.error()));
  }
  logger::Debug("Creating waveform", "input", options.In, "output", outputPath, "color", options.Color);
  // Only sizes the engine's cache takes are worth decoding into memory here.
  const bool keep = keepSamples && audio::Cacheable(info.FileSize);
  config::DecodedSamples samples;
  if (auto st = keep ? config::CreateWaveform(options, *fileSystem, samples)
                     : config::CreateWaveform(options, *fileSystem);
      !st) {
    logger::Error("Failed to create waveform", "error", st.error());
    return FailWrap("error creating waveform", std::move(st.error()));
  }
  if (samples.buffer) {
    (void)audio::SharedDecodedShelf().Offer(info.ResolvedPath, info.FileSize, std::move(samples.buffer),
                                            samples.format);
  }
  logger::Debug("Sound wave file created successfully", "filePath", outputPath);
  return {};
}

}  // namespace

bool isValidSoundWaveColor(std::string_view color) { return ui::color_utils::IsValidColor(color); }

std::string resolveSoundWaveColor(std::string_view soundColor, std::string_view collectionColor,
                                  std::string_view defaultColor) {
  // The fallback of every inherited colour; trimmed, as the text goes into the picture's name.
  if (const auto chosen = ui::color_utils::FirstValidColor(soundColor, collectionColor)) {
    return std::string(ui::color_utils::TrimSpace(*chosen));
  }
  return std::string(defaultColor);
}

std::shared_ptr<SoundInfoProvider> NewSoundInfoProvider(const std::string& configPath) {
  return std::make_shared<soundInfoProvider>(configPath);
}

}  // namespace quenlark::collection
