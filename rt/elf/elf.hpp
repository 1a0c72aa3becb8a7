// ELF64 records read at start-up (System V gABI and its x86-64 supplement).
#pragma once

#include "builtin/types.hpp"

namespace elf {

// A program header.
struct Phdr {
    u32 type;
    u32 flags;
    u64 offset;
    u64 vaddr;
    u64 paddr;
    u64 filesz;
    u64 memsz;
    u64 align;
};
static_assert(sizeof(Phdr) == 56);

inline constexpr u32 pt_phdr = 6;
inline constexpr u32 pt_tls = 7;
inline constexpr u32 pt_gnu_stack = 0x6474e551;

// One entry of the auxiliary vector: a type and its value.
struct Auxv {
    u64 type;
    u64 value;
};

inline constexpr u64 at_null = 0;
inline constexpr u64 at_phdr = 3;
inline constexpr u64 at_phnum = 5;

}  // namespace elf
