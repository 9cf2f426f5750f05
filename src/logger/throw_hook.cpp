// Records where an exception is thrown while a fault guard is active on the thread, so the
// guard can report the throw site rather than its own frame (the stack is unwound by the time
// the guard's handler runs). Interposes the C++ runtime's __cxa_throw and forwards to it.
// This file must not include <cxxabi.h>, which declares __cxa_throw itself.
#include <dlfcn.h>

#include <cstdlib>
#include <typeinfo>

namespace quenlark::logger::internal {
int g_throwHookAnchor = 0;
void RecordThrow(void* object);
}  // namespace quenlark::logger::internal

namespace {
using ThrowFn = void (*)(void*, std::type_info*, void (*)(void*));

ThrowFn RealThrow() {
  static ThrowFn real = reinterpret_cast<ThrowFn>(dlsym(RTLD_NEXT, "__cxa_throw"));
  return real;
}
}  // namespace

extern "C" [[noreturn]] void __cxa_throw(void* object, std::type_info* type, void (*destroy)(void*)) {
  quenlark::logger::internal::RecordThrow(object);
  ThrowFn real = RealThrow();
  if (!real) std::abort();
  real(object, type, destroy);
  __builtin_unreachable();
}
