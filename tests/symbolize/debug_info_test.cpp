// .debug_info written by hand: the size of every form, names through the DIE
// tree, references within and across units, indexed strings and addresses,
// and the walk's limits.
#include <gtest/gtest.h>

#include "ByteWriter.hpp"
#include "DwarfBuilder.hpp"
#include "debug/dwarf/constants.hpp"
#include "debug/dwarf/function_name.hpp"
#include "debug/dwarf/symbolize.hpp"
#include "host.hpp"

namespace symbolize_test {
namespace {

namespace at = dwarf::at;
namespace form = dwarf::form;
namespace tag = dwarf::tag;

// Where the values of the entry at `die` start, after its code.
size_t valuesOf(const std::vector<u8>& info, u64 die) {
    // An entry starts with its abbreviation code in ULEB128, where a set top bit means another
    // byte follows. For the bytes 0x85 0x01 at offset 10 the loop stops at 11 and the result is
    // 12. The local `at` hides the namespace alias of that name.
    size_t at = die;
    while (info[at] & 0x80) ++at;
    return at + 1;
}

// One form with an encoded value to be stepped over. Only the size of the value matters, so
// indices and references in the table need not lead anywhere.
struct FormCase {
    u64 form;
    std::vector<u8> value32;  // the value in 32-bit DWARF
    std::vector<u8> value64;  // and in 64-bit DWARF
    // DW_FORM_implicit_const keeps its value in the abbreviation, so its case has empty byte
    // strings and this constant instead.
    i64 implicit_const = 0;
};

std::vector<FormCase> formCases() {
    // For forms whose size does not depend on whether the unit is 32-bit or 64-bit DWARF.
    auto same = [](u64 f, std::vector<u8> v) { return FormCase{f, v, v}; };
    // For forms that hold a section offset: 4 bytes in 32-bit DWARF, 8 in 64-bit.
    auto offsets = [](u64 f) { return FormCase{f, le(0, 4), le(0, 8)}; };
    return {
        same(form::addr, le(0x1234, 8)),
        same(form::block2, cat({le(2, 2), {1, 2}})),
        same(form::block4, cat({le(1, 4), {1}})),
        same(form::data2, le(0xbeef, 2)),
        same(form::data4, le(1, 4)),
        same(form::data8, le(1, 8)),
        same(form::string, cstr("xyz")),
        same(form::block, cat({uleb(130), std::vector<u8>(130, 7)})),
        same(form::block1, {3, 1, 2, 3}),
        same(form::data1, {1}),
        same(form::flag, {1}),
        same(form::sdata, sleb(-300)),
        offsets(form::strp),
        same(form::udata, uleb(70000)),
        offsets(form::ref_addr),
        same(form::ref1, {0}),
        same(form::ref2, le(0, 2)),
        same(form::ref4, le(0, 4)),
        same(form::ref8, le(0, 8)),
        same(form::ref_udata, uleb(200)),
        same(form::indirect, cat({uleb(form::data2), le(0, 2)})),
        same(form::indirect, cat({uleb(form::string), cstr("indirect")})),
        offsets(form::sec_offset),
        same(form::exprloc, cat({uleb(3), {0x91, 0x68, 0x06}})),
        same(form::flag_present, {}),
        same(form::strx, uleb(1000)),
        same(form::addrx, uleb(1000)),
        same(form::ref_sup4, le(0, 4)),
        offsets(form::strp_sup),
        same(form::data16, std::vector<u8>(16, 0x16)),
        offsets(form::line_strp),
        same(form::ref_sig8, le(0x1122334455667788, 8)),
        FormCase{form::implicit_const, {}, {}, -5},
        same(form::loclistx, uleb(3)),
        same(form::rnglistx, uleb(3)),
        same(form::ref_sup8, le(0, 8)),
        same(form::strx1, {1}),
        same(form::strx2, le(1, 2)),
        same(form::strx3, le(1, 3)),
        same(form::strx4, le(1, 4)),
        same(form::addrx1, {1}),
        same(form::addrx2, le(1, 2)),
        same(form::addrx3, le(1, 3)),
        same(form::addrx4, le(1, 4)),
        same(form::gnu_addr_index, uleb(1)),
        same(form::gnu_str_index, uleb(1)),
        offsets(form::gnu_ref_alt),
        offsets(form::gnu_strp_alt),
    };
}

// A unit whose one function has an attribute of the form under test before
// its name: the name is found only if the value was stepped over exactly.
std::string nameAfterForm(u16 version, bool is64, u64 form_code, const std::vector<u8>& value,
                          i64 implicit_const) {
    DwarfBuilder b;
    b.beginUnit(version, is64);
    std::vector<Attr> root = {nameAttr("cu")};
    for (Attr a : pcRange(0x1000, 0x1000)) root.push_back(a);
    b.die(tag::compile_unit, root, true);
    // The tested attribute comes first, so a size that is wrong by even one byte misplaces the
    // name and the code range read after it.
    std::vector<Attr> fn = {attr(0x3b, form_code, value, implicit_const), nameAttr("fn")};
    for (Attr a : pcRange(0x1000, 0x100)) fn.push_back(a);
    b.die(tag::subprogram, fn);
    b.end();
    b.endUnit();
    // 0x1010 lies inside the function's range, which runs from 0x1000 up to but not including
    // 0x1100.
    return functionNameAt(b.sections(), 0x1010);
}

// The same form in entries whose values the walks pass over without reading
// them: a variable before the function, and one before the function's
// declaration, inside a namespace, which the name's walk to the declaration
// passes. Each such entry also has a fixed-size value, so that the form
// decides whether the entry's size is known from its abbreviation alone.
std::string nameAfterSkippedForm(u16 version, bool is64, u64 form_code,
                                 const std::vector<u8>& value, i64 implicit_const) {
    DwarfBuilder b;
    b.beginUnit(version, is64);
    std::vector<Attr> root = {nameAttr("cu")};
    for (Attr a : pcRange(0x1000, 0x1000)) root.push_back(a);
    b.die(tag::compile_unit, root, true);
    const u64 variable = 0x34;
    std::vector<Attr> skipped = {attr(0x3b, form::data2, le(7, 2)),
                                 attr(0x3b, form_code, value, implicit_const)};
    // This copy stands in the way of the search for the function by address; the one inside the
    // namespace stands in the way of the walk to the declaration.
    b.die(variable, skipped);
    b.die(tag::namespace_, {nameAttr("ns")}, true);
    b.die(variable, skipped);
    // The declaration has a name and no code range, so the search by address cannot stop here; it
    // is reached only through the definition's reference.
    u64 declaration =
        b.die(tag::subprogram, {nameAttr("fn"), attr(at::declaration, form::flag_present, {})});
    b.end();
    // DW_FORM_ref4 counts from the start of the unit, hence the subtraction. The definition has no
    // name of its own, so "ns::fn" can come only from the declaration and the namespace around it.
    std::vector<Attr> fn = {attr(at::specification, form::ref4, le(declaration - b.unit(), 4))};
    for (Attr a : pcRange(0x1000, 0x100)) fn.push_back(a);
    b.die(tag::subprogram, fn);
    b.end();
    b.endUnit();
    return functionNameAt(b.sections(), 0x1010);
}

TEST(DebugInfo, EveryFormIsSteppedOverBySize) {
    struct Encoding {
        u16 version;
        bool is64;
    };
    // The 64-bit encoding is tried with version 5; versions 4 and 2 run in 32-bit form through the
    // same table.
    for (Encoding e :
         {Encoding{5, false}, Encoding{5, true}, Encoding{4, false}, Encoding{2, false}}) {
        for (const FormCase& c : formCases()) {
            SCOPED_TRACE(::testing::Message() << "DWARF " << e.version << (e.is64 ? " 64" : " 32")
                                              << ", form 0x" << std::hex << c.form);
            std::vector<u8> value = e.is64 ? c.value64 : c.value32;
            // DWARF 2 sized DW_FORM_ref_addr as an address.
            if (e.version == 2 && c.form == form::ref_addr) value = le(0, 8);
            // The first call has the form's value read past within the function's own entry, the
            // second within entries that are skipped.
            EXPECT_EQ(nameAfterForm(e.version, e.is64, c.form, value, c.implicit_const), "fn");
            EXPECT_EQ(nameAfterSkippedForm(e.version, e.is64, c.form, value, c.implicit_const),
                      "ns::fn");
        }
    }
}

// When the size of a value cannot be known, the place of everything after it is unknown too. The
// lookup must then give no name, rather than go on from a guessed position.
TEST(DebugInfo, UnreadableFormsEndTheUnit) {
    struct Case {
        const char* what;
        u64 form;
        std::vector<u8> value;
    };
    // An indirect form may name neither another indirect nor implicit_const, whose constant would
    // have to be in the abbreviation. The block claims 5000 bytes in a unit far shorter than that.
    const Case cases[] = {
        {"unknown form", 0x7f, {0}},
        {"form 0", 0, {}},
        {"indirect to indirect", form::indirect, cat({uleb(form::indirect), uleb(form::data1)})},
        {"indirect to implicit_const", form::indirect, uleb(form::implicit_const)},
        {"block longer than the unit", form::block, uleb(5000)},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(nameAfterForm(5, false, c.form, c.value, 0), "<none>") << c.what;
        // Here the unreadable entry precedes the function, so the search must give up before
        // reaching it.
        EXPECT_EQ(nameAfterSkippedForm(5, false, c.form, c.value, 0), "<none>") << c.what;
    }
}

// A tree with every way a name is put together; built in DWARF 4 and 5, with
// abbreviation codes in order and out of it.
struct NamedTree {
    // Public, since the tests take the sections from it. They point into the builder's bytes, so
    // the tree has to outlive them.
    DwarfBuilder b;
    explicit NamedTree(u16 version, bool scrambled) : b(scrambled) {
        b.beginUnit(version);
        std::vector<Attr> root = {nameAttr("t.cpp")};
        for (Attr a : pcRange(0x1000, 0x1000)) root.push_back(a);
        b.die(tag::compile_unit, root, true);
        // Turns an entry's offset in the section into the unit-relative, 4-byte value that
        // DW_FORM_ref4 needs.
        auto ref = [&](u64 target) { return le(target - b.unit(), 4); };
        // Adds the code range after the given attributes and returns the entry's offset. With
        // `children` set, the caller must close the entry with b.end().
        auto fn = [&](std::vector<Attr> attrs, u64 low, u64 length, bool children = false) {
            for (Attr a : pcRange(low, length)) attrs.push_back(a);
            return b.die(tag::subprogram, attrs, children);
        };

        b.die(tag::namespace_, {nameAttr("A")}, true);
        b.die(tag::class_type, {nameAttr("B")}, true);
        u64 f = b.die(tag::subprogram,
                      {nameAttr("f"), attr(0x3c, form::flag_present, {})});  // a declaration
        b.end();
        b.die(tag::structure_type, {nameAttr("S")}, true);
        // Inner is only declared here; the entry that completes it comes later, at the top level
        // of the unit, and must still be named through A and S.
        u64 inner = b.die(tag::structure_type, {nameAttr("Inner"), attr(0x3c, form::flag, {1})});
        b.end();
        b.end();

        b.die(tag::namespace_, {}, true);  // anonymous
        fn({nameAttr("g")}, 0x1100, 0x10);
        b.end();

        b.die(tag::namespace_, {nameAttr("N")}, true);
        // h has no code range of its own. Its name is reached through DW_AT_abstract_origin from
        // the two inlined calls below.
        u64 h = b.die(tag::subprogram, {nameAttr("h"), attr(0x20, form::data1, {1})});
        fn({nameAttr("outer")}, 0x1300, 0x100, true);
        // The inlined call covers 0x1310 up to 0x1320 inside outer, so 0x1315 must give "N::h"
        // while 0x1305 stays "N::outer".
        b.die(tag::inlined_subroutine,
              {attr(at::abstract_origin, form::ref4, ref(h)),
               attr(at::low_pc, form::addr, le(0x1310, 8)),
               attr(at::high_pc, form::addr, le(0x1320, 8))});  // high pc as an address
        // An inlined call one level deeper. The block spans 0x1340 to 0x1360 and the call 0x1348
        // to 0x1350, so 0x1342 is in the block alone and belongs to outer, while 0x1349 belongs to
        // h. This high pc is a length, unlike the one above.
        b.die(tag::lexical_block, pcRange(0x1340, 0x20), true);
        b.die(
            tag::inlined_subroutine,
            {attr(at::abstract_origin, form::ref_udata, uleb(h - b.unit())),
             attr(at::low_pc, form::addr, le(0x1348, 8)), attr(at::high_pc, form::udata, uleb(8))});
        b.end();
        b.end();
        b.end();

        // The definition stands outside the namespace and the class; its qualified name has to be
        // built from the place of the declaration, giving "A::B::f".
        fn({attr(at::specification, form::ref4, ref(f))}, 0x1000, 0x10);
        // struct A::S::Inner { void m(); } defined outside S.
        b.die(tag::structure_type, {attr(at::specification, form::ref4, ref(inner))}, true);
        u64 m = b.die(tag::subprogram, {nameAttr("m")});
        b.end();
        // Two references are needed for this name: from the definition to m, then from the struct
        // around m to the declaration of Inner, which supplies "A::S::Inner".
        fn({attr(at::specification, form::ref2, le(m - b.unit(), 2))}, 0x1200, 0x10);

        // Two declarations that complete each other, and a definition of one.
        u64 x = b.die(tag::subprogram, {attr(at::specification, form::ref4, le(0, 4))});
        u64 y = b.die(tag::subprogram, {attr(at::specification, form::ref4, ref(x))});
        // The reference is x's only value, so it starts where valuesOf points. From here x leads
        // to y and y back to x, and a walk that follows references without a limit would not end.
        b.info.patch(valuesOf(b.info.bytes, x), y - b.unit(), 4);
        fn({attr(at::specification, form::ref4, ref(x))}, 0x1400, 0x10);

        fn({nameAttr("main")}, 0x1500, 0x10);
        fn({}, 0x1600, 0x10);  // no name anywhere
        // A reference outside the unit.
        fn({attr(at::specification, form::ref4, le(0x7fff, 4))}, 0x1700, 0x10);
        b.end();
        b.endUnit();
    }
};

// Addresses in the tree and the names they must give. The addresses 0x1405, 0x1605 and 0x1705 lie
// in functions whose names cannot be found, through a cycle, a missing name and a bad reference;
// 0x2005 is just past the unit.
TEST(DebugInfo, QualifiedNamesFromTheTree) {
    struct Expect {
        u64 address;
        const char* name;
    };
    const Expect expects[] = {
        {0x1005, "A::B::f"},        {0x1105, "(anonymous namespace)::g"},
        {0x1305, "N::outer"},       {0x1315, "N::h"},
        {0x1342, "N::outer"},       {0x1349, "N::h"},
        {0x1205, "A::S::Inner::m"}, {0x1405, "<none>"},
        {0x1505, "main"},           {0x1605, "<none>"},
        {0x1705, "<none>"},         {0x2005, "<none>"},
    };
    for (u16 version : {4, 5}) {
        for (bool scrambled : {false, true}) {
            NamedTree tree(version, scrambled);
            dwarf::Sections sections = tree.b.sections();
            // Caches too small for the table fall back to reading it again.
            for (size_t capacity :
                 {size_t{0}, size_t{1}, size_t{3}, dwarf::abbrev_cache_capacity}) {
                SCOPED_TRACE(::testing::Message()
                             << "DWARF " << version << (scrambled ? " scrambled" : "") << " cache "
                             << capacity);
                // The answers must not depend on the cache's capacity or on the order of the
                // abbreviation codes.
                for (const Expect& e : expects) {
                    EXPECT_EQ(functionNameAt(sections, e.address, capacity), e.name)
                        << std::hex << e.address;
                }
            }
        }
    }
}

TEST(DebugInfo, NameBufferIsBounded) {
    NamedTree tree(5, false);
    dwarf::Sections sections = tree.b.sections();
    bool truncated = false;
    // "A::B::f" takes 7 bytes. A buffer of 5 keeps the first 5, even though that cuts a separator
    // in half, and reports the cut.
    EXPECT_EQ(functionNameAt(sections, 0x1005, dwarf::abbrev_cache_capacity, 5, &truncated),
              "A::B:");
    EXPECT_TRUE(truncated);
    // An exact fit is not a truncation, so no byte is reserved for a terminator.
    EXPECT_EQ(functionNameAt(sections, 0x1005, dwarf::abbrev_cache_capacity, 7, &truncated),
              "A::B::f");
    EXPECT_FALSE(truncated);
    EXPECT_EQ(functionNameAt(sections, 0x1005, dwarf::abbrev_cache_capacity, 0, &truncated), "");
    EXPECT_TRUE(truncated);
}

// DW_AT_sibling lets the walk for a function pass over what holds no code:
// enumerations, declarations, call sites and, outside functions, classes.
// Classes inside a function are walked, since GCC puts the code of a local
// class's methods and of a lambda's call operator there; siblings that do
// not lead forward inside the unit are not followed.
TEST(DebugInfo, SiblingsPassOverWhatHoldsNoCode) {
    const u64 enumerator = 0x28;
    const u64 formal_parameter = 0x05;
    const u64 call_site_parameter = 0x49;
    for (u16 version : {4, 5}) {
        SCOPED_TRACE(version);
        DwarfBuilder b;
        // An entry with children whose DW_AT_sibling, its first value, is
        // set when its subtree has been written.
        std::vector<u64> open;
        auto begin = [&](u64 t, std::vector<Attr> attrs) {
            // The sibling is put in front of the other attributes because finish() patches the
            // entry's first value.
            attrs.insert(attrs.begin(), attr(at::sibling, form::ref4, le(0, 4)));
            open.push_back(b.die(t, attrs, true));
        };
        auto finish = [&]() {
            b.end();
            // Once the children are closed, the end of the bytes written so far is where the next
            // entry will start. The offset is made relative to the unit, as DW_FORM_ref4 needs.
            // The stack lets begin and finish nest, so they must be called in pairs.
            b.info.patch(valuesOf(b.info.bytes, open.back()), b.info.size() - b.unit(), 4);
            open.pop_back();
        };
        // Only extends the attributes with a 0x10-byte range; unlike the helper in NamedTree it
        // writes no entry.
        auto fn = [&](std::vector<Attr> attrs, u64 low) {
            for (Attr a : pcRange(low, 0x10)) attrs.push_back(a);
            return attrs;
        };
        b.beginUnit(version);
        std::vector<Attr> root = {nameAttr("cu")};
        for (Attr a : pcRange(0x1000, 0x1000)) root.push_back(a);
        b.die(tag::compile_unit, root, true);

        begin(tag::enumeration_type, {nameAttr("E")});
        b.die(enumerator, {nameAttr("e")});
        finish();
        begin(tag::namespace_, {nameAttr("N")});
        begin(tag::structure_type, {nameAttr("S")});
        // This declaration has children but no DW_AT_sibling, so it is closed by b.end() and not
        // by finish(), which would patch the wrong entry.
        u64 m = b.die(tag::subprogram,
                      {nameAttr("m"), attr(at::declaration, form::flag_present, {})}, true);
        b.die(formal_parameter, {});
        b.end();
        finish();
        finish();
        // The search may pass over N and S by their siblings, but the name must still be built
        // from inside them: "N::S::m".
        b.die(tag::subprogram,
              fn({attr(at::specification, form::ref4, le(m - b.unit(), 4))}, 0x1000));

        std::vector<Attr> outer = {nameAttr("outer")};
        for (Attr a : pcRange(0x1100, 0x100)) outer.push_back(a);
        begin(tag::subprogram, outer);
        begin(tag::call_site, {});
        b.die(call_site_parameter, {});
        finish();
        begin(tag::lexical_block, pcRange(0x1100, 0x80));
        begin(tag::structure_type, {nameAttr("Local")});
        // The method's code at 0x1300 lies outside the ranges of both outer and the block, which
        // end at 0x1200 and 0x1180. The walk must therefore enter them even when the address is
        // not in their range.
        b.die(tag::subprogram, fn({nameAttr("twice")}, 0x1300));
        finish();
        finish();
        // A struct without a name, directly in the function, must appear in the name as
        // "(anonymous struct)".
        begin(tag::structure_type, {});
        b.die(tag::subprogram, fn({nameAttr("operator()")}, 0x1400));
        finish();
        finish();

        // Siblings backwards, to the entry itself and beyond the unit.
        for (u64 target : {u64{0x0c}, u64{0}, u64{0x100000}}) {
            // DW_FORM_ref_addr counts from the start of the section, so the targets are patched in
            // without subtracting the unit's offset. A target of 0 stands for the entry itself,
            // whose offset is known only now.
            u64 e = b.die(tag::enumeration_type,
                          {attr(at::sibling, form::ref_addr, offsetBytes(0, false))}, true);
            b.info.patch(valuesOf(b.info.bytes, e), target == 0 ? e : target, 4);
            b.die(enumerator, {nameAttr("f")});
            b.end();
        }
        // Found only if none of the three bad siblings sent the walk back, held it in place or
        // took it out of the unit.
        b.die(tag::subprogram, fn({nameAttr("after")}, 0x1500));
        b.end();
        b.endUnit();

        dwarf::Sections sections = b.sections();
        EXPECT_EQ(functionNameAt(sections, 0x1005), "N::S::m");
        EXPECT_EQ(functionNameAt(sections, 0x1105), "outer");
        EXPECT_EQ(functionNameAt(sections, 0x1305), "outer::Local::twice");
        EXPECT_EQ(functionNameAt(sections, 0x1405), "outer::(anonymous struct)::operator()");
        EXPECT_EQ(functionNameAt(sections, 0x1505), "after");
    }
}

// A definition in one unit completing a declaration in another, through
// DW_FORM_ref_addr; the declaration's name is an indexed string, so the
// other unit's string base must be used.
TEST(DebugInfo, ReferencesAcrossUnits) {
    for (bool is64 : {false, true}) {
        SCOPED_TRACE(is64 ? "64-bit" : "32-bit");
        // The strings start at offsets 0, 1 and 3, and the table below lists 1 for "X" and 3 for
        // "far".
        std::vector<u8> str = cat({cstr(""), cstr("X"), cstr("far")});
        ByteWriter offsets;
        size_t length = offsets.beginLength(is64);
        offsets.le16(5).le16(0);
        // The base points past the table's header, at the first offset: 8 in 32-bit DWARF and 16
        // in 64-bit, where the length field takes 12 bytes instead of 4.
        size_t base = offsets.size();
        offsets.put(offsetBytes(1, is64)).put(offsetBytes(3, is64));
        offsets.endLength(length, is64);

        DwarfBuilder b;
        b.beginUnit(5, is64);
        std::vector<Attr> root = {
            attr(at::str_offsets_base, form::sec_offset, offsetBytes(base, is64))};
        for (Attr a : pcRange(0x1000, 0x100)) root.push_back(a);
        b.die(tag::compile_unit, root, true);
        b.die(tag::namespace_, {attr(at::name, form::strx1, {0})}, true);
        u64 far = b.die(tag::subprogram, {attr(at::name, form::strx1, {1})});
        b.end();
        b.end();
        b.endUnit();

        b.beginUnit(5, is64);
        // This root has no DW_AT_str_offsets_base, so the index in the declaration can be resolved
        // only with the base of the first unit.
        root = pcRange(0x2000, 0x100);
        b.die(tag::compile_unit, root, true);
        // The reference counts from the start of the section, so `far` is used as it is, without
        // subtracting a unit's offset.
        std::vector<Attr> def = {attr(at::specification, form::ref_addr, offsetBytes(far, is64))};
        for (Attr a : pcRange(0x2000, 0x10)) def.push_back(a);
        b.die(tag::subprogram, def);
        b.end();
        b.endUnit();

        dwarf::Sections sections = b.sections();
        sections.str = bytesOf(str);
        sections.str_offsets = bytesOf(offsets.bytes);
        EXPECT_EQ(functionNameAt(sections, 0x2004), "X::far");
        EXPECT_EQ(functionNameAt(sections, 0x1004), "<none>");  // the first unit has no code entry
    }
}

// Names and addresses by index: every strx and addrx form, the root's own
// name given before its base, and a missing base.
TEST(DebugInfo, IndexedStringsAndAddresses) {
    // "cu" starts at offset 1 and "fn" at 4, the two offsets written to the table below.
    std::vector<u8> str = cat({cstr(""), cstr("cu"), cstr("fn")});
    ByteWriter offsets;
    size_t length = offsets.beginLength();
    offsets.le16(5).le16(0);
    offsets.le32(1).le32(4);
    offsets.endLength(length);
    ByteWriter addresses;
    length = addresses.beginLength();
    // The header holds the version, an address size of 8 and a segment selector size of 0. With
    // the 4-byte length it takes 8 bytes, which is why both bases below are 8.
    addresses.le16(5).byte(8).byte(0);
    addresses.le64(0x1000).le64(0x1200);
    addresses.endLength(length);

    struct Index {
        u64 strx;
        u64 addrx;
        size_t size;  // 0: ULEB128
    };
    const Index forms[] = {
        {form::strx, form::addrx, 0},   {form::strx1, form::addrx1, 1},
        {form::strx2, form::addrx2, 2}, {form::strx3, form::addrx3, 3},
        {form::strx4, form::addrx4, 4},
    };
    for (const Index& f : forms) {
        for (bool with_bases : {true, false}) {
            SCOPED_TRACE(::testing::Message()
                         << "size " << f.size << (with_bases ? "" : " no bases"));
            auto index = [&](u64 i) { return f.size == 0 ? uleb(i) : le(i, f.size); };
            DwarfBuilder b;
            b.beginUnit(5);
            // The name and the low pc precede the bases they depend on, so the root's indices
            // cannot be resolved in the order in which its attributes are read.
            std::vector<Attr> root = {attr(at::name, f.strx, index(0)),
                                      attr(at::low_pc, f.addrx, index(0)),
                                      attr(at::high_pc, form::data4, le(0x1000, 4))};
            if (with_bases) {
                root.push_back(attr(at::str_offsets_base, form::sec_offset, le(8, 4)));
                root.push_back(attr(at::addr_base, form::sec_offset, le(8, 4)));
            }
            b.die(tag::compile_unit, root, true);
            // Index 1 gives "fn" and the address 0x1200, so the function covers 0x1200 up to
            // 0x1210.
            b.die(tag::subprogram,
                  {attr(at::name, f.strx, index(1)), attr(at::low_pc, f.addrx, index(1)),
                   attr(at::high_pc, form::data4, le(0x10, 4))});
            b.end();
            b.endUnit();
            dwarf::Sections sections = b.sections();
            sections.str = bytesOf(str);
            sections.str_offsets = bytesOf(offsets.bytes);
            sections.addr = bytesOf(addresses.bytes);
            // Without the bases neither the address nor the name can be looked up, and no name is
            // expected rather than one read from a wrong place.
            EXPECT_EQ(functionNameAt(sections, 0x1204), with_bases ? "fn" : "<none>");
            // Inside the unit, which ends at 0x2000, but past the function's end.
            EXPECT_EQ(functionNameAt(sections, 0x1214), "<none>");
        }
    }
}

// Namespaces nested `depth` deep around one function.
std::string nestedName(size_t depth) {
    DwarfBuilder b;
    b.beginUnit(5);
    b.die(tag::compile_unit, pcRange(0x1000, 0x100), true);
    for (size_t i = 0; i < depth; ++i) b.die(tag::namespace_, {nameAttr("n")}, true);
    std::vector<Attr> fn = {nameAttr("f")};
    for (Attr a : pcRange(0x1000, 0x10)) fn.push_back(a);
    b.die(tag::subprogram, fn);
    for (size_t i = 0; i < depth; ++i) b.end();
    b.end();
    b.endUnit();
    // The buffer of 4096 bytes is meant to hold the longest name tried, so that the limits on the
    // tree decide the result and not the buffer.
    return functionNameAt(b.sections(), 0x1004, dwarf::abbrev_cache_capacity, 4096);
}

TEST(DebugInfo, DeepTreesStopAtTheLimits) {
    std::string expected;
    // The function itself is one component, so max_name_components - 1 namespaces reach the limit
    // exactly.
    for (size_t i = 0; i < dwarf::max_name_components - 1; ++i) expected += "n::";
    expected += "f";
    EXPECT_EQ(nestedName(dwarf::max_name_components - 1), expected);
    // One component too many gives no name at all, not a shortened one.
    EXPECT_EQ(nestedName(dwarf::max_name_components), "<none>");
    // Here the function also lies deeper than the depth the walk allows, and the lookup must end
    // without a name.
    EXPECT_EQ(nestedName(dwarf::max_die_depth + 1), "<none>");
}

}  // namespace
}  // namespace symbolize_test
