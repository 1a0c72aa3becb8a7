// Which of the two builds this translation unit belongs to.
//
// The build description defines MARLOBE_DEBUG to 1 for the debug build (safety
// checks, panic and fault reports, error-return traces) and to 0 for the
// optimised build. Code tests `debug_build` with `if constexpr`, so debug-only
// paths cost the optimised build nothing.
#pragma once

#ifndef MARLOBE_DEBUG
#error "MARLOBE_DEBUG must be defined to 0 or 1 by the build"
#endif

namespace builtin {
inline constexpr bool debug_build = MARLOBE_DEBUG != 0;
}  // namespace builtin
