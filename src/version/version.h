#pragma once

namespace quenlark::version {

// The program's version, printed by the version commands and shown in the About window.
inline constexpr const char* Version = "0.1.16-dev-test";

}  // namespace quenlark::version
