// Code address to source position and function name, from the DWARF
// sections of the executable.
//
// Nothing is allocated: the abbreviation cache's storage is lent by the
// owner of the Symbolizer, and the function name is written into a buffer
// the caller lends. Malformed or missing information gives "no information"
// (absent results), never a read outside the sections.
//
//     dwarf::Abbrev storage[dwarf::abbrev_cache_capacity];  // 8 KiB
//     dwarf::Symbolizer s{dwarf::sectionsOf(file),
//                         dwarf::AbbrevTable({storage, dwarf::abbrev_cache_capacity})};
//     u8 name[256];
//     dwarf::SymbolInfo info = dwarf::symbolize(s, address, {name, sizeof name});
//
// Limits: abbrev_cache_capacity cached abbreviations per unit (more are found
// by reading the table again), and those of function_name.hpp (DIE nesting,
// name components, references followed). A lookup needs about 7 KiB of stack
// in the -O0 debug build, besides the cache. One Symbolizer serves one thread
// at a time: lookups load the cache.
#pragma once

#include "builtin/Optional.hpp"
#include "builtin/Slice.hpp"
#include "builtin/types.hpp"
#include "debug/dwarf/Sections.hpp"
#include "debug/dwarf/TextBuffer.hpp"
#include "debug/dwarf/Unit.hpp"
#include "debug/dwarf/abbrev.hpp"
#include "debug/dwarf/find_unit.hpp"
#include "debug/dwarf/function_name.hpp"
#include "debug/dwarf/line_header.hpp"
#include "debug/dwarf/line_table.hpp"

namespace dwarf {

// The unit the last lookup found through .debug_aranges, tried first by the
// next: the frames of a trace often lie in one unit, whose set then holds
// the next address too (compilers write sets that do not overlap). Kept
// with the sections it came from, which it serves alone.
struct LastUnit {
    bool present = false;
    Sections sections;
    ArangesEntry entry;
    Unit unit;
    // The header of the unit's line program, once read, and where walks of
    // the unit for functions start, once known.
    Optional<LineHeader> line_header;
    FunctionWalkStart walk_start;
};

struct Symbolizer {
    Sections sections;
    AbbrevTable abbrevs;
    LastUnit last_unit = {};
};

struct SymbolInfo {
    // File, line and column; write the path with writeSourcePath.
    Optional<SourceLocation> location;
    // How much of the qualified function name was written to the buffer.
    Optional<Written> name;
};

// Looks `address` up as given (callers pass a return address less one).
// The position comes from the line program of the unit that covers the
// address, else from any line program that does; the name from that unit.
// The unit found is remembered in `s.last_unit` for the next lookup.
SymbolInfo symbolize(Symbolizer& s, u64 address, MutableBytes name_buffer);

}  // namespace dwarf
