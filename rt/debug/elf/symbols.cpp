/*
 * Finds a function by address with a linear scan of one symbol table, taking names from the string
 * table that its link field selects. An unusable table gives an absent result, while a symbol
 * whose name cannot be read is only passed over.
 */
#include "debug/elf/symbols.hpp"

#include "debug/dwarf/Reader.hpp"
#include "debug/elf/format.hpp"

namespace elf {

namespace {

// The first section of type `type`.
Optional<Section> sectionOfType(const File& file, u32 type) {
    for (u64 i = 0; i < file.section_count; ++i) {
        Optional<Section> section = sectionAt(file, i);
        if (section.present && section.value.type == type) return section;
    }
    return {};
}

}  // namespace

Optional<FunctionSymbol> findFunctionSymbol(const File& file, u64 address) {
    namespace sym = format::symbol;
    Optional<Section> table = sectionOfType(file, format::sht_symtab);
    // Chosen when no SHT_SYMTAB section is found, not when the address is missing from one.
    if (!table.present) table = sectionOfType(file, format::sht_dynsym);
    if (!table.present || table.value.compressed) return {};
    Optional<Section> strings = sectionAt(file, table.value.link);
    if (!strings.present || strings.value.compressed) return {};

    u64 entry_size = table.value.entry_size;
    if (entry_size == 0) entry_size = sym::size;
    // Zero has already become 24 here. Larger entries are stepped over whole and only their first
    // 24 bytes are read.
    if (entry_size < sym::size) return {};
    Bytes symbols = table.value.data;
    u64 count = symbols.len / entry_size;
    for (u64 i = 0; i < count; ++i) {
        dwarf::Reader r(symbols, i * entry_size);
        u32 name = r.readU32();
        u8 info = r.readU8();
        r.skip(sym::shndx - (sym::info + 1));
        u16 shndx = r.readU16();
        u64 value = r.readU64();
        u64 size = r.readU64();
        if (r.failed) return {};
        // The type is the low four bits of info: 0x12 & 0xf = 2, a function with global binding.
        if ((info & 0xf) != format::stt_func || shndx == format::shn_undef || size == 0) continue;
        // value <= address < value + size, without forming value + size.
        if (address < value || address - value >= size) continue;
        dwarf::StringAt text = dwarf::stringAt(strings.value.data, name);
        if (!text.ok) continue;
        return FunctionSymbol{text.text, value, size};
    }
    return {};
}

}  // namespace elf
