/*
 * Keeps decoded sounds in memory in two places with different rules. LruCache serves repeated
 * look-ups by sound ID and makes room by evicting the entry used longest ago, while DecodedShelf
 * holds samples by file path for a single hand-over and refuses what does not fit. Both admit the
 * same range of file sizes and count file bytes, not sample bytes, against their totals. Each
 * cache guards its entries with its own mutex, and the hit, miss and eviction counters sit behind
 * a second one that is taken last. KeptAfterPreloads works out the cache's eviction result in
 * advance, so its rules must change together with Put.
 */
#include "audio/cache.h"

#include <sys/stat.h>

#include "logger/logger.h"

namespace quenlark::audio {

namespace {

double KB(int64_t size) { return static_cast<double>(size) / 1024.0; }
double MB(int64_t size) { return static_cast<double>(size) / 1048576.0; }

}  // namespace

core::SharedMutex LruCache::statsMutex;
CacheStats LruCache::stats;

double HitRate(const CacheStats& stats) {
  const int lookups = stats.HitCount + stats.MissCount;
  if (lookups == 0) return 0.0;
  return 100.0 * static_cast<double>(stats.HitCount) / static_cast<double>(lookups);
}

LruCache::LruCache(int64_t maxSize, int maxEntries) : maxSize(maxSize), maxEntries(maxEntries) {}

std::shared_ptr<LruCache> NewLruCache(int64_t maxSize, int maxEntries) {
  auto cache = std::make_shared<LruCache>(maxSize, maxEntries);
  logger::Debug("LruCache initialized", "maxSize", maxSize, "maxEntries", maxEntries);
  return cache;
}

std::shared_ptr<CacheInterface> NewDefaultCache() {
  auto cache = NewLruCache(maxCacheSize, maxCacheEntries);
  logger::Debug("Default cache initialized", "maxCacheSize", maxCacheSize, "maxCacheEntries", maxCacheEntries);
  return cache;
}

bool LruCache::ShouldCache(int64_t size) const { return Cacheable(size); }

// With room for two entries and a burst A, B, C, A of 200,000 bytes each, the walk keeps A, then
// C, and ends at B. The result is true, false, true, true: the first A counts too, because its
// sound is still cached at the end.
std::vector<bool> KeptAfterPreloads(const std::vector<std::pair<std::string, int64_t>>& burst, int64_t maxSize,
                                    int maxEntries) {
  // Walked from the newest: a sound counts at its last place (a repeat only refreshes it), and
  // the first one that no longer fits ends the walk, since every older one is evicted before it.
  std::unordered_map<std::string, int64_t> kept;
  int64_t total = 0;
  for (auto it = burst.rbegin(); it != burst.rend(); ++it) {
    const auto& [id, size] = *it;
    // Repeats are skipped before the room check, so an older place of a kept sound neither adds
    // its size twice nor ends the walk.
    if (!Cacheable(size) || kept.contains(id)) continue;
    // Put makes room for any one entry, so the newest stays whatever its size.
    if (!kept.empty() && (static_cast<int>(kept.size()) >= maxEntries || total + size > maxSize)) break;
    kept.emplace(id, size);
    total += size;
  }
  std::vector<bool> out(burst.size(), false);
  for (std::size_t i = 0; i < burst.size(); ++i) {
    if (burst[i].second >= 0) out[i] = kept.contains(burst[i].first);
  }
  return out;
}

std::chrono::steady_clock::time_point LruCache::stamp() {
  auto now = std::chrono::steady_clock::now();
  // Two calls within one clock tick would read the same time; the later one moves a single tick
  // past the previous stamp.
  if (now <= lastStamp_) now = lastStamp_ + std::chrono::steady_clock::duration(1);
  lastStamp_ = now;
  return now;
}

CacheLookup LruCache::Get(const std::string& soundID) {
  CacheLookup found;
  int64_t size = 0;
  {
    // A shared lock is enough to copy the entry, so look-ups do not block each other here. The
    // copied buffer pointer keeps the samples alive after the lock is gone.
    core::ReaderLock lock(mutex);
    auto it = entries.find(soundID);
    if (it != entries.end()) {
      found = CacheLookup{it->second.Buffer, it->second.Format, true};
      size = it->second.Size;
    }
  }
  if (!found.found) {
    core::WriterLock counting(statsMutex);
    ++stats.MissCount;
    return CacheLookup{};
  }
  int usageCount = 0;
  {
    // Refreshing writes to the entry and to lastStamp_, which needs the exclusive lock. The entry
    // is looked up again because the iterator from the first block may no longer be valid.
    core::WriterLock lock(mutex);
    // Evicted in between: nothing to refresh, the buffer taken above is still good.
    if (auto it = entries.find(soundID); it != entries.end()) {
      it->second.LastUsed = stamp();
      usageCount = ++it->second.UsageCount;
    }
  }
  {
    core::WriterLock counting(statsMutex);
    ++stats.HitCount;
  }
  logger::Debug("Cache hit", "soundID", soundID, "usageCount", usageCount, "sizeKB", KB(size));
  return found;
}

void LruCache::Put(const std::string& soundID, stream::BufferPtr buffer, stream::Format format, int64_t size) {
  if (size < minFileSize) {
    // The 100 is minFileSize in KB (102,400 / 1024) written out, so it has to follow that
    // constant, as the 2 below follows largeFileSize in MB.
    logger::Debug("Cache skip: file too small", "soundID", soundID, "sizeKB", KB(size), "minFileSizeKB", 100);
    return;
  }
  if (size > largeFileSize) {
    logger::Debug("Cache skip: file too large for caching, use streaming", "soundID", soundID, "sizeMB", MB(size),
                  "largeFileSizeMB", 2);
    return;
  }
  core::WriterLock lock(mutex);
  if (auto it = entries.find(soundID); it != entries.end()) {
    // The first decoding stays; a second one of the same sound only refreshes the entry.
    it->second.LastUsed = stamp();
    const int usageCount = ++it->second.UsageCount;
    lock.Unlock();
    logger::Debug("Cache update", "soundID", soundID, "usageCount", usageCount);
    return;
  }
  // With maxSize 1,000,000, a total of 900,000 and a new 200,000, evicting an entry of 300,000
  // leaves 600,000 and the new one fits. The loop also ends on an empty cache, so an entry larger
  // than maxSize is still stored, alone.
  while (!entries.empty() &&
         (totalSize + size > maxSize || static_cast<int64_t>(entries.size()) >= static_cast<int64_t>(maxEntries))) {
    evictLeastUsed();
  }
  entries.emplace(soundID, cacheEntry{soundID, std::move(buffer), format, size, stamp(), 1});
  totalSize += size;
  // Copied under the lock, since the log call below runs after it is released.
  const auto count = static_cast<int>(entries.size());
  const double totalMB = MB(totalSize);
  lock.Unlock();
  logger::Debug("Cache put", "soundID", soundID, "sizeKB", KB(size), "totalSizeMB", totalMB, "maxSizeMB", MB(maxSize),
                "entriesCount", count, "maxEntries", maxEntries);
}

void LruCache::evictLeastUsed() {
  if (entries.empty()) return;
  auto oldest = entries.begin();
  for (auto it = entries.begin(); it != entries.end(); ++it) {
    if (it->second.LastUsed < oldest->second.LastUsed) oldest = it;
  }
  // Copied out because erase destroys the key and the entry, and the log line still needs them.
  const std::string soundID = oldest->first;
  const int64_t size = oldest->second.Size;
  const auto ago = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - oldest->second.LastUsed);
  totalSize -= size;
  entries.erase(oldest);
  {
    // Taken while the caller holds mutex; taking the two in the opposite order anywhere could
    // deadlock.
    core::WriterLock counting(statsMutex);
    ++stats.EvictCount;
  }
  logger::Debug("Cache evict", "soundID", soundID, "lastUsedAgo", ago, "sizeKB", KB(size));
}

void LruCache::Clear() {
  logger::Debug("Clearing cache");
  {
    core::WriterLock lock(mutex);
    // Emptying is not counted as eviction, and the shared counters keep their values.
    entries = {};
    totalSize = 0;
  }
  logger::Debug("Cache cleared");
}

CacheStats LruCache::GetStats() const {
  // Entries and total describe this cache alone, while the three counters cover every LruCache in
  // the process.
  core::ReaderLock lock(mutex);
  core::ReaderLock counting(statsMutex);
  CacheStats out;
  out.TotalEntries = static_cast<int>(entries.size());
  out.TotalSize = totalSize;
  out.HitCount = stats.HitCount;
  out.MissCount = stats.MissCount;
  out.EvictCount = stats.EvictCount;
  return out;
}

void LruCache::PrintStats() const {
  const CacheStats s = GetStats();
  logger::Info("LRU Cache statistics", "filesInCache", s.TotalEntries, "maxEntries", maxEntries, "memoryUsedMB",
               MB(s.TotalSize), "maxSizeMB", MB(maxSize), "hitRate", HitRate(s), "hits", s.HitCount, "misses",
               s.MissCount, "evictions", s.EvictCount);
}

// Unlike Get, this neither refreshes the entry nor counts as a hit or miss.
int LruCache::UsageCount(const std::string& soundID) const {
  core::ReaderLock lock(mutex);
  auto it = entries.find(soundID);
  return it == entries.end() ? 0 : it->second.UsageCount;
}

bool DecodedShelf::StampOf(const std::string& path, Shelved::FileStamp& out) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return false;
  out = {static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino), st.st_mtim.tv_sec, st.st_mtim.tv_nsec,
         st.st_size};
  return true;
}

bool DecodedShelf::Offer(const std::string& path, int64_t fileSize, stream::BufferPtr buffer,
                         stream::Format format) {
  if (!buffer || !Cacheable(fileSize)) return false;
  Shelved entry{std::move(buffer), format, fileSize, {}};
  // The file is examined before the lock is taken, so a slow disk does not hold up other users of
  // the shelf.
  if (!StampOf(path, entry.stamp)) return false;
  core::MutexLock lock(mu_);
  // The older entry for the path goes first, so its bytes do not count against the new one. It
  // stays gone even if the new one is then refused.
  if (auto it = shelved_.find(path); it != shelved_.end()) {
    total_ -= it->second.size;
    shelved_.erase(it);
  }
  if (static_cast<int>(shelved_.size()) >= maxCacheEntries || total_ + fileSize > maxCacheSize) return false;
  total_ += fileSize;
  shelved_.emplace(path, std::move(entry));
  return true;
}

CacheLookup DecodedShelf::Take(const std::string& path, int64_t fileSize) {
  Shelved entry;
  {
    core::MutexLock lock(mu_);
    auto it = shelved_.find(path);
    if (it == shelved_.end()) return {};
    // Moved out and erased before the checks below, so an entry that turns out stale is dropped as
    // well, and the file is examined without the lock.
    entry = std::move(it->second);
    total_ -= entry.size;
    shelved_.erase(it);
  }
  Shelved::FileStamp now;
  if (entry.size != fileSize || !StampOf(path, now) || !(now == entry.stamp)) return {};
  return CacheLookup{std::move(entry.buffer), entry.format, true};
}

void DecodedShelf::Discard(const std::string& path) {
  core::MutexLock lock(mu_);
  if (auto it = shelved_.find(path); it != shelved_.end()) {
    total_ -= it->second.size;
    shelved_.erase(it);
  }
}

void DecodedShelf::Clear() {
  std::unordered_map<std::string, Shelved> old;
  {
    core::MutexLock lock(mu_);
    // Swapped out so that the buffers are released when old goes out of scope, after the lock.
    old.swap(shelved_);
    total_ = 0;
  }
}

int DecodedShelf::Count() const {
  core::MutexLock lock(mu_);
  return static_cast<int>(shelved_.size());
}

DecodedShelf& SharedDecodedShelf() {
  // Never destroyed: buffers may still be let go while the program exits.
  static DecodedShelf* shelf = new DecodedShelf();
  return *shelf;
}

}  // namespace quenlark::audio
