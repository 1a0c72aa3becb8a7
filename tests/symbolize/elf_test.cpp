// ELF section and symbol lookup: made-up images with one fault each, and the
// fixture programs checked against readelf and nm.
#include <gtest/gtest.h>

#include <cstring>
#include <regex>
#include <sstream>

#include "ByteWriter.hpp"
#include "debug/dwarf/Sections.hpp"
#include "debug/elf/File.hpp"
#include "debug/elf/symbols.hpp"
#include "host.hpp"

namespace symbolize_test {
namespace {

// Builds small ELF images in memory, opens them, and asks for sections by name or for the function
// that covers an address. makeElf turns a list of SectionDef into a complete, valid image; a test
// then overwrites header fields through Image::field and Image::patch, so a changed answer can be
// traced to that change. The sections a lookup returns point into the image's own bytes, so the
// image must outlive them. The last test runs the same lookups on real programs and takes the
// expected values from the listings of external tools.
constexpr u32 sht_progbits = 1;
constexpr u32 sht_symtab = 2;
constexpr u32 sht_strtab = 3;
constexpr u32 sht_nobits = 8;
constexpr u32 sht_dynsym = 11;
constexpr u64 shf_alloc = 0x2;
constexpr u64 shf_execinstr = 0x4;
constexpr u64 shf_compressed = 0x800;

// One section to place in an image. It carries no file offset and no name offset, because makeElf
// works both out from the order of the list. The defaults give a section with contents that is not
// loaded into memory.
struct SectionDef {
    std::string name;
    u32 type = sht_progbits;
    u64 flags = 0;
    u64 address = 0;
    std::vector<u8> data;
    // An index into the finished header table, where the first SectionDef is section 1, not 0. A
    // symbol table listed second whose strings are listed third therefore needs link 3.
    u32 link = 0;
    u64 entry_size = 0;
    // Becomes sh_size for sht_nobits alone; the size of other types comes from data.size().
    u64 nobits_size = 0;
};

// An ELF64 x86-64 image: the header, the sections' bytes, the section-name
// table (last section) and the section header table.
struct Image {
    std::vector<u8> bytes;
    u64 shoff = 0;
    // Offset of section header `i`'s field at `field`.
    size_t field(size_t i, size_t field) const { return shoff + 64 * i + field; }
    // Writes the low `size` bytes of `value` in little-endian order, whatever the host's byte
    // order. There is no bounds check: at + size must stay within bytes.
    void patch(size_t at, u64 value, size_t size) {
        for (size_t k = 0; k < size; ++k) bytes[at + k] = static_cast<u8>(value >> (8 * k));
    }
};

// Takes the list by value because it appends the name table to its own copy. Entry i of the list
// becomes section i + 1, after the mandatory empty section 0, and .shstrtab comes last.
Image makeElf(std::vector<SectionDef> sections) {
    // The leading zero byte makes name offset 0 the empty string, which is what the zeroed header
    // of section 0 refers to.
    std::vector<u8> names = {0};
    std::vector<u32> name_offsets;
    SectionDef names_section;
    names_section.name = ".shstrtab";
    names_section.type = sht_strtab;
    sections.push_back(names_section);
    for (const SectionDef& s : sections) {
        name_offsets.push_back(names.size());
        names.insert(names.end(), s.name.begin(), s.name.end());
        names.push_back(0);
    }
    // The table holds its own name too, so it is complete only after the loop. It must be stored
    // before the loop below copies the sections' bytes into the image.
    sections.back().data = names;

    ByteWriter w;
    // Leaves room for the 64-byte file header, which is filled in at the end, once the offset of
    // the section headers is known.
    w.bytes.resize(64);
    std::vector<u64> offsets;
    for (const SectionDef& s : sections) {
        // A NOBITS section gets an offset as well, but with its data left empty the next section
        // starts at the same place.
        offsets.push_back(w.size());
        w.put(s.data);
    }
    while (w.size() % 8 != 0) w.byte(0);
    Image image;
    image.shoff = w.size();
    w.bytes.resize(w.size() + 64);  // section 0
    for (size_t i = 0; i < sections.size(); ++i) {
        const SectionDef& s = sections[i];
        // Field order fixes the offsets that tests patch: name 0, type 4, flags 8, address 16,
        // file offset 24, size 32, link 40, entry size 56.
        w.le32(name_offsets[i]).le32(s.type).le64(s.flags).le64(s.address).le64(offsets[i]);
        w.le64(s.type == sht_nobits ? s.nobits_size : s.data.size());
        w.le32(s.link).le32(0).le64(1).le64(s.entry_size);
    }
    image.bytes = w.bytes;
    const u8 ident[] = {0x7f, 'E', 'L', 'F', 2, 1, 1};
    std::copy(std::begin(ident), std::end(ident), image.bytes.begin());
    image.patch(16, 2, 2);   // e_type: executable
    image.patch(18, 62, 2);  // e_machine: x86-64
    image.patch(20, 1, 4);   // e_version
    image.patch(40, image.shoff, 8);
    image.patch(52, 64, 2);  // e_ehsize
    image.patch(58, 64, 2);  // e_shentsize
    // The count includes section 0. With the five sections of sampleImage it is 6, and the name
    // table's index below is 5.
    image.patch(60, sections.size() + 1, 2);
    image.patch(62, sections.size(), 2);
    return image;
}

// The contents take 4, 0, 6 and 2 bytes from offset 64, so the 40-byte name table starts at 76. It
// ends at 116, padding brings the section headers to 120, and the image is 504 bytes long.
Image sampleImage() {
    return makeElf({
        {".text", sht_progbits, shf_alloc | shf_execinstr, 0x401000, {0x55, 0x48, 0x89, 0xe5}},
        {".bss", sht_nobits, shf_alloc | 0x1, 0x404000, {}, 0, 0, 0x100},
        {".debug_info", sht_progbits, shf_compressed, 0, {1, 0, 0, 0, 9, 9}},
        {".data", sht_progbits, shf_alloc | 0x1, 0x403000, {7, 7}},
    });
}

// An image that does not open and a name that is not found both give an empty result. A test that
// must tell them apart calls openFile itself.
Optional<elf::Section> find(const Image& image, const char* name) {
    Optional<elf::File> file = elf::openFile(bytesOf(image.bytes));
    if (!file.present) return {};
    return elf::findSection(file.value, Bytes{reinterpret_cast<const u8*>(name), strlen(name)});
}

TEST(ElfFile, FindsSectionsByName) {
    Image image = sampleImage();
    Optional<elf::Section> text = find(image, ".text");
    ASSERT_TRUE(text.present);
    EXPECT_EQ(text.value.address, 0x401000u);
    EXPECT_EQ(text.value.flags, shf_alloc | shf_execinstr);
    ASSERT_EQ(text.value.data.len, 4u);
    EXPECT_EQ(text.value.data[0], 0x55);
    EXPECT_FALSE(text.value.compressed);

    Optional<elf::Section> bss = find(image, ".bss");
    ASSERT_TRUE(bss.present);
    EXPECT_TRUE(bss.value.data.empty());  // occupies no file space
    EXPECT_EQ(bss.value.type, sht_nobits);

    Optional<elf::Section> info = find(image, ".debug_info");
    ASSERT_TRUE(info.present);
    EXPECT_TRUE(info.value.compressed);

    EXPECT_FALSE(find(image, ".debug").present);  // a prefix is not a name
    EXPECT_FALSE(find(image, ".text.hot").present);

    // The DWARF sections leave a compressed one out.
    Optional<elf::File> file = elf::openFile(bytesOf(image.bytes));
    ASSERT_TRUE(file.present);
    EXPECT_TRUE(dwarf::sectionsOf(file.value).info.empty());
}

// Several names in one pass: the first section of each name whose header is
// sound, nothing for a name no section has, and no more names than there is
// room for.
TEST(ElfFile, FindsSeveralSectionsInOnePass) {
    Image image = makeElf({
        {".data", sht_progbits, shf_alloc, 0x1000, {1}},
        {".text", sht_progbits, shf_alloc | shf_execinstr, 0x2000, {2}},
        {".data", sht_progbits, shf_alloc, 0x3000, {3}},
        {".data", sht_progbits, shf_alloc, 0x4000, {4}},
    });
    auto name = [](const char* text) {
        return Bytes{reinterpret_cast<const u8*>(text), strlen(text)};
    };
    const Bytes names[] = {name(".data"), name(".none"), name(".text"), name(".data")};
    // Passes all four names whatever `room` is, so a room below 4 leaves names without a slot. If
    // the file does not open, the slots stay empty.
    auto lookUp = [&](const Image& im, size_t room) {
        Optional<elf::File> file = elf::openFile(bytesOf(im.bytes));
        std::vector<Optional<elf::Section>> found(room);
        if (file.present) elf::findSections(file.value, {names, 4}, {found.data(), room});
        return found;
    };
    std::vector<Optional<elf::Section>> found = lookUp(image, 4);
    ASSERT_TRUE(found[0].present);
    EXPECT_EQ(found[0].value.address, 0x1000u);
    EXPECT_FALSE(found[1].present);
    ASSERT_TRUE(found[2].present);
    EXPECT_EQ(found[2].value.address, 0x2000u);
    ASSERT_TRUE(found[3].present);  // a name asked for twice
    EXPECT_EQ(found[3].value.address, 0x1000u);

    found = lookUp(image, 1);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_TRUE(found[0].present);

    // The first .data's bytes lie beyond the file: the next one serves.
    Image damaged = image;
    // The section is one byte long, so an offset equal to the file size puts that byte just past
    // the end. The address 0x3000 expected below, not 0x4000, shows that the search stops at the
    // next sound header.
    damaged.patch(damaged.field(1, 24), damaged.bytes.size(), 8);
    found = lookUp(damaged, 4);
    ASSERT_TRUE(found[0].present);
    EXPECT_EQ(found[0].value.address, 0x3000u);
    EXPECT_EQ(found[2].value.address, 0x2000u);
}

TEST(ElfFile, RejectsBadHeaders) {
    struct Case {
        const char* what;
        size_t at;
        u64 value;
        size_t size;
    };
    // Offsets in the file header: identification bytes 0 to 15, e_machine 18, e_version 20,
    // e_shoff 40, e_shentsize 58, e_shnum 60. The wrapping case matters because 2^64 - 17 plus 6 *
    // 64 overflows to a small number that a plain end check would accept.
    const Case cases[] = {
        {"magic", 1, 'e', 1},
        {"32-bit class", 4, 1, 1},
        {"big-endian", 5, 2, 1},
        {"ident version", 6, 0, 1},
        {"machine", 18, 3, 2},
        {"version", 20, 2, 4},
        {"no section headers", 40, 0, 8},
        {"section headers beyond the end", 40, 0x100000, 8},
        {"section header offset that wraps", 40, ~u64{0} - 16, 8},
        {"short section headers", 58, 40, 2},
        {"more section headers than the file holds", 60, 0xfff0, 2},
    };
    for (const Case& c : cases) {
        Image image = sampleImage();
        image.patch(c.at, c.value, c.size);
        EXPECT_FALSE(elf::openFile(bytesOf(image.bytes)).present) << c.what;
    }
    Image image = sampleImage();
    // The section headers end the image, so losing one byte cuts the last header short. At 63
    // bytes the file header itself is incomplete; at 64 it is whole but the section headers are
    // gone.
    for (size_t len : {size_t{0}, size_t{63}, size_t{64}, image.bytes.size() - 1}) {
        std::vector<u8> cut(image.bytes.begin(), image.bytes.begin() + len);
        EXPECT_FALSE(elf::openFile(bytesOf(cut)).present) << len;
    }
}

TEST(ElfFile, SectionFaultsGiveNotFound) {
    // Sections: 1 .text, 2 .bss, 3 .debug_info, 4 .data, 5 .shstrtab.
    struct Case {
        const char* what;
        size_t section;
        size_t field;  // 0: e_shstrndx of the file header instead
        u64 value;
        size_t size;
        // A fault in the .text header must cost that section alone, while a fault in the name
        // table leaves no section with a name to find.
        bool data_still_found;
    };
    // In the wrapping case the offset is 2^64 - 2 and .text is 4 bytes long, so the sum comes out
    // as 2, which looks well inside the file.
    const Case cases[] = {
        {"data beyond the end", 1, 24, 0x100000, 8, true},
        {"data offset + size wraps", 1, 24, ~u64{0} - 1, 8, true},
        {"size beyond the end", 1, 32, 0x100000, 8, true},
        {"name beyond the name table", 1, 0, 0x1000, 4, true},
        {"name table beyond the end", 5, 24, 0x100000, 8, false},
        {"name table compressed", 5, 8, shf_compressed, 8, false},
        {"name table index out of range", 0, 0, 99, 2, false},
        {"no name table", 0, 0, 0, 2, false},
    };
    for (const Case& c : cases) {
        Image image = sampleImage();
        // Both fields must be zero to select the file header: section 1 with field 0 is the
        // sh_name of .text.
        if (c.field == 0 && c.section == 0) {
            image.patch(62, c.value, c.size);
        } else {
            image.patch(image.field(c.section, c.field), c.value, c.size);
        }
        EXPECT_FALSE(find(image, ".text").present) << c.what;
        EXPECT_EQ(find(image, ".data").present, c.data_still_found) << c.what;
    }

    // A name that runs to the end of the name table without a terminator.
    Image image = sampleImage();
    // The position of .shstrtab's sh_size in the image, not the size itself. The next line reads
    // the size from its two low bytes, enough for the table's 40.
    size_t names_size = image.field(5, 32);
    u64 last = image.bytes[names_size] | (image.bytes[names_size + 1] << 8);
    image.patch(names_size, last - 1, 8);  // drops the final terminator
    EXPECT_FALSE(find(image, ".shstrtab").present);
    EXPECT_TRUE(find(image, ".text").present);
}

TEST(ElfFile, ExtendedSectionNumbering) {
    Image image = sampleImage();
    // e_shnum 0: the count is in section 0's sh_size; e_shstrndx 0xffff: the
    // index is in section 0's sh_link.
    image.patch(60, 0, 2);
    // Five sections plus section 0, the count that e_shnum would normally hold.
    image.patch(image.field(0, 32), 6, 8);
    image.patch(62, 0xffff, 2);
    image.patch(image.field(0, 40), 5, 4);
    Optional<elf::Section> data = find(image, ".data");
    ASSERT_TRUE(data.present);
    EXPECT_EQ(data.value.address, 0x403000u);

    image.patch(image.field(0, 32), u64{1} << 40, 8);  // a count the file cannot hold
    EXPECT_FALSE(elf::openFile(bytesOf(image.bytes)).present);
}

// One 24-byte ELF64 symbol. The info byte holds the binding in its high half, here 1 for global,
// and the type in its low half; the byte after it is the visibility.
std::vector<u8> symbol(u32 name, u8 type, u16 shndx, u64 value, u64 size) {
    return cat(
        {le(name, 4), le(0x10 | type, 1), le(0, 1), le(shndx, 2), le(value, 8), le(size, 8)});
}

TEST(ElfSymbols, FunctionContainingAnAddress) {
    constexpr u8 func = 2, object = 1;
    // Name offsets in the string table below.
    std::vector<u8> strings =
        cat({cstr(""), cstr("f"), cstr("g"), cstr("obj"), cstr("u"), cstr("top")});
    std::vector<u8> symbols = cat({
        symbol(0, 0, 0, 0, 0), symbol(1, func, 1, 0x1000, 0x10),
        symbol(3, func, 1, 0x1010, 0),             // no size
        symbol(5, object, 1, 0x1020, 0x10),        // not a function
        symbol(9, func, 0, 0x1030, 0x10),          // undefined
        symbol(0x999, func, 1, 0x1040, 0x10),      // name outside the table
        symbol(11, func, 1, ~u64{0} - 0xf, 0x20),  // runs past the top of memory
    });
    for (u32 table_type : {sht_symtab, sht_dynsym}) {
        // The section names are not the customary ones, so the lookup has to find the tables by
        // type and by the link to section 3.
        Image image = makeElf({
            {".text", sht_progbits, shf_alloc | shf_execinstr, 0x1000, std::vector<u8>(0x50)},
            {".syms", table_type, 0, 0, symbols, 3, 24},
            {".strs", sht_strtab, 0, 0, strings},
        });
        Optional<elf::File> file = elf::openFile(bytesOf(image.bytes));
        ASSERT_TRUE(file.present);
        struct Lookup {
            u64 address;
            const char* name;  // null: none
        };
        // The sized ranges are half-open: "f" covers 0x1000 to 0x100f. "top" starts at 2^64 - 16,
        // and its end wraps to 0x10. Comparing with that end would miss ~0 - 2, while testing
        // address - start < size alone would accept 0x5, since the difference wraps to 21, below
        // 0x20.
        const Lookup lookups[] = {
            {0x0fff, nullptr}, {0x1000, "f"},        {0x100f, "f"},
            {0x1010, nullptr}, {0x1025, nullptr},    {0x1035, nullptr},
            {0x1045, nullptr}, {~u64{0} - 2, "top"}, {0x5, nullptr},
        };
        for (const Lookup& l : lookups) {
            Optional<elf::FunctionSymbol> s = elf::findFunctionSymbol(file.value, l.address);
            EXPECT_EQ(s.present, l.name != nullptr) << std::hex << l.address;
            if (s.present && l.name) {
                EXPECT_EQ(text(s.value.name), l.name);
            }
        }
    }
}

TEST(ElfSymbols, BadTablesFindNothing) {
    std::vector<u8> strings = cat({cstr(""), cstr("f")});
    std::vector<u8> symbols = cat({symbol(0, 0, 0, 0, 0), symbol(1, 2, 1, 0x1000, 0x10)});
    struct Case {
        const char* what;
        u32 link;
        u64 entry_size;
    };
    // Address 0x1004 lies inside "f", so with link 3 and entry size 24 it would be found; each
    // case changes one of the two.
    const Case cases[] = {
        {"string table index out of range", 77, 24},
        {"entries shorter than a symbol", 3, 16},
    };
    for (const Case& c : cases) {
        Image image = makeElf({
            {".text", sht_progbits, shf_alloc | shf_execinstr, 0x1000, std::vector<u8>(0x10)},
            {".symtab", sht_symtab, 0, 0, symbols, c.link, c.entry_size},
            {".strtab", sht_strtab, 0, 0, strings},
        });
        Optional<elf::File> file = elf::openFile(bytesOf(image.bytes));
        ASSERT_TRUE(file.present);
        EXPECT_FALSE(elf::findFunctionSymbol(file.value, 0x1004).present) << c.what;
    }
}

// Every section of the fixtures as readelf lists it, and every function
// symbol as nm lists it.
TEST(ElfFixtures, AgreeWithReadelfAndNm) {
    for (const Fixture& fixture : fixtures()) {
        SCOPED_TRACE(fixture.name);
        std::vector<u8> bytes = readFile(fixture.path);
        Optional<elf::File> file = elf::openFile(bytesOf(bytes));
        ASSERT_TRUE(file.present);

        std::istringstream listing(
            runCommand(std::string(SYMBOLIZE_READELF) + " -S -W " + fixture.path));
        // Captures name, type, address, file offset and size, the last three in hexadecimal. The
        // heading has no number in its brackets and section 0 has no name, so neither row matches.
        std::regex row(
            R"(\[\s*\d+\]\s+(\S+)\s+([A-Z_][A-Z_0-9]*)\s+([0-9a-f]+)\s+([0-9a-f]+)\s+([0-9a-f]+))");
        std::string line;
        int sections = 0;
        while (std::getline(listing, line)) {
            std::smatch m;
            if (!std::regex_search(line, m, row)) continue;
            std::string name = m[1];
            Optional<elf::Section> s = elf::findSection(
                file.value, Bytes{reinterpret_cast<const u8*>(name.data()), name.size()});
            ASSERT_TRUE(s.present) << name;
            EXPECT_EQ(s.value.address, std::stoull(m[3], nullptr, 16)) << name;
            // A NOBITS section has no bytes in the file, so its listed offset and size say nothing
            // about `data`.
            if (m[2] != "NOBITS") {
                EXPECT_EQ(s.value.data.ptr - bytes.data(), std::stoll(m[4], nullptr, 16)) << name;
                EXPECT_EQ(s.value.data.len, std::stoull(m[5], nullptr, 16)) << name;
            }
            ++sections;
        }
        // Guards against a listing the pattern does not match, which would otherwise pass with
        // nothing compared.
        EXPECT_GT(sections, 20);

        std::vector<NmFunction> functions = nmFunctions(fixture.path);
        EXPECT_GT(functions.size(), 10u);
        for (const NmFunction& f : functions) {
            // First, middle and last byte of the function. The last probe needs a size of at least
            // 1, or it would fall before the start.
            for (u64 address : {f.address, f.address + f.size / 2, f.address + f.size - 1}) {
                Optional<elf::FunctionSymbol> s = elf::findFunctionSymbol(file.value, address);
                ASSERT_TRUE(s.present) << f.name;
                // The name found is not compared, so two symbols for the same range both agree.
                EXPECT_EQ(s.value.address, f.address) << f.name;
                EXPECT_EQ(s.value.size, f.size) << f.name;
            }
        }
    }
}

}  // namespace
}  // namespace symbolize_test
