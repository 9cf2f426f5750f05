/*
 * Checks that an error built from an errno keeps its operation name and number however many
 * contexts are wrapped around it, while plain errors answer with an empty operation and 0.
 */
#include "core/error.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>

namespace quenlark {
namespace {

TEST(Error, OperatingSystemErrorsKeepTheirOperationAndNumberThroughWrapping) {
  const Error os = OsError("sync", "/tmp/x", ENOSPC);
  // The inner Wrap runs first, so contexts read from the outermost in, yet op() must still answer
  // "sync", not "save".
  const Error wrapped = Error::Wrap("save", Error::Wrap("write", os));
  struct Case {
    const char* name;
    Error error;
    std::string text;
    std::string op;
    int errnum;
  };
  const Case cases[] = {
      {"os", os, "sync /tmp/x: No space left on device", "sync", ENOSPC},
      {"wrapped", wrapped, "save: write: sync /tmp/x: No space left on device", "sync", ENOSPC},
      {"plain", Error("no picture"), "no picture", "", 0},
      {"plain wrapping", Error::Wrap("load", Error("bad")), "load: bad", "", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.error.message(), c.text);
    EXPECT_EQ(c.error.op(), c.op);
    EXPECT_EQ(c.error.sys_errno(), c.errnum);
  }
}

}  // namespace
}  // namespace quenlark
