#pragma once

#include <string>
#include <vector>

namespace quenlark::app {

// A small command-line flag parser: "-name value", "-name=value", one or two dashes; "--" ends
// the flags and is dropped; the first argument that is not a flag ends them; a repeated flag
// keeps its last value; -h / -help / --help ask for the usage text.
class FlagSet {
 public:
  enum class Outcome { Parsed, Help, Error };

  explicit FlagSet(std::string program) : program_(std::move(program)) {}

  // A text flag; its current *target is the default.
  void String(std::string name, std::string* target, std::string help);

  // Parses the arguments after the program name. Errors and the usage text are collected in
  // Output(): for Error the error line then the usage, for Help the usage alone.
  Outcome Parse(const std::vector<std::string>& args);

  // The arguments left after the flags.
  const std::vector<std::string>& Args() const { return rest_; }
  const std::string& Output() const { return output_; }
  std::string Usage() const;

 private:
  struct Flag {
    std::string name;
    std::string* target;
    std::string help;
    std::string defaultValue;
  };
  Flag* Find(const std::string& name);
  Outcome Fail(const std::string& message);

  std::string program_;
  std::vector<Flag> flags_;
  std::vector<std::string> rest_;
  std::string output_;
};

}  // namespace quenlark::app
