// What the start routine learned about the process, kept process-wide.
#pragma once

#include "builtin/types.hpp"
#include "elf/elf.hpp"

namespace start {

// The stack pointer the process started with: every frame lies below it.
extern constinit const usize* initial_stack;
// The auxiliary vector the kernel passed, ended by a zero type.
extern constinit const elf::Auxv* auxv;
// The environment: zero-terminated "NAME=value" strings, ended by null.
extern constinit char* const* environ;

// The value of auxiliary entry `type`, or 0 when the vector has none.
u64 getauxval(u64 type);

// The value of environment variable `name` (zero-terminated), or null when it
// is not set.
const char* getenv(const char* name);

}  // namespace start
