// Reads arbitrary bytes as a configuration file. Whatever reads must write, read back to the same
// records, and write the same bytes again; any difference aborts so the fuzzer reports the input.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "config/config.h"
#include "asan_options.h"

namespace {

[[noreturn]] void Mismatch(const char* what, const std::string& detail) {
  std::fprintf(stderr, "config round trip: %s\n%s\n", what, detail.c_str());
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace quenlark::config;
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto first = DecodeConfigJSON(text);
  if (!first) return 0;
  auto encoded = EncodeConfigJSON(*first);
  if (!encoded) Mismatch("a decoded configuration does not encode", encoded.error().message());
  // Room that runs out part way is grown to the same text.
  auto grown = detail::EncodeConfigJSON(*first, size % 509);
  if (!grown || *grown != *encoded) Mismatch("encoding into little room differs", grown ? *grown : "(failed)");
  auto second = DecodeConfigJSON(*encoded);
  if (!second) Mismatch("the encoded text does not decode", second.error().message() + "\n" + *encoded);
  if (!(*second == *first)) Mismatch("the records differ after a round trip", *encoded);
  auto again = EncodeConfigJSON(*second);
  if (!again) Mismatch("the re-read configuration does not encode", again.error().message());
  if (*again != *encoded) Mismatch("the second encoding differs", *encoded + "\n----\n" + *again);
  return 0;
}
