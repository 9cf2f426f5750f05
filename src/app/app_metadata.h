#pragma once

#include <map>
#include <string>

namespace quenlark::app {

// The application's metadata for the GUI toolkit (identity, version shown by the desktop,
// icon resource). The program's own version text is quenlark::version::Version; this record's
// version is a separate value and is never printed by the commands.
struct AppMetadata {
  std::string ID;
  std::string Name;
  std::string Version;
  int Build = 0;
  std::string Icon;  // name of the embedded PNG resource
  bool Release = false;
  std::map<std::string, std::string> Custom;
  std::map<std::string, std::string> Migrations;
};

// Built once, at first use; the GUI start-up reads it when it creates the application.
inline const AppMetadata& Metadata() {
  static const AppMetadata metadata{
      .ID = "com.quenlark.app",
      .Name = "Quenlark",
      .Version = "0.0.1",
      .Build = 1,
      .Icon = "Icon.png",
      .Release = false,
      .Custom = {},
      .Migrations = {},
  };
  return metadata;
}

}  // namespace quenlark::app
