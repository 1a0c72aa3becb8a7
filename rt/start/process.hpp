// What the start routine learned about the process, kept process-wide.
#pragma once

#include "builtin/types.hpp"
#include "elf/elf.hpp"

namespace start {

// The auxiliary vector the kernel passed, ended by a zero type.
extern constinit const elf::Auxv* auxv;
// The environment: zero-terminated "NAME=value" strings, ended by null.
extern constinit char* const* environ;

// The value of auxiliary entry `type`, or 0 when the vector has none.
u64 getauxval(u64 type);

}  // namespace start
