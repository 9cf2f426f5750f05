#pragma once

#include <string>
#include <string_view>

#include "core/error.h"

namespace quenlark::config {

// Finds the per-user default location of the configuration file.
class osDetectInterface {
 public:
  virtual ~osDetectInterface() = default;
  // The default path of appName's config.json, or the home-folder error.
  virtual Result<std::string> ConfigPath(std::string_view appName) const = 0;
};

// macOS: <home>/Library/Application Support/<app>/config.json. Linux and others:
// $XDG_CONFIG_HOME/<app>/config.json when that is an absolute path, else <home>/.config/<app>/config.json.
// The home folder is $HOME; unset or empty means none.
struct osDetect final : osDetectInterface {
  Result<std::string> ConfigPath(std::string_view appName) const override;
};

// The per-user folder for appName's own state (not made here): on macOS
// <home>/Library/Application Support/<app>; elsewhere $XDG_STATE_HOME/<app> when that is an
// absolute path, else <home>/.local/state/<app>. It holds what the program keeps for itself,
// such as the copy an in-place save keeps of a file whose folder it cannot write.
Result<std::string> StateDir(std::string_view appName);

}  // namespace quenlark::config
