// marlobe: greets standard error.
#include "builtin/Error.hpp"
#include "debug/print.hpp"

// The program's entry function, called once by the start routine. Its result
// is an error code from an empty set of errors: it always succeeds, since the
// print drops whatever goes wrong with the write.
extern "C" Error main() {
    debug::print<"All your {s} are belong to us.\n">("codebase");
    return Error::none;
}
