/*
 * Builds error texts with the context in front of the cause, and searches a cause chain from the
 * outermost error inward, so the first error that carries an errno or op supplies the answer.
 */
#include "core/error.h"

#include <cstring>

namespace quenlark {

Error Error::Wrap(std::string_view context, Error cause) {
  std::string text(context);
  text += ": ";
  text += cause.message();
  return Error(std::move(text), std::move(cause));
}

int Error::sys_errno() const {
  for (const Error* e = this; e; e = e->cause_.get()) {
    // Wrap sets no errno_ on the outer error, so a wrapped OsError is found one step further in.
    if (e->errno_ != 0) return e->errno_;
  }
  return 0;
}

std::string_view Error::op() const {
  for (const Error* e = this; e; e = e->cause_.get()) {
    if (!e->op_.empty()) return e->op_;
  }
  return {};
}

std::string ErrnoText(int errnum) {
  char buf[256];
  // GNU strerror_r returns the text, which may or may not be buf.
  const char* text = strerror_r(errnum, buf, sizeof buf);
  return text ? std::string(text) : std::string("unknown error");
}

Error OsError(std::string_view op, std::string_view path, int errnum) {
  std::string text(op);
  text += ' ';
  text += path;
  text += ": ";
  text += ErrnoText(errnum);
  Error e(std::move(text));
  e.op_ = op;
  e.errno_ = errnum;
  return e;
}

}  // namespace quenlark
