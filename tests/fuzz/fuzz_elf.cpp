// The ELF section reader and the symbol lookup on arbitrary file bytes.
#include <cstddef>
#include <cstdint>

#include "debug/elf/File.hpp"
#include "debug/elf/symbols.hpp"

namespace {

// Every byte of a found section lies inside the file; touching them all lets
// the address sanitizer check that.
u64 touch(Bytes bytes) {
    u64 sum = 0;
    for (u8 b : bytes) sum += b;
    return sum;
}

// A little-endian word of the input at `at`, or 0 beyond its end.
u64 wordAt(Bytes input, usize at) {
    u64 value = 0;
    for (usize i = 0; i < 8 && at + i < input.len; ++i) value |= u64{input[at + i]} << (8 * i);
    return value;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Bytes input{data, size};
    Optional<elf::File> opened = elf::openFile(input);
    if (!opened.present) return 0;
    const elf::File& file = opened.value;
    volatile u64 sink = touch(file.section_names);

    // Every section by index, and one past the end; symbols at each section's
    // start, middle and last byte.
    u64 addresses[8] = {};
    usize address_count = 0;
    for (u64 i = 0; i <= file.section_count && i < 4096; ++i) {
        Optional<elf::Section> section = elf::sectionAt(file, i);
        if (!section.present) continue;
        sink = sink + touch(section.value.data);
        if (address_count + 3 <= sizeof addresses / sizeof addresses[0] &&
            (section.value.flags & 4) != 0) {  // SHF_EXECINSTR
            u64 start = section.value.address;
            addresses[address_count++] = start;
            addresses[address_count++] = start + section.value.data.len / 2;
            addresses[address_count++] = start + section.value.data.len - 1;
        }
    }

    static const Bytes names[] = {
        literalBytes(".symtab"),     literalBytes(".strtab"),
        literalBytes(".dynsym"),     literalBytes(".text"),
        literalBytes(".debug_info"), literalBytes(".debug_line"),
        literalBytes(".eh_frame"),   literalBytes(""),
        literalBytes(".debug_str"),  literalBytes(".shstrtab"),
    };
    constexpr usize name_count = sizeof names / sizeof names[0];
    for (const Bytes& name : names) {
        Optional<elf::Section> section = elf::findSection(file, name);
        if (section.present) sink = sink + touch(section.value.data);
    }
    Optional<elf::Section> found[name_count];
    elf::findSections(file, {names, name_count}, {found, name_count});
    for (const Optional<elf::Section>& section : found) {
        if (section.present) sink = sink + touch(section.value.data);
    }

    // Addresses the file's own words name, as well as the sections'.
    addresses[address_count++] = wordAt(input, 24);  // e_entry
    if (address_count < 8) addresses[address_count++] = wordAt(input, size > 8 ? size - 8 : 0);
    for (usize i = 0; i < address_count; ++i) {
        Optional<elf::FunctionSymbol> symbol = elf::findFunctionSymbol(file, addresses[i]);
        if (symbol.present) sink = sink + touch(symbol.value.name);
    }
    (void)sink;
    return 0;
}
