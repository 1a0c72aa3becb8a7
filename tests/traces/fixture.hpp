// What the trace fixtures share: the case named by the first argument, raw
// output to standard output (the driver reads addresses and notes from it),
// and a table that maps case names to the functions that run them.
//
// Standard output is written with plain write(2) calls, never through the
// run time's writers: the report under test is the only user of those.
#pragma once

#include "builtin/Slice.hpp"
#include "builtin/types.hpp"
#include "linux/calls.hpp"
#include "start/process.hpp"

namespace fixture {

inline usize length(const char* text) {
    usize n = 0;
    while (text[n] != 0) ++n;
    return n;
}

inline bool equal(const char* a, const char* b) {
    usize i = 0;
    while (a[i] != 0 && a[i] == b[i]) ++i;
    return a[i] == b[i];
}

// Writes all `len` bytes to standard output. A failed write ends the process
// with status 100, which no case expects: the driver must not take a cut note
// for a whole one.
inline void put(const char* bytes, usize len) {
    while (len > 0) {
        long n = linux::write(1, bytes, len);
        if (n <= 0) linux::exitGroup(100);
        bytes += n;
        len -= static_cast<usize>(n);
    }
}

inline void put(const char* text) {
    put(text, length(text));
}

inline void putHex(u64 value) {
    char digits[16];
    usize start = sizeof digits;
    do {
        digits[--start] = "0123456789abcdef"[value & 0xf];
        value >>= 4;
    } while (value != 0);
    put("0x");
    put(digits + start, sizeof digits - start);
}

// "address NAME 0x...\n": an address the driver compares with the report.
inline void putAddress(const char* name, u64 value) {
    put("address ");
    put(name);
    put(" ");
    putHex(value);
    put("\n");
}

// The first argument, from the initial stack the start routine kept
// (argc, then argv); null when there is none.
inline const char* caseName() {
    const usize* stack = start::initial_stack;
    if (stack == nullptr || stack[0] < 2) return nullptr;
    return reinterpret_cast<const char*>(stack[2]);
}

struct Case {
    const char* name;
    void (*run)();
};

// Runs the case named by the first argument. Exit status 2: no such case;
// 3: the case came back, which none of them should.
[[gnu::noinline]] inline void dispatch(Slice<const Case> cases) {
    const char* name = caseName();
    if (name == nullptr) linux::exitGroup(2);
    for (const Case& c : cases) {
        if (!equal(c.name, name)) continue;
        c.run();  // trace:dispatch
        linux::exitGroup(3);
    }
    linux::exitGroup(2);
}

}  // namespace fixture
