// The byte cursor: fixed-size and LEB128 numbers, its sticky failure, and the
// pointer encodings of .eh_frame.
#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <vector>

#include "debug/unwind/Cursor.hpp"
#include "debug/unwind/Module.hpp"
#include "debug/unwind/constants.hpp"
#include "support.hpp"

namespace {

using unwind::Cursor;
using unwind_test::bytesOf;
namespace pe = unwind::eh_pe;

// `value` holds signed results as their two's complement bits. Where `ok` is false it is 0, which
// is what a failed read returns.
struct LebCase {
    std::vector<u8> bytes;
    bool is_signed;
    u64 value;
    bool ok;
};

TEST(Cursor, Leb128) {
    // Each byte carries seven bits, lowest first: 0x65 + (0x0e << 7) + (0x26 << 14) = 624485. In
    // the signed form bit 6 of the last byte is the sign, so 0x7f is -1 and 0x3f is 63. A tenth
    // byte has room for bit 63 alone; in the signed form its other bits must repeat the sign, so
    // 0x7f fits and 0x3f does not.
    const LebCase cases[] = {
        {{0x00}, false, 0, true},
        {{0x7f}, false, 127, true},
        {{0xe5, 0x8e, 0x26}, false, 624485, true},
        // Ten bytes reach bit 63.
        {{0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x01}, false, ~u64{0}, true},
        // Bits beyond 63, or an eleventh byte, do not fit.
        {{0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x02}, false, 0, false},
        {{0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x00}, false, 0, false},
        // Cut short.
        {{0x80}, false, 0, false},
        {{}, false, 0, false},
        {{0x7f}, true, static_cast<u64>(-1), true},
        {{0x3f}, true, 63, true},
        {{0xc0, 0xbb, 0x78}, true, static_cast<u64>(-123456), true},
        {{0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x7f},
         true,
         static_cast<u64>(-__INT64_MAX__ - 1),
         true},
        {{0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x3f}, true, 0, false},
        {{0xff}, true, 0, false},
    };
    for (const LebCase& c : cases) {
        Cursor cursor(bytesOf(c.bytes));
        u64 value = c.is_signed ? static_cast<u64>(cursor.readSleb()) : cursor.readUleb();
        SCOPED_TRACE(testing::Message()
                     << "case of " << c.bytes.size() << " bytes, value " << c.value);
        EXPECT_EQ(cursor.failed, !c.ok);
        EXPECT_EQ(value, c.value);
        if (c.ok) {
            // A successful read must also have consumed the whole encoding, which a correct value
            // alone would not show.
            EXPECT_TRUE(cursor.atEnd());
        }
    }
}

TEST(Cursor, ReadsPastTheEndFailForGood) {
    std::vector<u8> bytes = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06};
    Cursor c(bytesOf(bytes));
    EXPECT_EQ(c.readU32(), 0x04030201u);
    // Two bytes are left: a 4-byte read fails and yields 0, and so does every
    // read after it, even one that would have fitted.
    EXPECT_EQ(c.readU32(), 0u);
    EXPECT_TRUE(c.failed);
    EXPECT_EQ(c.readU8(), 0u);
    EXPECT_EQ(c.readBytes(1).len, 0u);
    // A failed cursor reports nothing left, although two bytes were never read, so a loop on
    // remaining() ends.
    EXPECT_EQ(c.remaining(), 0u);

    Cursor too_short(bytesOf(bytes));
    EXPECT_EQ(too_short.readSigned(8), 0);
    EXPECT_TRUE(too_short.failed);

    std::vector<u8> unterminated = {'a', 'b'};
    Cursor text(bytesOf(unterminated));
    // The string has no terminating zero byte, so running into the end is a failure, not a shorter
    // string.
    EXPECT_EQ(text.readString().len, 0u);
    EXPECT_TRUE(text.failed);

    // A start position past the end, 7 in six bytes, makes the cursor failed from the start.
    EXPECT_TRUE(Cursor(bytesOf(bytes), 7).failed);
}

// One encoded pointer. `value` and `consumed` are compared only where `ok` is true, so in the
// failing rows they have no effect.
struct EncodedCase {
    const char* name;
    u8 encoding;
    std::vector<u8> bytes;
    // Expected value; for pcrel the field's own address is added.
    u64 value;
    bool ok;
    usize consumed;
};

TEST(Cursor, PointerEncodings) {
    const u64 data_base = 0x10000;
    const u64 func_base = 0x5000;
    // The unsigned and signed rows share bytes to show the extension: fc ff ff ff is 0xfffffffc as
    // udata4 and -4 as sdata4. An omitted pointer is a success that yields 0 and consumes nothing,
    // unlike an unknown format.
    const EncodedCase cases[] = {
        {"absptr", pe::absptr, {1, 2, 3, 4, 5, 6, 7, 8}, 0x0807060504030201, true, 8},
        {"udata2", pe::udata2, {0xfe, 0xff}, 0xfffe, true, 2},
        {"udata4", pe::udata4, {0xfc, 0xff, 0xff, 0xff}, 0xfffffffc, true, 4},
        {"udata8", pe::udata8, {0, 0, 0, 0, 0, 0, 0, 0x80}, 0x8000000000000000, true, 8},
        {"sdata2", pe::sdata2, {0xfe, 0xff}, static_cast<u64>(-2), true, 2},
        {"sdata4", pe::sdata4, {0xfc, 0xff, 0xff, 0xff}, static_cast<u64>(-4), true, 4},
        {"sdata8",
         pe::sdata8,
         {0xf8, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff},
         static_cast<u64>(-8),
         true,
         8},
        {"uleb128", pe::uleb128, {0xe5, 0x8e, 0x26}, 624485, true, 3},
        {"sleb128", pe::sleb128, {0x7f}, static_cast<u64>(-1), true, 1},
        {"pcrel|sdata4",
         pe::pcrel | pe::sdata4,
         {0xf0, 0xff, 0xff, 0xff},
         static_cast<u64>(-16),
         true,
         4},
        {"datarel|sdata4", pe::datarel | pe::sdata4, {0x10, 0, 0, 0}, data_base + 0x10, true, 4},
        {"funcrel|udata2", pe::funcrel | pe::udata2, {0x20, 0}, func_base + 0x20, true, 2},
        // No text base is known.
        {"textrel", pe::textrel | pe::udata4, {0, 0, 0, 0}, 0, false, 4},
        {"aligned", pe::aligned, {0, 0, 0, 0, 0, 0, 0, 0}, 0, false, 8},
        {"unknown format", 0x05, {0, 0, 0, 0}, 0, false, 0},
        {"omit", pe::omit, {1, 2}, 0, true, 0},
        {"short", pe::udata4, {1, 2}, 0, false, 0},
        // Without a module an indirect pointer cannot be followed.
        {"indirect", pe::indirect | pe::udata8, {0, 0, 0, 0, 0, 0, 0, 0}, 0, false, 8},
    };
    for (const EncodedCase& c : cases) {
        SCOPED_TRACE(c.name);
        Cursor cursor(bytesOf(c.bytes));
        // Taken before the read moves the cursor. A pcrel value is relative to where the field
        // itself lies in memory, so the expected result is known only at run time.
        u64 field = cursor.here();
        u64 value = cursor.readEncoded(c.encoding, {.data = data_base, .func = func_base});
        EXPECT_EQ(cursor.failed, !c.ok);
        if (!c.ok) continue;
        EXPECT_EQ(value,
                  (c.encoding & pe::application_mask) == pe::pcrel ? field + c.value : c.value);
        EXPECT_EQ(cursor.pos, c.consumed);

        // Skipping is given no bases, yet must move exactly as far as reading does, or the fields
        // after it would be misread.
        Cursor skipping(bytesOf(c.bytes));
        skipping.skipEncoded(c.encoding);
        EXPECT_EQ(skipping.pos, c.consumed);
    }
}

TEST(Cursor, IndirectPointersAreFollowedOnlyInsideTheModule) {
    alignas(8) static u64 words[2] = {0x1122334455667788, 0};
    uintptr_t start = reinterpret_cast<uintptr_t>(words);
    // The segment's address is that of `words` itself, so the array stands in for a loaded image.
    // Its 12 bytes hold the first word and only half of the second.
    elf::Phdr load{.type = unwind::pt_load,
                   .flags = unwind::pf_r,
                   .offset = 0,
                   .vaddr = start,
                   .paddr = start,
                   .filesz = 12,
                   .memsz = 12,
                   .align = 8};
    unwind::Module module{.phdrs = {&load, 1}};

    // Stores the address as an eight-byte field and has the cursor read the word it points to. An
    // empty optional keeps a refused read apart from a word that is 0.
    auto follow = [&](u64 address) {
        std::vector<u8> field(8);
        std::memcpy(field.data(), &address, 8);
        Cursor c(bytesOf(field));
        u64 value = c.readEncoded(pe::indirect | pe::absptr, {.module = &module});
        return c.failed ? std::optional<u64>() : std::optional<u64>(value);
    };
    EXPECT_EQ(follow(start), std::optional<u64>(0x1122334455667788));
    EXPECT_EQ(follow(start + 16), std::nullopt);  // past the segment
    // Bytes 4 to 11 lie wholly inside the segment, so alignment is the only reason to refuse this
    // one.
    EXPECT_EQ(follow(start + 4), std::nullopt);   // misaligned
    EXPECT_EQ(follow(start + 8), std::nullopt);   // the word would cross its end
}

}  // namespace
