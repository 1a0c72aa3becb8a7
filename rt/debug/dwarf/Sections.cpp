#include "debug/dwarf/Sections.hpp"

namespace dwarf {

namespace {

Bytes sectionBytes(const elf::File& file, Bytes name) {
    Optional<elf::Section> section = elf::findSection(file, name);
    // A compressed section would need expanding first; without it, the
    // section is treated as missing.
    if (!section.present || section.value.compressed) return {};
    return section.value.data;
}

}  // namespace

Sections sectionsOf(const elf::File& file) {
    Sections s;
    s.info = sectionBytes(file, literalBytes(".debug_info"));
    s.abbrev = sectionBytes(file, literalBytes(".debug_abbrev"));
    s.str = sectionBytes(file, literalBytes(".debug_str"));
    s.line = sectionBytes(file, literalBytes(".debug_line"));
    s.line_str = sectionBytes(file, literalBytes(".debug_line_str"));
    s.aranges = sectionBytes(file, literalBytes(".debug_aranges"));
    s.ranges = sectionBytes(file, literalBytes(".debug_ranges"));
    s.rnglists = sectionBytes(file, literalBytes(".debug_rnglists"));
    s.addr = sectionBytes(file, literalBytes(".debug_addr"));
    s.str_offsets = sectionBytes(file, literalBytes(".debug_str_offsets"));
    return s;
}

}  // namespace dwarf
