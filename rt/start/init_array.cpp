#include "start/startup.hpp"

// Bounds of the init array, defined by the final link.
extern "C" {
[[gnu::visibility("hidden")]] extern void (*const __init_array_start[])();
[[gnu::visibility("hidden")]] extern void (*const __init_array_end[])();
}

namespace start {

void runInitArray() {
    for (auto* fn = __init_array_start; fn != __init_array_end; ++fn) (*fn)();
}

}  // namespace start
