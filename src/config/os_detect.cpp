/*
 * Builds per-user paths for the configuration file and the state folder from environment
 * variables. Both lookups prefer an absolute XDG variable outside macOS and otherwise build on the
 * home folder, whose absence is the one error they return. Paths are put together as text by
 * JoinPath; nothing here checks that they exist or creates them.
 */
#include "config/os_detect.h"

#include <cstdlib>

#include "config/file_system.h"
#include "logger/logger.h"

namespace quenlark::config {

namespace {

// Unset and empty both come back as an empty view. The view points into the environment's own
// storage, so use or copy it before anything changes that variable.
std::string_view Env(const char* name) {
  const char* v = std::getenv(name);
  return v ? std::string_view(v) : std::string_view();
}

Result<std::string> HomeDir() {
  std::string_view home = Env("HOME");
  if (home.empty()) return Fail("$HOME is not defined");
  return std::string(home);
}

}  // namespace

Result<std::string> osDetect::ConfigPath(std::string_view appName) const {
#ifdef __APPLE__
  constexpr const char* kOS = "darwin";
#else
  constexpr const char* kOS = "linux";
#endif
  logger::Debug("Detecting config path", "appName", appName, "os", kOS);
  std::string path;
#ifdef __APPLE__
  auto home = HomeDir();
  if (!home) {
    logger::Error("Failed to get user home directory", "error", home.error());
    return home;
  }
  logger::Debug("User home directory detected", "home", *home);
  path = JoinPath({*home, "Library", "Application Support", appName, "config.json"});
  logger::Debug("Using macOS config path", "path", path);
#else
  // A relative XDG_CONFIG_HOME is invalid by the XDG rules and ignored.
  std::string_view xdg = Env("XDG_CONFIG_HOME");
  if (!xdg.empty() && xdg.front() == '/') {
    // HOME is not read on this branch, so a missing home folder is no error here. With "/x/cfg/"
    // and "app" the result is "/x/cfg/app/config.json".
    path = JoinPath({xdg, appName, "config.json"});
  } else {
    auto home = HomeDir();
    if (!home) {
      logger::Error("Failed to get user home directory", "error", home.error());
      return home;
    }
    logger::Debug("User home directory detected", "home", *home);
    path = JoinPath({*home, ".config", appName, "config.json"});
  }
  logger::Debug("Using Linux config path", "path", path);
#endif
  logger::Debug("Config path detected", "appName", appName, "path", path);
  return path;
}

Result<std::string> StateDir(std::string_view appName) {
#ifndef __APPLE__
  std::string_view xdg = Env("XDG_STATE_HOME");
  // The empty test must come first, since front() on an empty view is undefined.
  if (!xdg.empty() && xdg.front() == '/') return JoinPath({xdg, appName});
#endif
  auto home = HomeDir();
  if (!home) return home;
#ifdef __APPLE__
  return JoinPath({*home, "Library", "Application Support", appName});
#else
  return JoinPath({*home, ".local", "state", appName});
#endif
}

}  // namespace quenlark::config
