// The steps of start-up, in the order the start routine runs them.
#pragma once

#include "builtin/Slice.hpp"
#include "elf/elf.hpp"

namespace start {

using ProgramHeaders = Slice<const elf::Phdr>;

// What start-up needs of the program headers, found in one pass.
struct ProgramHeaderFacts {
    const elf::Phdr* tls = nullptr;        // the first PT_TLS, if any
    const elf::Phdr* gnu_stack = nullptr;  // the first PT_GNU_STACK, if any
    // Where the image was loaded relative to its link addresses (from
    // PT_PHDR); 0 for a static executable, which has no PT_PHDR.
    uptr load_offset = 0;
};

ProgramHeaderFacts scanProgramHeaders(ProgramHeaders phdrs);

// Lays out the main thread's thread-local storage from the PT_TLS header and
// points the FS base at it. Stops the process with a trap when that fails.
void setUpMainThreadTls(const elf::Phdr* tls, uptr load_offset);

// Raises the soft stack limit to the PT_GNU_STACK size, within the hard limit.
void raiseStackLimit(const elf::Phdr* gnu_stack);

// Runs the functions of the init array, in order.
void runInitArray();

// Installs the signal actions: the debug build's fault handler for SIGSEGV,
// SIGILL, SIGBUS and SIGFPE, and a handler that does nothing for SIGPIPE.
void installSignalHandlers();

}  // namespace start
