// The debug build's checks of the run time's own invariants.
//
// In the optimised build every check here compiles to nothing (or to the
// plain operation); in the debug build a broken invariant is a panic that
// names what broke.
#pragma once

#include "builtin/build_mode.hpp"
#include "builtin/types.hpp"

namespace builtin {

#if MARLOBE_DEBUG
[[noreturn]] void panicOutOfBounds(usize index, usize len);
[[noreturn]] void panicUnsignedOverflow(const char* operation);
#endif

// `index` must be below `len`.
[[gnu::always_inline]] constexpr void checkIndex(usize index, usize len) {
#if MARLOBE_DEBUG
    if (index >= len) [[unlikely]]
        panicOutOfBounds(index, len);
#else
    (void)index;
    (void)len;
#endif
}

// a + b, which must not wrap.
template <typename T>
[[gnu::always_inline]] inline T addChecked(T a, T b) {
#if MARLOBE_DEBUG
    T sum;
    if (__builtin_add_overflow(a, b, &sum)) [[unlikely]]
        panicUnsignedOverflow("addition");
    return sum;
#else
    return a + b;
#endif
}

// a - b, which must not wrap.
template <typename T>
[[gnu::always_inline]] inline T subChecked(T a, T b) {
#if MARLOBE_DEBUG
    T difference;
    if (__builtin_sub_overflow(a, b, &difference)) [[unlikely]] {
        panicUnsignedOverflow("subtraction");
    }
    return difference;
#else
    return a - b;
#endif
}

}  // namespace builtin
