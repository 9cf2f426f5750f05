/*
 * Checks how FlagSet splits a command line into flag values, remaining words and printed text.
 * Parse registers two string flags, runs the set on the given arguments and gathers the results
 * into one struct, which both tables of cases compare. One table holds lines that parse and must
 * print nothing; the other holds help requests and errors, which must end in the usage text.
 */
#include "app/app_flags.h"

#include <gtest/gtest.h>

namespace quenlark::app {
namespace {

struct Parsed {
  FlagSet::Outcome outcome;
  std::string theme;
  std::string configPath;
  std::vector<std::string> rest;
  std::string output;
};

// The set writes through the two pointers while it parses, so the locals must outlive that call
// and are copied into the result after it.
Parsed Parse(const std::vector<std::string>& args) {
  std::string theme, configPath;
  FlagSet flags("quenlark");
  flags.String("theme", &theme, "The theme to use");
  flags.String("configPath", &configPath, "The config path to use");
  Parsed p{flags.Parse(args), "", "", {}, ""};
  p.theme = theme;
  p.configPath = configPath;
  p.rest = flags.Args();
  p.output = flags.Output();
  return p;
}

// theme is registered first, yet configPath is listed first. The comparison is exact, down to the
// tab after the four spaces.
const std::string kUsage =
    "Usage of quenlark:\n"
    "  -configPath string\n"
    "    \tThe config path to use\n"
    "  -theme string\n"
    "    \tThe theme to use\n";

TEST(FlagSet, ParsesFlagsBeforeTheCommand) {
  using V = std::vector<std::string>;
  struct Case {
    V args;
    std::string theme;
    std::string configPath;
    V rest;
  };
  // A value given with "=" runs to the end of the argument, so "-configPath=x=y" yields "x=y". The
  // first "--" ends the flags and is dropped, while a lone "-" or a plain word ends them and stays
  // in rest.
  const std::vector<Case> cases = {
      {{}, "", "", {}},
      {{"version"}, "", "", {"version"}},
      {{"-theme", "dark", "version"}, "dark", "", {"version"}},
      {{"--theme", "dark"}, "dark", "", {}},
      {{"-theme=light", "--configPath=/tmp/c.json", "list"}, "light", "/tmp/c.json", {"list"}},
      {{"-theme=", "list"}, "", "", {"list"}},
      {{"-configPath", "a=b"}, "", "a=b", {}},
      {{"-configPath=x=y"}, "", "x=y", {}},
      // The next argument is the value even when it looks like a flag.
      {{"-theme", "-configPath"}, "-configPath", "", {}},
      {{"-theme", "a", "-theme", "b", "--theme=c"}, "c", "", {}},
      {{"--", "-theme", "x"}, "", "", {"-theme", "x"}},
      {{"-theme", "x", "--", "--"}, "x", "", {"--"}},
      {{"list", "-configPath", "x"}, "", "", {"list", "-configPath", "x"}},
      {{"-", "-theme", "x"}, "", "", {"-", "-theme", "x"}},
      {{"example", "grid_warp", "more"}, "", "", {"example", "grid_warp", "more"}},
  };
  for (const auto& c : cases) {
    std::string joined;
    for (const auto& a : c.args) joined += "[" + a + "]";
    SCOPED_TRACE(joined);
    Parsed p = Parse(c.args);
    EXPECT_EQ(p.outcome, FlagSet::Outcome::Parsed);
    EXPECT_EQ(p.theme, c.theme);
    EXPECT_EQ(p.configPath, c.configPath);
    EXPECT_EQ(p.rest, c.rest);
    EXPECT_EQ(p.output, "");
  }
}

TEST(FlagSet, HelpAndErrorsWriteTheUsage) {
  struct Case {
    std::vector<std::string> args;
    FlagSet::Outcome outcome;
    std::string firstLine;  // empty for help: the usage alone
  };
  // Unknown and valueless flags are reported with one dash and no value, so "--nope=1" becomes
  // "-nope". Bad syntax echoes the argument as typed.
  const std::vector<Case> cases = {
      {{"-h"}, FlagSet::Outcome::Help, ""},
      {{"-help"}, FlagSet::Outcome::Help, ""},
      {{"--help"}, FlagSet::Outcome::Help, ""},
      {{"-theme", "dark", "-h", "version"}, FlagSet::Outcome::Help, ""},
      {{"-x"}, FlagSet::Outcome::Error, "flag provided but not defined: -x"},
      {{"--nope=1", "version"}, FlagSet::Outcome::Error, "flag provided but not defined: -nope"},
      {{"-Theme", "dark"}, FlagSet::Outcome::Error, "flag provided but not defined: -Theme"},
      {{"-theme"}, FlagSet::Outcome::Error, "flag needs an argument: -theme"},
      {{"-theme", "a", "--configPath"}, FlagSet::Outcome::Error, "flag needs an argument: -configPath"},
      {{"---theme", "x"}, FlagSet::Outcome::Error, "bad flag syntax: ---theme"},
      {{"-=x"}, FlagSet::Outcome::Error, "bad flag syntax: -=x"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[0]);
    Parsed p = Parse(c.args);
    EXPECT_EQ(p.outcome, c.outcome);
    EXPECT_EQ(p.output, c.firstLine.empty() ? kUsage : c.firstLine + "\n" + kUsage);
  }
}

}  // namespace
}  // namespace quenlark::app
