// What this build tree made, as CMake passed it in.
#pragma once

#include <string>

namespace e2e {

// The tree's `marlobe` executable.
inline const std::string kMarlobe = E2E_MARLOBE;
// Whether this is the debug build (MARLOBE_DEBUG=ON) or the optimised one.
inline constexpr bool kDebugBuild = E2E_DEBUG_BUILD != 0;

}  // namespace e2e
