// Text known when the program is built, usable as a template argument.
#pragma once

#include "builtin/types.hpp"

namespace fmt {

// The characters of a string literal, zero terminator included, held by value
// so that the literal can be a template argument (`print<"...">()`).
template <usize N>
struct FixedString {
    char chars[N]{};

    consteval FixedString(const char (&text)[N]) {  // NOLINT: converts a literal, on purpose
        for (usize i = 0; i < N; ++i) chars[i] = text[i];
    }

    // Length without the terminator.
    static constexpr usize size() { return N - 1; }
    constexpr char operator[](usize i) const { return chars[i]; }
};

}  // namespace fmt
