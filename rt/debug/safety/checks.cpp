// Panics of the run time's own checks (builtin/safety.hpp).
#include "Io/FixedWriter.hpp"
#include "Io/print.hpp"
#include "builtin/safety.hpp"
#include "debug/panic.hpp"

namespace builtin {

void panicOutOfBounds(usize index, usize len) {
    u8 text[96];
    Io::FixedWriter message({text, sizeof text});
    // A message cut short is still the best that can be said.
    (void)message.interface.print<"index out of bounds: index {d}, len {d}">(index, len);
    debug::panic(message.buffered());
}

void panicUnsignedOverflow(const char* operation) {
    u8 text[96];
    Io::FixedWriter message({text, sizeof text});
    usize n = 0;
    while (operation[n] != 0) ++n;
    // As above: a cut message is still worth printing.
    (void)message.interface.print<"integer overflow in unsigned {s}">(
        Bytes{reinterpret_cast<const u8*>(operation), n});
    debug::panic(message.buffered());
}

}  // namespace builtin
