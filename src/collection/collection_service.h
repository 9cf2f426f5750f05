#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "config/config.h"
#include "core/error.h"

namespace quenlark::collection {

// The one gateway to the collections and sounds of the configuration file. Holds nothing between
// calls: every operation reads the whole file, every change writes it back whole. Collections and
// sounds are found by exact ID, the first in file order; changes keep the stored order. Any thread
// may call it. Every change holds the file's ConfigLock from its load to the end of its save, so
// changes of two services (of one program or of two) apply one after the other and none is lost.
class CollectionService {
 public:
  virtual ~CollectionService() = default;

  // Appends the collection; an empty ID is replaced by a new one (not returned: read it back).
  virtual Status CreateCollection(const config::Collection& collection) = 0;
  // Appends the sound to that collection; an empty ID is replaced by a new one.
  virtual Status CreateSound(const std::string& collectionID, const config::Sound& sound) = 0;
  virtual Status DeleteCollection(const std::string& collectionID) = 0;
  // The sound's file is left alone.
  virtual Status DeleteSound(const std::string& collectionID, const std::string& soundID) = 0;
  // All collections in file order, each with its sounds.
  virtual Result<std::vector<config::Collection>> GetCollections() = 0;
  // The resolved configuration path (possibly empty); reads nothing.
  virtual std::string GetConfigFilePath() const = 0;
  // The sounds of that collection in file order.
  virtual Result<std::vector<config::Sound>> GetSounds(const std::string& collectionID) = 0;
  // Replaces the stored collection with the same ID whole, sounds included.
  virtual Status UpdateCollection(const config::Collection& collection) = 0;
  // Replaces the stored sound with the same ID in that collection whole.
  virtual Status UpdateSound(const std::string& collectionID, const config::Sound& sound) = 0;

  // Runs change with a service whose calls share one exclusive hold of the file's lock, taken
  // by their first load and held until change returns, so that what change reads and what it
  // then saves apply as one change: no other program's or service's change comes between. A
  // call that saved lets the lock go; the next one takes it again. Make the calls through the
  // service given, on the calling thread: a call to another service of the same file would
  // wait for this lock. A service that writes nothing (Reads::WriteNothing) holds a shared lock
  // instead, reports a repair rather than make it, and refuses every change made inside. A
  // service without a lock of its own just calls change with itself.
  virtual Status WithLock(const std::function<Status(CollectionService&)>& change) { return change(*this); }
};

// How loads treat a file that an interrupted in-place save left torn (RepairInterruptedSave).
enum class Reads {
  Repair,        // every load holds the exclusive lock and restores the file first
  WriteNothing,  // reads hold a shared lock, change nothing and only say that a repair is pending;
                 // changes still repair first, but are refused inside WithLock
};

// configPath: used unchanged; empty means the per-user default location. Cannot fail.
std::unique_ptr<CollectionService> NewCollectionService(const std::string& configPath, Reads reads = Reads::Repair);

}  // namespace quenlark::collection
