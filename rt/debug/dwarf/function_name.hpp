// The name of the function whose code holds an address, as the DIE tree
// spells it: qualified by the namespaces, classes, structures, unions and
// functions around its declaration, joined with "::" (for example
// "Io::Writer::writeAll" or "start::(anonymous namespace)::run"). Linkage
// names are not used: no demangling is needed.
//
// The function is the innermost DW_TAG_subprogram or DW_TAG_inlined_subroutine
// whose pc pair or range list holds the address. Its name comes from its own
// DW_AT_name or, through DW_AT_specification and DW_AT_abstract_origin, from
// the entry it completes, and the qualification from that entry's place in
// the tree. Unnamed scopes read "(anonymous namespace)", "(anonymous class)",
// "(anonymous struct)" or "(anonymous union)".
//
// Limits: DIE trees up to max_die_depth deep, max_name_components components to a name,
// max_reference_hops references followed in all; beyond them, no name.
#pragma once

#include "builtin/Optional.hpp"
#include "builtin/Slice.hpp"
#include "builtin/types.hpp"
#include "debug/dwarf/Sections.hpp"
#include "debug/dwarf/TextBuffer.hpp"
#include "debug/dwarf/Unit.hpp"
#include "debug/dwarf/abbrev.hpp"
#include "debug/dwarf/die_tree.hpp"

namespace dwarf {

inline constexpr usize max_name_components = 32;
inline constexpr usize max_reference_hops = 16;

// Where a walk of a unit for the function at an address may start: at the
// first entry inside the root with code that the walk meets, since the
// entries before it hold none. The entries open there are kept with it (a
// start nested deeper than max_walk_start_depth is not kept).
inline constexpr usize max_walk_start_depth = 8;
struct FunctionWalkStart {
    bool known = false;
    u64 offset = 0;
    usize open_count = 0;
    Ancestor open[max_walk_start_depth];
    Optional<usize> code_depth;
};

// The .debug_info offset of the innermost function entry of `unit` whose code
// holds `address`; `ancestors` receives the entries around it, as
// findAncestors gives them. With `start`, a walk of the same unit before
// tells where this one starts, or this one tells the next.
Optional<u64> innermostFunction(const Sections& sections, AbbrevTable& table, const Unit& unit,
                                u64 address, AncestorList& ancestors,
                                FunctionWalkStart* start = nullptr);
Optional<u64> innermostFunction(const Sections& sections, AbbrevTable& table, const Unit& unit,
                                u64 address);

// Writes the qualified name of the function entry at `offset` of `unit`
// into `out` (cut and reported truncated when it does not fit). `known`,
// when given, holds the entry's ancestors, which are then not looked for.
Optional<Written> writeQualifiedName(const Sections& sections, AbbrevTable& table, const Unit& unit,
                                     u64 offset, MutableBytes out,
                                     const AncestorList* known = nullptr);

// innermostFunction, then writeQualifiedName.
Optional<Written> writeFunctionName(const Sections& sections, AbbrevTable& table, const Unit& unit,
                                    u64 address, MutableBytes out,
                                    FunctionWalkStart* start = nullptr);

}  // namespace dwarf
