#pragma once

// Defined for the targets that link quenlark_version, so that a header-only use is declared in
// the user's DEPS like any other layer's.
#ifndef QUENLARK_VERSION_LINKED
#error "version/version.h needs quenlark_version in the target's DEPS"
#endif

namespace quenlark::version {

// The program's version, printed by the version commands and shown in the About window.
inline constexpr const char* Version = "0.1.16-dev-test";

}  // namespace quenlark::version
