#pragma once

#include <utility>

#include "core/error.h"

// Early return of a failed Result or Status from a function that itself returns one. The error
// travels unchanged (QUENLARK_TRY, QUENLARK_ASSIGN_OR_RETURN) or wrapped in a context, with its
// cause chain kept (QUENLARK_TRY_WRAP, QUENLARK_ASSIGN_OR_WRAP). context is evaluated only on
// failure.

#define QUENLARK_TRY(expr)                                                       \
  do {                                                                           \
    if (auto quenlark_try_ = (expr); !quenlark_try_) {                           \
      return ::quenlark::Fail(::std::move(quenlark_try_).error());               \
    }                                                                            \
  } while (false)

#define QUENLARK_TRY_WRAP(expr, context)                                         \
  do {                                                                           \
    if (auto quenlark_try_ = (expr); !quenlark_try_) {                           \
      return ::quenlark::FailWrap((context), ::std::move(quenlark_try_).error()); \
    }                                                                            \
  } while (false)

// decl is a declaration (`auto x`, `const Config& cfg`) or an assignable expression; it receives
// the value moved out of the Result.
#define QUENLARK_ASSIGN_OR_RETURN(decl, expr) \
  QUENLARK_ASSIGN_OR_RETURN_IMPL_(QUENLARK_TRY_NAME_(__COUNTER__), decl, expr)
#define QUENLARK_ASSIGN_OR_WRAP(decl, expr, context) \
  QUENLARK_ASSIGN_OR_WRAP_IMPL_(QUENLARK_TRY_NAME_(__COUNTER__), decl, expr, context)

#define QUENLARK_TRY_CAT_(a, b) a##b
#define QUENLARK_TRY_NAME_(n) QUENLARK_TRY_CAT_(quenlark_try_result_, n)
#define QUENLARK_ASSIGN_OR_RETURN_IMPL_(tmp, decl, expr)                     \
  auto tmp = (expr);                                                         \
  if (!tmp) return ::quenlark::Fail(::std::move(tmp).error());               \
  decl = ::std::move(*tmp)
#define QUENLARK_ASSIGN_OR_WRAP_IMPL_(tmp, decl, expr, context)              \
  auto tmp = (expr);                                                         \
  if (!tmp) return ::quenlark::FailWrap((context), ::std::move(tmp).error()); \
  decl = ::std::move(*tmp)
