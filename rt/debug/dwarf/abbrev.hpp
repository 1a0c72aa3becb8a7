// A unit's abbreviation table (.debug_abbrev), with a cache in storage that
// the owner lends, since the run time has no heap.
//
// Loading a table reads it once and caches its entries in table order until
// the storage is full. An entry is its code, tag, children flag and where its
// (attribute, form) list starts in .debug_abbrev; the list itself is read from
// the section for every entry that uses it, which keeps an entry small and
// implicit constants where they are. GCC and clang number a table's entries
// 1, 2, 3, ... so a code is usually found at index code - 1; any other order
// is found by searching the cache, and a code beyond a full cache by reading
// the table again from its start: slower, never wrong.
#pragma once

#include "builtin/Optional.hpp"
#include "builtin/Slice.hpp"
#include "builtin/types.hpp"
#include "debug/dwarf/Reader.hpp"
#include "debug/dwarf/constants.hpp"

namespace dwarf {

// No default values: an array of these is the cache's storage, which is
// written before it is read and need not be cleared (8 KiB of it, on the
// stack of whatever prints a trace). `Abbrev{}` is all zeros.
struct Abbrev {
    u64 code;
    u64 tag;
    // Offset in .debug_abbrev of the entry's first (attribute, form) pair.
    u64 attributes;
    bool has_children;
    // Whether the forms fix the size of all the entry's values: they then
    // take value_bytes + offsets * (the unit's offset size) + addresses *
    // (its address size) bytes, and can be passed over at once.
    bool fixed_size;
    u16 value_bytes;
    u8 offsets;
    u8 addresses;
    // Whether the entry has DW_AT_low_pc or DW_AT_ranges: without them, it
    // has no code of its own.
    bool has_code;
};

// Room enough for the units GCC and clang make of the run time, none of which
// has a hundred entries; a larger table still works, more slowly.
inline constexpr usize abbrev_cache_capacity = 256;

struct AbbrevTable {
    constexpr AbbrevTable() = default;
    // A table that caches its entries in `storage`, lent by its owner.
    constexpr explicit AbbrevTable(Slice<Abbrev> storage) : cache(storage) {}

    // Storage for cached entries.
    Slice<Abbrev> cache;
    // Which table is loaded: .debug_abbrev and the table's offset in it.
    Bytes section;
    u64 offset = 0;
    bool loaded = false;
    // How many of the table's entries are cached, and whether that is all.
    usize count = 0;
    bool complete = false;
};

// Makes `table` hold the table at `offset` of `section`; does nothing when it
// already does. A table that turns out malformed keeps the entries before the
// damage.
void loadAbbrevTable(AbbrevTable& table, Bytes section, u64 offset);

// The entry with `code` of the loaded table.
Optional<Abbrev> findAbbrev(const AbbrevTable& table, u64 code);
// The same into `out`; false when there is none. The usual case, a cached
// entry at index code - 1, is inline: it is looked up for every entry read.
bool findAbbrevSlow(const AbbrevTable& table, u64 code, Abbrev& out);
inline bool findAbbrev(const AbbrevTable& table, u64 code, Abbrev& out) {
    if (table.loaded && code - 1 < table.count && table.cache.ptr[code - 1].code == code) {
        out = table.cache.ptr[code - 1];
        return true;
    }
    return findAbbrevSlow(table, code, out);
}

// One (attribute, form) pair of an entry, with the implicit constant of
// DW_FORM_implicit_const.
struct AttributeDef {
    u64 name = 0;
    u64 form = 0;
    i64 implicit_const = 0;
};

// Reads the next pair at `attributes`; false at the list's terminating (0, 0) pair
// or when `attributes` failed. Inline: every attribute of every entry read
// comes through here.
inline bool nextAttributeDef(Reader& attributes, AttributeDef& out) {
    out.name = attributes.readUleb();
    out.form = attributes.readUleb();
    out.implicit_const = out.form == form::implicit_const ? attributes.readSleb() : 0;
    return !attributes.failed && (out.name != 0 || out.form != 0);
}

}  // namespace dwarf
