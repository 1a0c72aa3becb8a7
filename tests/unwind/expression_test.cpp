// DWARF expressions of call-frame information.
#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "debug/unwind/constants.hpp"
#include "debug/unwind/expression.hpp"

namespace {

// An empty `value` means that evaluation has to fail. Each expression starts with 100 already on
// the stack.
struct ExpressionCase {
    const char* name;
    std::vector<u8> bytes;
    std::optional<u64> value;
};

TEST(Expression, Evaluates) {
    // Aligned to eight bytes because a deref of a misaligned address is refused.
    alignas(8) static u64 memory[4] = {0x1111, 0x2222, 0x33334444, 0};
    uintptr_t base = reinterpret_cast<uintptr_t>(memory);
    std::vector<u8> addr_of_memory = {unwind::op::addr};
    // The operand of the addr operation is the address in little-endian order, lowest byte first.
    for (int i = 0; i < 8; ++i) addr_of_memory.push_back(u8(base >> (8 * i)));

    unwind::Registers regs;
    regs.set(unwind::reg::rsp, base);
    regs.set(unwind::reg::rbp, 0x1000);
    // Column 16 is the return address; the breg16 case reads it.
    regs.set(16, 0x400000);
    // rdx is not known.

    std::vector<u8> deref = addr_of_memory;
    // Base + 8 is the second word, 0x2222. The next one reads two bytes at base + 16, the low half
    // of 0x33334444, giving 0x4444. Base + 32 is the first address after the array.
    deref.insert(deref.end(), {0x23, 0x08, 0x06});  // plus_uconst 8; deref
    std::vector<u8> deref_size = addr_of_memory;
    deref_size.insert(deref_size.end(), {0x23, 0x10, 0x94, 0x02});  // + 16; deref_size 2
    std::vector<u8> deref_past = addr_of_memory;
    deref_past.insert(deref_past.end(), {0x23, 0x20, 0x06});  // + 32: past the bounds

    // Many cases begin with 0x13 to drop the initial 100. The overflow case duplicates it as often
    // as the stack has slots, which is one value too many. The endless loop skips back three bytes
    // onto itself, so evaluation must give up by itself. In the untaken branch, bra pops the 0 and
    // the drop then removes the 100, leaving no result. A shift by 64 has to give 0, where the
    // processor's own shift would mask the count.
    const ExpressionCase cases[] = {
        {"initial value only", {}, 100},
        {"lit", {0x13, 0x3f}, 15},  // drop the initial value, lit15
        {"const1s", {0x09, 0xff, 0x22}, 99},
        {"const2u plus", {0x0a, 0x00, 0x01, 0x22}, 356},
        {"const4s", {0x0d, 0xfe, 0xff, 0xff, 0xff, 0x22}, 98},
        {"const8u", {0x13, 0x0e, 1, 0, 0, 0, 0, 0, 0, 0x80}, 0x8000000000000001},
        {"constu consts minus", {0x10, 0x90, 0x01, 0x11, 0x7f, 0x1c}, 145},  // 144 - -1
        {"breg", {0x13, 0x76, 0x10}, 0x1010},                                // rbp + 16
        {"breg negative", {0x13, 0x80, 0x70}, 0x400000 - 16},                // breg16 -16
        {"bregx", {0x13, 0x92, 0x06, 0x08}, 0x1008},
        {"unknown register", {0x71, 0x00}, std::nullopt},  // rdx
        {"untracked register", {0x92, 0x20, 0x00}, std::nullopt},
        {"dup mul", {0x12, 0x1e}, 10000},
        {"over minus", {0x38, 0x14, 0x1c, 0x16, 0x13}, static_cast<u64>(-92)},  // 8 - 100
        {"pick", {0x31, 0x32, 0x15, 0x02}, 100},
        {"rot", {0x31, 0x32, 0x17, 0x13, 0x13}, 2},               // 100 1 2 -> 2 100 1
        {"and or xor", {0x3f, 0x1a, 0x31, 0x21, 0x33, 0x27}, 6},  // ((100&15)|1)^3
        {"div", {0x11, 0x79, 0x1b}, static_cast<u64>(-14)},       // 100 / -7
        {"div by zero", {0x30, 0x1b}, std::nullopt},
        {"mod", {0x37, 0x1d}, 2},
        {"mod by zero", {0x30, 0x1d}, std::nullopt},
        {"neg abs", {0x1f, 0x19}, 100},
        {"not", {0x20}, ~u64{100}},
        {"shl shr", {0x34, 0x24, 0x32, 0x25}, 400},
        {"shift by 64 or more", {0x10, 0x40, 0x24}, 0},
        {"shra", {0x1f, 0x32, 0x26}, static_cast<u64>(-25)},
        {"comparisons", {0x12, 0x29, 0x31, 0x2e}, 0},   // (100 == 100) != 1
        {"lt ge", {0x3f, 0x2d, 0x30, 0x2a}, 1},         // (100 < 15) >= 0
        {"gt le", {0x3f, 0x2b, 0x30, 0x2c}, 0},         // (100 > 15) <= 0
        {"skip", {0x2f, 0x01, 0x00, 0x13, 0x96}, 100},  // skips the drop
        {"bra taken", {0x31, 0x28, 0x01, 0x00, 0x13}, 100},
        {"bra not taken", {0x30, 0x28, 0x01, 0x00, 0x13}, std::nullopt},  // drops the last value
        {"branch before the start", {0x2f, 0x00, 0x80}, std::nullopt},
        {"branch past the end", {0x2f, 0x10, 0x00}, std::nullopt},
        {"endless loop", {0x2f, 0xfd, 0xff}, std::nullopt},
        {"stack underflow", {0x13, 0x22}, std::nullopt},
        {"stack overflow", std::vector<u8>(unwind::expression_stack_size, 0x12), std::nullopt},
        {"unknown operation", {0x9f}, std::nullopt},
        {"operand cut short", {0x0c, 0x01}, std::nullopt},
        {"deref", deref, 0x2222},
        {"deref_size", deref_size, 0x4444},
        {"deref past the bounds", deref_past, std::nullopt},
        {"deref of an odd address", {0x13, 0x31, 0x06}, std::nullopt},
        {"deref of null", {0x13, 0x30, 0x06}, std::nullopt},
    };
    // The bounds are exactly the array, with the end excluded, so reads of addresses 0 and 1 are
    // outside as well.
    unwind::StackReader reader{.bounds = {base, base + sizeof memory}};
    for (const ExpressionCase& c : cases) {
        u64 value = 0;
        bool ok =
            unwind::evaluate({c.bytes.data(), c.bytes.size()}, regs, reader, true, 100, &value);
        // `value` counts only when evaluation succeeded; a failure is compared as an empty
        // optional.
        EXPECT_EQ(ok ? std::optional<u64>(value) : std::nullopt, c.value) << c.name;
    }
}

TEST(Expression, WithoutAnInitialValue) {
    unwind::Registers regs;
    regs.set(unwind::reg::rsp, 0x7000);
    u64 value = 0;
    const u8 breg[] = {0x77, 0x08};
    // No memory is read, so an empty reader is enough: 0x77 0x08 is rsp + 8 = 0x7008.
    EXPECT_TRUE(unwind::evaluate({breg, 2}, regs, {}, false, 0, &value));
    EXPECT_EQ(value, 0x7008u);
    // With nothing pushed there is no result to return. The same empty expression succeeds above
    // only because the initial 100 is on the stack.
    EXPECT_FALSE(unwind::evaluate({}, regs, {}, false, 0, &value));
}

}  // namespace
