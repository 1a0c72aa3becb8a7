// Whether the stack-trace printer colours its output, and how.
#pragma once

#include "Io/Writer.hpp"
#include "builtin/Error.hpp"

namespace debug {

enum class Color : u8 { reset, bold, dim, red, green, cyan };

struct TtyConfig {
    bool escape_codes = false;

    // Writes the escape sequence for `color`, or nothing without colours.
    Error setColor(Io::Writer& w, Color color) const;
};

// Colours when standard error is a terminal, unless NO_COLOR is set (to
// anything non-empty) or TERM is "dumb"; CLICOLOR_FORCE (non-empty) forces
// them on, except against NO_COLOR.
TtyConfig detectTtyConfig();

}  // namespace debug
