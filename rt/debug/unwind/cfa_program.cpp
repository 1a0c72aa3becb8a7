/*
 * Computes one row of a function's unwind table by interpreting its call-frame instructions. rowAt
 * runs the CIE's program, keeps the resulting row as the state that restores go back to, then runs
 * the FDE's program on the same interpreter. run feeds step one instruction at a time until the
 * bytes end or an advance goes beyond the wanted pc. A malformed instruction ends the whole run,
 * and rowAt writes its result only on success, so a half-built row never reaches the caller.
 */
#include "debug/unwind/cfa_program.hpp"

#include "debug/unwind/Cursor.hpp"
#include "debug/unwind/constants.hpp"

namespace unwind {

namespace {

struct Interpreter {
    // Leaves `remembered` as it is: nothing reads it before it is written.
    Interpreter(const Fde& f, u64 pc) : fde(f), target(pc), location(f.pc_begin) {}

    const Fde& fde;
    u64 target;
    // Where the current row starts to apply; it begins at pc_begin, and rowAt makes sure the
    // target is not below that.
    u64 location;
    Row row{};
    // The row after the CIE's instructions, which DW_CFA_restore goes back to;
    // null while those instructions run.
    const Row* initial = nullptr;
    // The rows DW_CFA_remember_state saved, `depth` of them, as bytes: rows
    // have default values, and an array of rows would be cleared (4.5 KiB)
    // for every frame although most programs save none.
    static_assert(__is_trivially_copyable(Row));
    alignas(Row) u8 remembered[max_remembered_rows * sizeof(Row)];
    usize depth = 0;
    // An advance passed the target: the row is final.
    bool reached = false;
};

// Multiplies an unsigned operand by the alignment factor: 2 with a factor of -8 gives -16.
// Operands above the i64 maximum are refused first, as the cast would turn them negative.
bool factored(u64 value, i64 factor, i64* out) {
    if (value > static_cast<u64>(__INT64_MAX__)) return false;
    return !__builtin_mul_overflow(static_cast<i64>(value), factor, out);
}

bool factoredSigned(i64 value, i64 factor, i64* out) {
    return !__builtin_mul_overflow(value, factor, out);
}

// Reaching the target exactly does not stop the run, because the instructions that follow still
// belong to that address. With a target of 0x1004, an advance to 0x1004 goes on and one to 0x1008
// sets reached, leaving the row as it was. Both are successes, hence the constant true.
bool advanceTo(Interpreter& in, u64 location) {
    if (location > in.target) {
        in.reached = true;
    } else {
        in.location = location;
    }
    return true;
}

bool advanceBy(Interpreter& in, u64 delta) {
    u64 scaled;
    if (__builtin_mul_overflow(delta, in.fde.cie.code_alignment, &scaled)) return false;
    u64 location;
    if (__builtin_add_overflow(in.location, scaled, &location)) return false;
    return advanceTo(in, location);
}

// Sets the rule of `reg`; registers beyond the tracked ones are ignored.
void setRule(Interpreter& in, u64 reg, RuleKind kind, i64 offset = 0, Bytes expression = {}) {
    if (reg >= reg::count) return;
    Rule& rule = in.row.rules[reg];
    // Replaces the whole rule, so no register or expression of an earlier rule stays behind.
    rule = Rule{.kind = kind, .offset = offset, .expression = expression};
}

void restoreRule(Interpreter& in, u64 reg) {
    if (reg >= reg::count) return;
    // While the CIE's own instructions run there is no initial row, and the register falls back to
    // unspecified.
    in.row.rules[reg] = in.initial != nullptr ? in.initial->rules[reg] : Rule{};
}

// Runs one instruction.
bool step(Interpreter& in, Cursor& c) {
    const Cie& cie = in.fde.cie;
    u8 opcode = c.readU8();
    // Three opcodes keep an operand in the low six bits. The bytes 0x86 0x02 mean offset for
    // register 6 with operand 2, which a data alignment of -8 turns into saved at CFA - 16.
    u8 low = opcode & cfa::low_mask;
    i64 offset = 0;
    switch (opcode & cfa::high_mask) {
        case cfa::advance_loc:
            return advanceBy(in, low);
        case cfa::offset:
            if (!factored(c.readUleb(), cie.data_alignment, &offset)) return false;
            setRule(in, low, RuleKind::offset, offset);
            return !c.failed;
        case cfa::restore:
            restoreRule(in, low);
            return true;
        default:
            break;
    }

    switch (opcode) {
        case cfa::nop:
            return true;
        case cfa::set_loc: {
            u64 location = c.readEncoded(cie.pointer_encoding, in.fde.bases) + cie.address_bias;
            return !c.failed && advanceTo(in, location);
        }
        case cfa::advance_loc1:
            return advanceBy(in, c.readU8()) && !c.failed;
        case cfa::advance_loc2:
            return advanceBy(in, c.readU16()) && !c.failed;
        case cfa::advance_loc4:
            return advanceBy(in, c.readU32()) && !c.failed;
        case cfa::offset_extended:
        case cfa::val_offset: {
            u64 reg = c.readUleb();
            if (!factored(c.readUleb(), cie.data_alignment, &offset)) return false;
            setRule(in, reg, opcode == cfa::val_offset ? RuleKind::val_offset : RuleKind::offset,
                    offset);
            return !c.failed;
        }
        case cfa::offset_extended_sf:
        case cfa::val_offset_sf: {
            u64 reg = c.readUleb();
            if (!factoredSigned(c.readSleb(), cie.data_alignment, &offset)) return false;
            setRule(in, reg, opcode == cfa::val_offset_sf ? RuleKind::val_offset : RuleKind::offset,
                    offset);
            return !c.failed;
        }
        case cfa::gnu_negative_offset_extended: {
            u64 reg = c.readUleb();
            if (!factored(c.readUleb(), cie.data_alignment, &offset)) return false;
            // The smallest i64 has no positive counterpart, so negating it below would overflow.
            if (offset == -__INT64_MAX__ - 1) return false;
            setRule(in, reg, RuleKind::offset, -offset);
            return !c.failed;
        }
        case cfa::restore_extended:
            restoreRule(in, c.readUleb());
            return !c.failed;
        case cfa::undefined:
            setRule(in, c.readUleb(), RuleKind::undefined);
            return !c.failed;
        case cfa::same_value:
            setRule(in, c.readUleb(), RuleKind::same_value);
            return !c.failed;
        case cfa::register_: {
            u64 reg = c.readUleb();
            u64 source = c.readUleb();
            if (source < reg::count) {
                setRule(in, reg, RuleKind::in_register);
                // setRule has no parameter for the source and clears reg, so it is filled in
                // afterwards; the bound is tested again since setRule skips untracked registers
                // silently.
                if (reg < reg::count) in.row.rules[reg].reg = static_cast<u8>(source);
            } else {
                setRule(in, reg, RuleKind::unsupported);
            }
            return !c.failed;
        }
        case cfa::remember_state:
            // The saved row includes the CFA rule, so a later restore_state brings back the CFA as
            // well as the register rules.
            if (in.depth == max_remembered_rows) return false;
            __builtin_memcpy(in.remembered + in.depth++ * sizeof(Row), &in.row, sizeof(Row));
            return true;
        case cfa::restore_state:
            if (in.depth == 0) return false;
            __builtin_memcpy(&in.row, in.remembered + --in.depth * sizeof(Row), sizeof(Row));
            return true;
        case cfa::def_cfa:
        case cfa::def_cfa_sf: {
            u64 reg = c.readUleb();
            if (opcode == cfa::def_cfa) {
                // The plain form takes its offset in bytes as it stands; only the _sf form is
                // multiplied by the data alignment.
                u64 value = c.readUleb();
                if (value > static_cast<u64>(__INT64_MAX__)) return false;
                offset = static_cast<i64>(value);
            } else if (!factoredSigned(c.readSleb(), cie.data_alignment, &offset)) {
                return false;
            }
            // An untracked register is fatal here, while setRule merely ignores one: without its
            // register the CFA, which other rules build on, could not be computed.
            if (c.failed || reg >= reg::count) return false;
            in.row.cfa = CfaRule{.reg = static_cast<u8>(reg), .offset = offset};
            return true;
        }
        case cfa::def_cfa_register: {
            u64 reg = c.readUleb();
            // Changes the register alone and keeps the offset, which has no meaning when the CFA
            // is an expression.
            if (c.failed || reg >= reg::count || in.row.cfa.is_expression) return false;
            in.row.cfa.reg = static_cast<u8>(reg);
            return true;
        }
        case cfa::def_cfa_offset:
        case cfa::def_cfa_offset_sf: {
            if (opcode == cfa::def_cfa_offset) {
                u64 value = c.readUleb();
                if (value > static_cast<u64>(__INT64_MAX__)) return false;
                offset = static_cast<i64>(value);
            } else if (!factoredSigned(c.readSleb(), cie.data_alignment, &offset)) {
                return false;
            }
            if (c.failed || in.row.cfa.is_expression) return false;
            in.row.cfa.offset = offset;
            return true;
        }
        case cfa::def_cfa_expression: {
            Bytes expression = c.readBytes(c.readUleb());
            if (c.failed) return false;
            in.row.cfa = CfaRule{.is_expression = true, .expression = expression};
            return true;
        }
        case cfa::expression:
        case cfa::val_expression: {
            u64 reg = c.readUleb();
            Bytes expression = c.readBytes(c.readUleb());
            setRule(in, reg,
                    opcode == cfa::expression ? RuleKind::expression : RuleKind::val_expression, 0,
                    expression);
            return !c.failed;
        }
        // The value is not used, but its bytes must be consumed or the next opcode would be read
        // from the operand.
        case cfa::gnu_args_size:
            (void)c.readUleb();
            return !c.failed;
        default:
            return false;
    }
}

// Runs `program` until its end or until an advance passes the target.
bool run(Interpreter& in, Bytes program) {
    Cursor c(program);
    // Every instruction takes at least one byte: the loop ends.
    while (!in.reached && !c.atEnd()) {
        if (!step(in, c) || c.failed) return false;
    }
    return true;
}

}  // namespace

bool rowAt(const Fde& fde, u64 pc, Row* out) {
    if (pc < fde.pc_begin || pc >= fde.pc_end) return false;
    Interpreter in(fde, pc);
    if (!run(in, fde.cie.instructions)) return false;
    // A copy, because in.row goes on changing while the FDE's program runs.
    Row initial = in.row;
    in.initial = &initial;
    // State remembered by the CIE's instructions is not carried into the FDE's.
    in.depth = 0;
    // If the CIE's program already went past pc, its row is final and the FDE's program is not
    // run.
    if (!in.reached && !run(in, fde.instructions)) return false;
    *out = in.row;
    return true;
}

}  // namespace unwind
