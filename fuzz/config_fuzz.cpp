// Reads arbitrary bytes as a configuration file.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "config/config.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto cfg = quenlark::config::DecodeConfigJSON(
      std::string_view(reinterpret_cast<const char*>(data), size));
  (void)cfg;
  return 0;
}
