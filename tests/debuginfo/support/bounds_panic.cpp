// The debug build's bounds and overflow panics (builtin/safety.hpp), for the
// test programs, which link the look-up without the rest of the run time: a
// broken invariant ends the test program with a message.
#include <cstdio>
#include <cstdlib>

#include "builtin/safety.hpp"

namespace builtin {

void panicOutOfBounds(usize index, usize len) {
    std::fprintf(stderr, "index out of bounds: index %zu, len %zu\n", index, len);
    std::abort();
}

void panicUnsignedOverflow(const char* operation) {
    std::fprintf(stderr, "integer overflow in unsigned %s\n", operation);
    std::abort();
}

}  // namespace builtin
