#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "audio/stream/buffer.h"
#include "audio/stream/streamer.h"
#include "core/mutex.h"

namespace quenlark::audio {

inline constexpr int64_t maxCacheSize = 52'428'800;  // default total of file sizes
inline constexpr int maxCacheEntries = 20;
inline constexpr int64_t minFileSize = 102'400;      // smallest file cached
inline constexpr int64_t largeFileSize = 2'097'152;  // largest file cached

// Whether a sound file of this size is one the cache keeps, decoded, at all.
constexpr bool Cacheable(int64_t fileSize) { return fileSize >= minFileSize && fileSize <= largeFileSize; }

struct CacheStats {
  int TotalEntries = 0;
  int64_t TotalSize = 0;
  int HitCount = 0;
  int MissCount = 0;
  int EvictCount = 0;
};

// 100 * hits / (hits + misses), 0 before the first look-up.
double HitRate(const CacheStats& stats);

// What Get finds: the shared buffer and its format, or found == false (no buffer, empty format).
struct CacheLookup {
  stream::BufferPtr buffer;
  stream::Format format{};
  bool found = false;
};

// Decoded samples by sound ID. Sizes are the sound files' sizes as handed in by the caller,
// never the decoded samples' size. Safe to use from several threads.
class CacheInterface {
 public:
  virtual ~CacheInterface() = default;
  virtual void Clear() = 0;
  virtual CacheLookup Get(const std::string& soundID) = 0;
  virtual CacheStats GetStats() const = 0;
  virtual void PrintStats() const = 0;
  virtual void Put(const std::string& soundID, stream::BufferPtr buffer, stream::Format format, int64_t size) = 0;
  virtual bool ShouldCache(int64_t size) const = 0;
};

struct cacheEntry {
  std::string SoundID;
  stream::BufferPtr Buffer;
  stream::Format Format;
  int64_t Size = 0;
  std::chrono::steady_clock::time_point LastUsed;
  int UsageCount = 0;
};

// Bounded by entries and by a total of file bytes; a new entry that does not fit evicts the
// entries used longest ago. Every LruCache counts hits, misses and evictions into one set of
// counters shared by the process (statsMutex, taken after mutex when both are held).
class LruCache : public CacheInterface {
 public:
  LruCache(int64_t maxSize, int maxEntries);

  void Clear() override;
  CacheLookup Get(const std::string& soundID) override;
  CacheStats GetStats() const override;
  void PrintStats() const override;
  void Put(const std::string& soundID, stream::BufferPtr buffer, stream::Format format, int64_t size) override;
  bool ShouldCache(int64_t size) const override;

  // The usage count of an entry, 0 when absent (for inspection; not part of CacheInterface).
  int UsageCount(const std::string& soundID) const;

 private:
  void evictLeastUsed() QUENLARK_REQUIRES(mutex);
  // Now on the steady clock, made strictly later than the previous stamp so "earliest last
  // use" is never a tie.
  std::chrono::steady_clock::time_point stamp() QUENLARK_REQUIRES(mutex);

  mutable core::SharedMutex mutex QUENLARK_ACQUIRED_BEFORE(statsMutex);
  std::unordered_map<std::string, cacheEntry> entries QUENLARK_GUARDED_BY(mutex);
  int64_t totalSize QUENLARK_GUARDED_BY(mutex) = 0;
  int64_t maxSize;
  int maxEntries;
  std::chrono::steady_clock::time_point lastStamp_ QUENLARK_GUARDED_BY(mutex);

  // Shared by every cache in the process; never reset. Only the three counters are used.
  static core::SharedMutex statsMutex;
  static CacheStats stats QUENLARK_GUARDED_BY(statsMutex);
};

std::shared_ptr<LruCache> NewLruCache(int64_t maxSize, int maxEntries);

// A burst of preloads (sound ID and file size, in the order they are made) into an LruCache of
// these bounds, with no look-up between them: which places hold a sound that the cache still
// has once the burst is over. Each preload makes its sound the newest entry, so these are the
// distinct sounds of cacheable size nearest the end, as many as fit; the others are evicted
// within the burst, and decoding them is wasted. A negative size leaves the place out.
std::vector<bool> KeptAfterPreloads(const std::vector<std::pair<std::string, int64_t>>& burst,
                                    int64_t maxSize = maxCacheSize, int maxEntries = maxCacheEntries);

// Samples of a file decoded completely by someone else (the waveform drawing) for the engine's
// next decoding of the same file (as a rule the preload right after), so that one decoding
// serves both. Keyed by path; an entry is handed out once, and only while the file is still
// the one decoded (same size, device, inode and modification time). Holds no more than the
// default cache: sizes it takes, at most maxCacheEntries entries and maxCacheSize file bytes;
// what does not fit is refused. Safe to use from several threads.
class DecodedShelf {
 public:
  // False when refused (size outside the cacheable range, shelf full, file gone).
  bool Offer(const std::string& path, int64_t fileSize, stream::BufferPtr buffer, stream::Format format);
  // The samples offered for path at this size, removed from the shelf; found == false if none.
  CacheLookup Take(const std::string& path, int64_t fileSize);
  void Discard(const std::string& path);
  void Clear();
  int Count() const;

 private:
  struct Shelved {
    stream::BufferPtr buffer;
    stream::Format format;
    int64_t size = 0;
    struct FileStamp {
      uint64_t dev = 0, ino = 0;
      int64_t mtimeSec = 0, mtimeNsec = 0, bytes = -1;
      bool operator==(const FileStamp&) const = default;
    } stamp;
  };
  static bool StampOf(const std::string& path, Shelved::FileStamp& out);

  mutable core::Mutex mu_;
  std::unordered_map<std::string, Shelved> shelved_ QUENLARK_GUARDED_BY(mu_);
  int64_t total_ QUENLARK_GUARDED_BY(mu_) = 0;
};

// The one shelf of the process, shared by every sound-information provider and engine.
DecodedShelf& SharedDecodedShelf();
std::shared_ptr<CacheInterface> NewDefaultCache();

}  // namespace quenlark::audio
