#include "debug/dwarf/Sections.hpp"

namespace dwarf {

namespace {

// How many sections `Sections` holds.
constexpr usize section_count = 10;

// A section that is missing, or compressed (it would need expanding first),
// is left empty.
Bytes bytesOf(const Optional<elf::Section>& section) {
    if (!section.present || section.value.compressed) return {};
    return section.value.data;
}

}  // namespace

Sections sectionsOf(const elf::File& file) {
    const Bytes names[section_count] = {
        literalBytes(".debug_info"),     literalBytes(".debug_abbrev"),
        literalBytes(".debug_str"),      literalBytes(".debug_line"),
        literalBytes(".debug_line_str"), literalBytes(".debug_aranges"),
        literalBytes(".debug_ranges"),   literalBytes(".debug_rnglists"),
        literalBytes(".debug_addr"),     literalBytes(".debug_str_offsets"),
    };
    // In the order of the members of `Sections`; one pass over the section
    // headers finds them all.
    Optional<elf::Section> found[section_count];
    elf::findSections(file, {names, section_count}, {found, section_count});
    Sections s;
    s.info = bytesOf(found[0]);
    s.abbrev = bytesOf(found[1]);
    s.str = bytesOf(found[2]);
    s.line = bytesOf(found[3]);
    s.line_str = bytesOf(found[4]);
    s.aranges = bytesOf(found[5]);
    s.ranges = bytesOf(found[6]);
    s.rnglists = bytesOf(found[7]);
    s.addr = bytesOf(found[8]);
    s.str_offsets = bytesOf(found[9]);
    return s;
}

}  // namespace dwarf
