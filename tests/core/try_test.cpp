/*
 * Puts each of the error-passing macros into a small function and checks both ways out: on success
 * the value goes through untouched, on failure the function returns early with the error and its
 * chain of causes. Context() counts its calls, which shows when the wrapping macros evaluate their
 * message.
 */
#include "core/try.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace quenlark {
namespace {

Result<int> Parse(const std::string& text) {
  if (text.empty()) return Fail("empty");
  return std::stoi(text);
}

// Fails with a chain two deep, so the wrapping test can tell a kept chain from a flattened
// message.
Status Check(bool ok) {
  if (!ok) return FailWrap("check", Error("inner"));
  return {};
}

int contextCalls = 0;
std::string Context() {
  ++contextCalls;
  return "while parsing";
}

Result<int> Twice(const std::string& text) {
  QUENLARK_ASSIGN_OR_RETURN(int n, Parse(text));
  return 2 * n;
}
Result<int> TwiceWrapped(const std::string& text) {
  QUENLARK_ASSIGN_OR_WRAP(const int n, Parse(text), Context());
  return 2 * n;
}
Result<std::string> Checked(bool ok) {
  QUENLARK_TRY(Check(ok));
  return std::string("ok");
}
Status CheckedWrapped(bool ok) {
  QUENLARK_TRY_WRAP(Check(ok), Context());
  return {};
}
// A move-only value leaves the Result through the macro.
Result<std::unique_ptr<int>> Boxed(const std::string& text) {
  QUENLARK_ASSIGN_OR_RETURN(auto box, Result<std::unique_ptr<int>>(std::make_unique<int>(0)));
  // The target may be an existing object: this assigns through the pointer, and an empty text
  // returns before the value is written.
  QUENLARK_ASSIGN_OR_RETURN(*box, Parse(text));
  return box;
}

TEST(Try, PassesValuesThroughAndReturnsErrorsWithTheirChain) {
  // The counter is global, so a repeated run in the same process would otherwise start from the
  // previous total.
  contextCalls = 0;
  EXPECT_EQ(*Twice("21"), 42);
  EXPECT_EQ(*TwiceWrapped("21"), 42);
  EXPECT_EQ(*Checked(true), "ok");
  EXPECT_TRUE(CheckedWrapped(true));
  EXPECT_EQ(**Boxed("7"), 7);
  EXPECT_EQ(contextCalls, 0) << "the context is built only on failure";
  const Result<std::unique_ptr<int>> boxedFailure = Boxed("");

  struct Case {
    const char* name;
    Error error;
    std::string text;
    std::string root;
  };
  // Building the table is what runs the failing calls. Only the two wrapped ones build a context,
  // hence the count of 2 at the end.
  const Case cases[] = {
      {"assign", Twice("").error(), "empty", "empty"},
      {"assign wrapped", TwiceWrapped("").error(), "while parsing: empty", "empty"},
      {"try", Checked(false).error(), "check: inner", "inner"},
      {"try wrapped", CheckedWrapped(false).error(), "while parsing: check: inner", "inner"},
      {"assign into", boxedFailure.error(), "empty", "empty"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.error.message(), c.text);
    const Error* innermost = &c.error;
    while (innermost->cause() != nullptr) innermost = innermost->cause();
    EXPECT_EQ(innermost->message(), c.root);
  }
  ASSERT_NE(cases[3].error.cause(), nullptr);
  EXPECT_EQ(cases[3].error.cause()->message(), "check: inner") << "the wrapped error stays in the chain";
  EXPECT_EQ(contextCalls, 2);
}

}  // namespace
}  // namespace quenlark
