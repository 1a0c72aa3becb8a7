/*
 * Runs a DWARF expression as a small stack machine over u64 values. evaluate() puts a cursor on
 * the bytes and calls operation() until the cursor reaches the end; operation() decodes one opcode
 * with its operands and passes two-operand arithmetic to binary(), jumps to branch() and
 * register-relative values to registerValue(). Signed operations cast to i64 just for their own
 * step. Each helper reports failure by returning false, and the first failure ends the whole
 * evaluation without writing a result.
 */
#include "debug/unwind/expression.hpp"

#include "debug/unwind/Cursor.hpp"
#include "debug/unwind/constants.hpp"

namespace unwind {

namespace {

// The top is values[depth - 1]; slots at or above depth hold no meaningful value, so depth must be
// checked before any access.
struct Stack {
    u64 values[expression_stack_size];
    usize depth = 0;

    bool push(u64 v) {
        if (depth == expression_stack_size) return false;
        values[depth++] = v;
        return true;
    }
    bool pop(u64* v) {
        if (depth == 0) return false;
        *v = values[--depth];
        return true;
    }
    // The value `n` places below the top.
    bool peek(usize n, u64* v) const {
        if (n >= depth) return false;
        *v = values[depth - 1 - n];
        return true;
    }
};

// `a` is the operand that was pushed first and `b` the one that was on top. They are passed by
// value, so `out` may point at the caller's `a`.
bool binary(u8 opcode, u64 a, u64 b, u64* out) {
    i64 sa = static_cast<i64>(a);
    i64 sb = static_cast<i64>(b);
    switch (opcode) {
        case op::and_:
            *out = a & b;
            return true;
        case op::or_:
            *out = a | b;
            return true;
        case op::xor_:
            *out = a ^ b;
            return true;
        case op::plus:
            *out = a + b;
            return true;
        case op::minus:
            *out = a - b;
            return true;
        case op::mul:
            *out = a * b;
            return true;
        case op::div:
            // Besides zero, the smallest i64 divided by -1 is refused: the quotient 2^63 does not
            // fit, and on x86-64 the division would trap.
            if (b == 0 || (sa == -__INT64_MAX__ - 1 && sb == -1)) return false;
            *out = static_cast<u64>(sa / sb);
            return true;
        case op::mod:
            // The remainder is unsigned, unlike the quotient above, so zero is the one divisor to
            // refuse.
            if (b == 0) return false;
            *out = a % b;
            return true;
        // Shifting a u64 by 64 or more is undefined in C++, so large counts get their result
        // explicitly: zero here and for shr, copies of the sign bit for shra.
        case op::shl:
            *out = b >= 64 ? 0 : a << b;
            return true;
        case op::shr:
            *out = b >= 64 ? 0 : a >> b;
            return true;
        case op::shra:
            *out = static_cast<u64>(b >= 64 ? (sa < 0 ? -1 : 0) : sa >> b);
            return true;
        // Comparisons are signed and push 1 or 0: all ones counts as -1 and is therefore less than
        // 0.
        case op::eq:
            *out = sa == sb;
            return true;
        case op::ge:
            *out = sa >= sb;
            return true;
        case op::gt:
            *out = sa > sb;
            return true;
        case op::le:
            *out = sa <= sb;
            return true;
        case op::lt:
            *out = sa < sb;
            return true;
        case op::ne:
            *out = sa != sb;
            return true;
        default:
            return false;
    }
}

bool isBinary(u8 opcode) {
    // The range 0x1a to 0x27 also holds neg, not_ and plus_uconst, which pop one value and must
    // reach the switch in operation(). bra, at 0x28, lies between the two ranges.
    return (opcode >= op::and_ && opcode <= op::xor_ && opcode != op::neg && opcode != op::not_ &&
            opcode != op::plus_uconst) ||
           (opcode >= op::eq && opcode <= op::ne);
}

// Moves the cursor by a branch's signed offset from its current position.
bool branch(Cursor& c, i64 offset) {
    // The position is already past the two-byte operand, so offset 0 continues with the next
    // operation and -3 returns to the branch opcode itself.
    i64 target;
    if (__builtin_add_overflow(static_cast<i64>(c.pos), offset, &target)) return false;
    if (target < 0) return false;
    c.seek(static_cast<u64>(target));
    return !c.failed;
}

bool registerValue(const Registers& regs, u64 reg, i64 offset, Stack& stack) {
    // The number must be checked before it indexes the arrays: bregx can give any u64, and breg31
    // already exceeds the 17 registers kept.
    if (reg >= reg::count || !regs.valid[reg]) return false;
    return stack.push(regs.gpr[reg] + static_cast<u64>(offset));
}

// Runs one operation.
bool operation(Cursor& c, Stack& s, const Registers& regs, const StackReader& memory) {
    u8 opcode = c.readU8();
    u64 a = 0;
    u64 b = 0;
    if (opcode >= op::lit0 && opcode <= op::lit31) return s.push(opcode - op::lit0);
    if (opcode >= op::breg0 && opcode <= op::breg31) {
        i64 offset = c.readSleb();
        return !c.failed && registerValue(regs, opcode - op::breg0, offset, s);
    }
    // The top is popped first, as the right operand: after lit5, lit3, minus, b is 3 and a is 5,
    // so 2 is pushed.
    if (isBinary(opcode)) return s.pop(&b) && s.pop(&a) && binary(opcode, a, b, &a) && s.push(a);

    switch (opcode) {
        // The cases that end in break only load `a`; the shared return at the bottom pushes it
        // once the cursor is known not to have failed.
        case op::addr:
        case op::const8u:
        case op::const8s:
            a = c.readU64();
            break;
        case op::const1u:
            a = c.readU8();
            break;
        case op::const1s:
            // Sign extension fills all 64 bits: the byte 0xff becomes -1, which is stored as all
            // ones.
            a = static_cast<u64>(c.readSigned(1));
            break;
        case op::const2u:
            a = c.readU16();
            break;
        case op::const2s:
            a = static_cast<u64>(c.readSigned(2));
            break;
        case op::const4u:
            a = c.readU32();
            break;
        case op::const4s:
            a = static_cast<u64>(c.readSigned(4));
            break;
        case op::constu:
            a = c.readUleb();
            break;
        case op::consts:
            a = static_cast<u64>(c.readSleb());
            break;
        case op::bregx: {
            u64 reg = c.readUleb();
            i64 offset = c.readSleb();
            return !c.failed && registerValue(regs, reg, offset, s);
        }
        case op::dup:
            return s.peek(0, &a) && s.push(a);
        case op::drop:
            return s.pop(&a);
        case op::over:
            return s.peek(1, &a) && s.push(a);
        case op::pick: {
            // Index 0 acts like dup and 1 like over; peek() refuses an index that reaches below
            // the bottom.
            u8 index = c.readU8();
            return !c.failed && s.peek(index, &a) && s.push(a);
        }
        case op::swap:
            if (s.depth < 2) return false;
            a = s.values[s.depth - 1];
            s.values[s.depth - 1] = s.values[s.depth - 2];
            s.values[s.depth - 2] = a;
            return true;
        // With 1, 2, 3 on the stack and 3 on top, the result is 3, 1, 2 with 2 on top.
        case op::rot:
            if (s.depth < 3) return false;
            // The top goes third; the second and third move up.
            a = s.values[s.depth - 1];
            s.values[s.depth - 1] = s.values[s.depth - 2];
            s.values[s.depth - 2] = s.values[s.depth - 3];
            s.values[s.depth - 3] = a;
            return true;
        case op::abs:
            if (!s.pop(&a)) return false;
            // Negating in u64 wraps instead of overflowing, so the smallest i64 comes out
            // unchanged.
            return s.push(static_cast<i64>(a) < 0 ? 0 - a : a);
        case op::neg:
            return s.pop(&a) && s.push(0 - a);
        case op::not_:
            return s.pop(&a) && s.push(~a);
        case op::plus_uconst:
            b = c.readUleb();
            return !c.failed && s.pop(&a) && s.push(a + b);
        case op::deref:
            return s.pop(&a) && memory.read(a, 8, &b) && s.push(b);
        case op::deref_size: {
            u8 size = c.readU8();
            return !c.failed && s.pop(&a) && memory.read(a, size, &b) && s.push(b);
        }
        case op::skip:
            return branch(c, c.readSigned(2));
        case op::bra: {
            i64 offset = c.readSigned(2);
            // The condition is popped whether or not the jump is taken, and the offset has been
            // read by then, so falling through continues at the next operation.
            if (c.failed || !s.pop(&a)) return false;
            return a == 0 || branch(c, offset);
        }
        case op::nop:
            return true;
        default:
            return false;
    }
    return !c.failed && s.push(a);
}

}  // namespace

bool evaluate(Bytes expression, const Registers& regs, const StackReader& memory, bool has_initial,
              u64 initial, u64* out) {
    Stack stack;
    // The result can be ignored because the stack is still empty.
    if (has_initial) stack.push(initial);
    Cursor c(expression);
    for (usize steps = 0; !c.atEnd(); ++steps) {
        // The limit is tested only while bytes remain: 1024 operations that reach the end succeed,
        // and a 1025th fails.
        if (steps == expression_step_limit) return false;
        if (!operation(c, stack, regs, memory) || c.failed) return false;
    }
    // Values below the top are dropped. An empty expression yields `initial`, or fails when there
    // is none.
    return stack.pop(out);
}

}  // namespace unwind
