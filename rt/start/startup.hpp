// The steps of start-up, in the order the start routine runs them.
#pragma once

#include "builtin/Slice.hpp"
#include "elf/elf.hpp"

namespace start {

using ProgramHeaders = Slice<const elf::Phdr>;

// Lays out the main thread's thread-local storage from the PT_TLS header and
// points the FS base at it. Stops the process with a trap when that fails.
void setUpMainThreadTls(ProgramHeaders phdrs);

// Raises the soft stack limit to the PT_GNU_STACK size, within the hard limit.
void raiseStackLimit(ProgramHeaders phdrs);

// Runs the functions of the init array, in order.
void runInitArray();

// Installs the signal actions: the debug build's fault handler for SIGSEGV,
// SIGILL, SIGBUS and SIGFPE, and a handler that does nothing for SIGPIPE.
void installSignalHandlers();

}  // namespace start
