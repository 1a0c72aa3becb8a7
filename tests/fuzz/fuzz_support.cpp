// The debug build's bounds and overflow panics (builtin/safety.hpp) for the
// fuzzers: a broken invariant in a parser is a crash that libFuzzer reports
// and saves the input of, like any other fault.
#include "builtin/safety.hpp"

namespace builtin {

void panicOutOfBounds(usize, usize) {
    __builtin_trap();
}

void panicUnsignedOverflow(const char*) {
    __builtin_trap();
}

}  // namespace builtin
