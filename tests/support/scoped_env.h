#pragma once

// Environment variables changed for one scope and put back as they were, set or not.
//
//   quenlark::test_support::ScopedEnv home("HOME", dir.path());
//   quenlark::test_support::ScopedEnv noXdg("XDG_CONFIG_HOME", std::nullopt);

#include <optional>
#include <string>

namespace quenlark::test_support {

class ScopedEnv {
 public:
  // nullopt unsets the variable.
  ScopedEnv(std::string name, std::optional<std::string> value);
  ScopedEnv(std::string name, const char* value)
      : ScopedEnv(std::move(name), value ? std::optional<std::string>(value) : std::nullopt) {}
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::optional<std::string> old_;
};

}  // namespace quenlark::test_support
