#pragma once

#include <string>

namespace quenlark::collection {

// A random version-4 UUID in its 36-character lower-case form. A failing random source is not
// an error value: it throws, which ends the program (the fault guard reports it on the main thread).
std::string GenerateCollectionID();
std::string GenerateSoundID();

}  // namespace quenlark::collection
