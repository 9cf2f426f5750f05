#pragma once

#include <expected>
#include <memory>
#include <string>
#include <string_view>

namespace quenlark {

// An error value: its text, and optionally the error it wraps. A wrapping error's text
// already contains the cause's text ("failed to load config: <cause>"); the cause stays
// reachable through cause() so callers can inspect what went wrong underneath. An
// operating-system error also keeps its operation and error number as data, so that callers
// tell failures apart without reading the text.
class Error {
 public:
  Error() = default;
  explicit Error(std::string message) : message_(std::move(message)) {}
  Error(std::string message, Error cause)
      : message_(std::move(message)), cause_(std::make_shared<const Error>(std::move(cause))) {}

  // "<context>: <cause text>", keeping the cause.
  static Error Wrap(std::string_view context, Error cause);

  const std::string& message() const { return message_; }
  // The wrapped error, or nullptr.
  const Error* cause() const { return cause_.get(); }
  // The operating-system error number somewhere in the chain, or 0.
  int sys_errno() const;
  // The operation of the operating-system error somewhere in the chain, as OsError was given it
  // ("open", "sync"), or empty.
  std::string_view op() const;

 private:
  friend Error OsError(std::string_view op, std::string_view path, int errnum);
  std::string message_;
  std::shared_ptr<const Error> cause_;
  std::string op_;
  int errno_ = 0;
};

// A value or the error why there is none. A class rather than an alias of std::expected so that
// it can be [[nodiscard]]: a dropped Result is a dropped error, and the compiler says so.
template <typename T>
class [[nodiscard]] Result : public std::expected<T, Error> {
  using Base = std::expected<T, Error>;

 public:
  using Base::Base;
  using Base::operator=;
  Result() = default;
  Result(const Base& other) : Base(other) {}
  Result(Base&& other) : Base(std::move(other)) {}
};
using Status = Result<void>;

inline std::unexpected<Error> Fail(std::string message) { return std::unexpected(Error(std::move(message))); }
inline std::unexpected<Error> Fail(Error error) { return std::unexpected(std::move(error)); }
inline std::unexpected<Error> FailWrap(std::string_view context, Error cause) {
  return std::unexpected(Error::Wrap(context, std::move(cause)));
}

// An operating-system error in the form "<op> <path>: <system text>", such as
// "open /tmp/x: No such file or directory". Keeps op and errnum for op() and sys_errno().
Error OsError(std::string_view op, std::string_view path, int errnum);

// The system's text for an error number ("No such file or directory").
std::string ErrnoText(int errnum);

}  // namespace quenlark
