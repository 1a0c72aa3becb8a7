// Function symbols of an ELF file: which one's code holds an address.
#pragma once

#include "builtin/Optional.hpp"
#include "builtin/Slice.hpp"
#include "builtin/types.hpp"
#include "debug/elf/File.hpp"

namespace elf {

struct FunctionSymbol {
    // The symbol's name as the string table holds it (mangled for C++).
    Bytes name;
    u64 address = 0;
    u64 size = 0;
};

// The first function symbol (STT_FUNC, defined, non-zero size) with
// address <= `address` < address + size, from .symtab, or from .dynsym when
// the file has no .symtab.
Optional<FunctionSymbol> findFunctionSymbol(const File& file, u64 address);

}  // namespace elf
