#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <shared_mutex>
#include <string>
#include <unordered_map>

#include "audio/stream/buffer.h"
#include "audio/stream/streamer.h"

namespace quenlark::audio {

inline constexpr int64_t maxCacheSize = 52'428'800;  // default total of file sizes
inline constexpr int maxCacheEntries = 20;
inline constexpr int64_t minFileSize = 102'400;      // smallest file cached
inline constexpr int64_t largeFileSize = 2'097'152;  // largest file cached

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
// counters shared by the process. Lock order: mutex before the counters' lock.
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
  void evictLeastUsed();  // with mutex held for writing
  // Now on the steady clock, made strictly later than the previous stamp so "earliest last
  // use" is never a tie. With mutex held for writing.
  std::chrono::steady_clock::time_point stamp();

  std::unordered_map<std::string, cacheEntry> entries;
  int64_t totalSize = 0;
  int64_t maxSize;
  int maxEntries;
  mutable std::shared_mutex mutex;
  std::chrono::steady_clock::time_point lastStamp_{};
};

std::shared_ptr<LruCache> NewLruCache(int64_t maxSize, int maxEntries);
std::shared_ptr<CacheInterface> NewDefaultCache();

}  // namespace quenlark::audio
