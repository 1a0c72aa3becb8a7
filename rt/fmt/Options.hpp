// How one value is laid out in formatted output.
#pragma once

#include "builtin/Optional.hpp"
#include "builtin/types.hpp"

namespace fmt {

// Where a value stands within its width.
enum class Alignment : u8 { left = 0, center = 1, right = 2 };

inline constexpr Alignment default_alignment = Alignment::right;
inline constexpr u8 default_fill_char = ' ';

// The most arguments one template may use.
inline constexpr usize max_format_args = 32;
// How deeply value outputs may nest; handed to every value output.
inline constexpr usize fmt_max_depth = 3;

// The options of one placeholder, passed by value to the value output.
struct Options {
    Optional<usize> precision;
    // The least number of bytes the value takes up in the output.
    Optional<usize> width;
    Alignment alignment = default_alignment;
    // The byte repeated to make up the width.
    u8 fill = default_fill_char;
};

}  // namespace fmt
