// What ties a stripped executable to its separate debug file: the GNU build
// id, which both files carry, and the .gnu_debuglink section, which names the
// debug file and records its CRC-32.
//
// The files' bytes are untrusted: a note or link that does not fit in its
// section, or is malformed in any other way, is "not found". Returned bytes
// point into the input and live as long as it does.
#pragma once

#include "builtin/Optional.hpp"
#include "builtin/Slice.hpp"
#include "builtin/types.hpp"
#include "debug/elf/File.hpp"

namespace debuginfo {

// The note type of the GNU build id, in a note whose name is "GNU".
inline constexpr u32 nt_gnu_build_id = 3;

// The descriptor of the first GNU build-id note among the notes `notes`
// (each a 12-byte header of name size, descriptor size and type, then the
// name and the descriptor, each padded to `alignment`, which is 4 or 8);
// empty when there is none. Reading stops at the first note that does not fit.
Bytes buildIdInNotes(Bytes notes, u64 alignment);

// The build id of the ELF file `bytes`: from its note sections (SHT_NOTE,
// .note.gnu.build-id among them) or, when it has no section headers or none
// holds one, its note segments (PT_NOTE). Empty when it has none.
Bytes buildId(Bytes bytes);

struct DebugLink {
    Bytes name;  // a plain file name: not empty, no '/', not "." or ".."
    u32 crc = 0;
};

// The contents of a .gnu_debuglink section: the file name, a zero byte,
// zero bytes up to a multiple of 4, then the CRC-32 as 4 little-endian bytes.
Optional<DebugLink> parseDebugLink(Bytes section);

// The .gnu_debuglink of `file`, if it has a well-formed one.
Optional<DebugLink> debugLink(const elf::File& file);

// True when `file` has debugging information the symboliser can read: a
// non-empty .debug_info that is not compressed.
bool hasDebugInfo(const elf::File& file);

}  // namespace debuginfo
