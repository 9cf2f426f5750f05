/*
 * Parses leading command-line flags into strings owned by the caller and keeps the remaining
 * arguments for Args(). Flags are registered with String() first; Parse() then walks the arguments
 * once, writing each value through its flag's target as it goes. An error or a help request stops
 * the walk at once, so targets already written keep their new values and Args() stays empty.
 */
#include "app/app_flags.h"

#include <algorithm>

namespace quenlark::app {

// Reads *target now for the usage text and keeps the pointer, so target must be non-null, already
// hold its default and outlive later Parse() calls.
void FlagSet::String(std::string name, std::string* target, std::string help) {
  flags_.push_back(Flag{std::move(name), target, std::move(help), *target});
}

FlagSet::Flag* FlagSet::Find(const std::string& name) {
  for (Flag& f : flags_) {
    if (f.name == name) return &f;
  }
  return nullptr;
}

std::string FlagSet::Usage() const {
  std::vector<const Flag*> sorted;
  for (const Flag& f : flags_) sorted.push_back(&f);
  std::sort(sorted.begin(), sorted.end(), [](const Flag* a, const Flag* b) { return a->name < b->name; });
  std::string out = "Usage of " + program_ + ":\n";
  for (const Flag* f : sorted) {
    out += "  -" + f->name + " string\n    \t" + f->help;
    if (!f->defaultValue.empty()) out += " (default \"" + f->defaultValue + "\")";
    out += '\n';
  }
  return out;
}

FlagSet::Outcome FlagSet::Fail(const std::string& message) {
  output_ = message + "\n" + Usage();
  return Outcome::Error;
}

FlagSet::Outcome FlagSet::Parse(const std::vector<std::string>& args) {
  rest_.clear();
  output_.clear();
  std::size_t i = 0;
  while (i < args.size()) {
    const std::string& arg = args[i];
    // A lone "-" or an empty argument counts as a non-flag and stays in the rest.
    if (arg.size() < 2 || arg[0] != '-') break;
    std::size_t dashes = 1;
    if (arg[1] == '-') {
      dashes = 2;
      if (arg.size() == 2) {
        ++i;
        break;
      }
    }
    std::string name = arg.substr(dashes);
    if (name.empty() || name[0] == '-' || name[0] == '=') return Fail("bad flag syntax: " + arg);
    ++i;

    bool hasValue = false;
    std::string value;
    // Only the first '=' splits: "theme=a=b" gives "a=b", and "theme=" gives an explicit empty
    // value.
    if (auto eq = name.find('=', 1); eq != std::string::npos) {
      value = name.substr(eq + 1);
      name.resize(eq);
      hasValue = true;
    }
    Flag* flag = Find(name);
    if (!flag) {
      if (name == "h" || name == "help") {
        output_ = Usage();
        return Outcome::Help;
      }
      return Fail("flag provided but not defined: -" + name);
    }
    // The next argument is taken even when it starts with a dash: "-theme -x" sets theme to "-x".
    if (!hasValue && i < args.size()) {
      value = args[i++];
      hasValue = true;
    }
    if (!hasValue) return Fail("flag needs an argument: -" + name);
    *flag->target = value;
  }
  rest_.assign(args.begin() + static_cast<std::ptrdiff_t>(i), args.end());
  return Outcome::Parsed;
}

}  // namespace quenlark::app
