// marlobe: greets standard error.
#include "debug/print.hpp"

// The program's entry function, called once by the start routine. Its result
// is an error code from an empty set of errors: it always succeeds.
extern "C" int main() {
    debug::print<"All your {s} are belong to us.\n">("codebase");
    return 0;
}
