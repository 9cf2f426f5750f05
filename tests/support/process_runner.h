#pragma once

// Runs a program with an explicit environment and working directory and collects its
// standard output, standard error and how it ended.

#include <string>
#include <vector>

#include "support/log_capture.h"  // Lines()

namespace quenlark::test_support {

struct ProcessResult {
  bool exited = false;   // ended by exit (exitCode valid) rather than by a signal
  int exitCode = -1;
  int signal = 0;
  std::string out;
  std::string err;
};

// env holds "NAME=value" entries; nothing else of the caller's environment is passed on,
// except the sanitizers' settings.
ProcessResult RunProcess(const std::string& program, const std::vector<std::string>& args,
                         std::vector<std::string> env = {}, const std::string& cwd = "");

// The caller's environment with changes: each entry of set replaces the variable of its name,
// or unsets it when it has no '='.
std::vector<std::string> EnvironmentWith(const std::vector<std::string>& set);

}  // namespace quenlark::test_support
