#pragma once

#include <string>
#include <vector>

namespace quenlark::app {

// The run_application command: wires and runs the windowed soundboard. Returns true when it
// ended early without running the application. Installs its own fault guard, so a fault
// inside is reported by this guard and by the entry point's.
bool runApplication(const std::string& themeName, const std::string& configPath);

// Hands the application metadata (name, ID, icon) to the GUI toolkit; every command's windows
// carry them. Safe to call more than once; does nothing in a build without the interface.
void RegisterMetadata();

// The example command: runs the demonstration named by args[0] (further words are ignored).
void runExample(const std::vector<std::string>& args);

}  // namespace quenlark::app
