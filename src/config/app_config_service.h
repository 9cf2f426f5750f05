#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "config/file_system.h"
#include "config/os_detect.h"
#include "core/error.h"

namespace quenlark::config {

// The configuration file's path and its sample rate. Holds only the path resolved at
// construction; every call reads the file again.
class AppConfigService {
 public:
  virtual ~AppConfigService() = default;
  // The resolved path; empty when no default location could be found.
  virtual std::string GetConfigFilePath() const = 0;
  // The "sampleRate" of "audio" as stored (0 included). Writes the default file first when
  // nothing exists at the path.
  virtual Result<int64_t> GetSampleRate() = 0;
};

// configPath: the -configPath text, used unchanged; empty for the per-user default location.
std::unique_ptr<AppConfigService> NewAppConfigService(std::string_view configPath);

// The path to use for configPath: itself when not empty, else the default location, else "".
std::string ResolveConfigPath(std::string_view configPath, const osDetectInterface& detector);

// Writes the default content (creating the folder chain) when nothing exists at configPath.
Status EnsureConfigExists(const std::string& configPath, FileSystemInterface& fileSystem);

// The content written when the file is missing (65 bytes, no final line feed).
inline constexpr std::string_view kDefaultConfigContent =
    "{\n  \"audio\": {\n    \"sampleRate\": 44100\n  },\n  \"collections\": []\n}";

// The application name under which the default location lives.
inline constexpr std::string_view kAppName = "Quenlark";

}  // namespace quenlark::config
