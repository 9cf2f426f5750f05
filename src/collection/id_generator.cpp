/*
 * Makes the IDs of collections and sounds as random version 4 UUIDs, throwing std::runtime_error
 * when none can be made.
 */
#include "collection/id_generator.h"

#include <stdexcept>

#include "core/uuid.h"

namespace quenlark::collection {

namespace {

std::string NewUUID() {
  auto id = NewUUIDv4();
  if (!id) throw std::runtime_error(id.error().message());
  return std::move(*id);
}

}  // namespace

std::string GenerateCollectionID() { return NewUUID(); }
std::string GenerateSoundID() { return NewUUID(); }

}  // namespace quenlark::collection
