// A debug-build program that faults a few calls deep, for the benchmark's
// fault run: the fault handler prints the message and a symbolised stack
// trace with source lines, then aborts.
#include "builtin/Error.hpp"

namespace bench {

struct Record {
    int value;
};

// Volatile, so that the compiler cannot see the null coming.
Record* volatile missing = nullptr;

// Not checked for null, so that the read really faults.
[[gnu::noinline, gnu::no_sanitize("undefined")]] int readRecord() {
    return missing->value;
}

[[gnu::noinline]] int lookUp() {
    return readRecord() + 1;
}

[[gnu::noinline]] int handleRequest() {
    return lookUp() * 2;
}

}  // namespace bench

extern "C" Error main() {
    (void)bench::handleRequest();
    return Error::none;
}
