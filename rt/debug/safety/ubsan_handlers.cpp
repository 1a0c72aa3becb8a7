// Handlers of the compiler's undefined-behaviour checks, for the debug build.
//
// The debug build is compiled with -fsanitize=undefined and
// -fno-sanitize-recover=all; each check that fails calls one of these with a
// record the compiler laid out (its source location first) and the values
// involved. Each handler says in one line what broke and where, then panics.
// This file itself is compiled without the checks.
#include "Io/FixedWriter.hpp"
#include "Io/print.hpp"
#include "builtin/types.hpp"
#include "debug/panic.hpp"

namespace {

// This record and those below are laid over data the compiler emits, so their field order and
// widths must match its layout. Inserting or reordering a field would make the handlers read the
// wrong bytes.
struct SourceLocation {
    const char* file;
    u32 line;
    u32 column;
};

// The name runs on past the declared single character, so a descriptor must be used through its
// pointer: a copy of the struct would lose the rest of the name.
struct TypeDescriptor {
    u16 kind;      // 0: integer, 1: floating point, 0xffff: other
    u16 info;      // integers: bit 0 signedness, bits 1.. log2 of the width
    char name[1];  // the type's name in quotes, zero-terminated
};

// An operand: the value itself when it fits in a word, else its address.
using ValueHandle = uptr;

// Shared by the add, subtract, multiply, negate and divide handlers, whose operands all have this
// one type.
struct OverflowData {
    SourceLocation loc;
    const TypeDescriptor* type;
};

// The two sides of a shift may differ in type, so each has its own descriptor.
struct ShiftOutOfBoundsData {
    SourceLocation loc;
    const TypeDescriptor* lhs_type;
    const TypeDescriptor* rhs_type;
};

struct OutOfBoundsData {
    SourceLocation loc;
    const TypeDescriptor* array_type;
    const TypeDescriptor* index_type;
};

struct UnreachableData {
    SourceLocation loc;
};

// log_alignment is an exponent, so 3 means 8-byte alignment. type_check_kind indexes the table of
// phrases in the handler.
struct TypeMismatchData {
    SourceLocation loc;
    const TypeDescriptor* type;
    u8 log_alignment;
    u8 type_check_kind;
};

struct InvalidValueData {
    SourceLocation loc;
    const TypeDescriptor* type;
};

struct PointerOverflowData {
    SourceLocation loc;
};

// attr_loc is not printed, but it has to stay so that arg_index is read at its proper offset.
struct NonNullArgData {
    SourceLocation loc;
    SourceLocation attr_loc;
    int arg_index;
};

// Holds only where the attribute was written. The position of the failing return reaches the
// handler as a separate argument.
struct NonNullReturnData {
    SourceLocation attr_loc;
};

struct VlaBoundData {
    SourceLocation loc;
    const TypeDescriptor* type;
};

struct InvalidBuiltinData {
    SourceLocation loc;
    u8 kind;  // 0: ctz, 1: clz
};

// The slice leaves out the terminating zero and points at the original text, which must be
// zero-terminated.
Bytes cString(const char* text) {
    usize n = 0;
    while (text[n] != 0) ++n;
    return {reinterpret_cast<const u8*>(text), n};
}

// Builds the panic message; a message too long for the buffer is cut, which
// is why the results of its writes are dropped.
class Message {
  public:
    // The writer fills text_ inside this same object, so a Message must stay where it was built: a
    // copied writer would still refer to the first object's buffer.
    Message() : writer_({text_, sizeof text_}) {}

    template <fmt::FixedString text, typename... Args>
    Message& add(const Args&... args) {
        (void)writer_.interface.print<text>(args...);
        return *this;
    }

    // Formats an operand by its descriptor. For a signed 32-bit integer info is 11: bit 0 gives
    // the sign and 1 << (11 >> 1) = 32 the width. Types other than integers print a placeholder.
    Message& value(const TypeDescriptor* type, ValueHandle handle) {
        if (type->kind != 0) return add<"<value>">();
        bool is_signed = (type->info & 1) != 0;
        unsigned bits = 1u << (type->info >> 1);
        // An integer this wide arrives as an address, so only its width is printed, not the handle
        // as if it were the number.
        if (bits > 64) return add<"<{d}-bit value>">(bits);
        u64 raw = static_cast<u64>(handle);
        if (is_signed) {
            // Sign-extend from the type's width.
            unsigned unused = 64 - bits;
            // The left shift puts the type's sign bit in bit 63 and the arithmetic right shift
            // copies it down. For 8 bits, 0xff is shifted by 56 both ways and becomes -1.
            i64 v = static_cast<i64>(raw << unused) >> unused;
            return add<"{d}">(v);
        }
        // Drops bits above the type's width. The test leaves out 64, for which the shift itself
        // would be undefined.
        if (bits < 64) raw &= (u64{1} << bits) - 1;
        return add<"{d}">(raw);
    }

    Message& type(const TypeDescriptor* type) { return add<"{s}">(cString(type->name)); }

    // Panics with the message, the trace starting at the frame that returns
    // to `caller`: the code whose check failed.
    [[noreturn]] void panicAt(const SourceLocation& loc, usize caller) {
        // The position is added last, so it is the first part lost when a message outgrows the 256
        // bytes.
        add<" at {s}:{d}:{d}">(cString(loc.file), loc.line, loc.column);
        // end is the number of bytes written, so just that part of text_ is passed. The buffer
        // stays valid because panicAt does not return.
        debug::panicAt(Bytes{text_, writer_.interface.end}, caller);
    }

  private:
    u8 text_[256];
    Io::FixedWriter writer_;
};

// Builds text such as "integer overflow: 2147483647 + 1 cannot be represented in type 'int'". The
// caller's address is a parameter because __builtin_return_address(0) taken here would lead back
// into the handler, not to the failed check.
[[noreturn]] void overflow(const OverflowData* data, ValueHandle lhs, ValueHandle rhs,
                           const char* op, usize caller) {
    Message m;
    m.add<"integer overflow: ">().value(data->type, lhs);
    m.add<" {s} ">(cString(op)).value(data->type, rhs);
    m.add<" cannot be represented in type ">().type(data->type).panicAt(data->loc, caller);
}

// The return address of the handler that uses it: where the failed check is.
#define MARLOBE_CHECK_SITE reinterpret_cast<usize>(__builtin_return_address(0))

}  // namespace

extern "C" {

// The compiler emits calls to these handlers by name, so names and parameters must stay as they
// are. The _abort forms are the ones called when recovery is turned off.
[[noreturn]] void __ubsan_handle_add_overflow_abort(const OverflowData* data, ValueHandle lhs,
                                                    ValueHandle rhs) {
    overflow(data, lhs, rhs, "+", MARLOBE_CHECK_SITE);
}

[[noreturn]] void __ubsan_handle_sub_overflow_abort(const OverflowData* data, ValueHandle lhs,
                                                    ValueHandle rhs) {
    overflow(data, lhs, rhs, "-", MARLOBE_CHECK_SITE);
}

[[noreturn]] void __ubsan_handle_mul_overflow_abort(const OverflowData* data, ValueHandle lhs,
                                                    ValueHandle rhs) {
    overflow(data, lhs, rhs, "*", MARLOBE_CHECK_SITE);
}

// Has a single operand, typically the least value of a signed type: negating -2147483648 does not
// fit in a 32-bit int.
[[noreturn]] void __ubsan_handle_negate_overflow_abort(const OverflowData* data,
                                                       ValueHandle operand) {
    Message m;
    m.add<"integer overflow: negation of ">().value(data->type, operand);
    m.add<" cannot be represented in type ">()
        .type(data->type)
        .panicAt(data->loc, MARLOBE_CHECK_SITE);
}

[[noreturn]] void __ubsan_handle_divrem_overflow_abort(const OverflowData* data, ValueHandle lhs,
                                                       ValueHandle rhs) {
    // A zero divisor gets its own message. The other integer case is the least value divided by
    // -1, whose quotient is one more than the type can hold.
    if (data->type->kind == 0 && rhs == 0)
        Message().add<"division by zero">().panicAt(data->loc, MARLOBE_CHECK_SITE);
    overflow(data, lhs, rhs, "/", MARLOBE_CHECK_SITE);
}

[[noreturn]] void __ubsan_handle_shift_out_of_bounds_abort(const ShiftOutOfBoundsData* data,
                                                           ValueHandle lhs, ValueHandle rhs) {
    Message m;
    m.add<"shift out of range: ">().value(data->lhs_type, lhs);
    m.add<" << ">().value(data->rhs_type, rhs);
    // The type named is that of the left operand, since its width limits the count: 1 << 32 is out
    // of range for a 32-bit int.
    m.add<" in type ">().type(data->lhs_type).panicAt(data->loc, MARLOBE_CHECK_SITE);
}

[[noreturn]] void __ubsan_handle_out_of_bounds_abort(const OutOfBoundsData* data,
                                                     ValueHandle index) {
    Message m;
    // Formatting by the index's own type shows a negative index as -1 rather than as a huge
    // unsigned number.
    m.add<"index out of bounds: index ">().value(data->index_type, index);
    m.add<" in ">().type(data->array_type).panicAt(data->loc, MARLOBE_CHECK_SITE);
}

// This handler and the one for a missing return have no recoverable form, hence no _abort suffix.
[[noreturn]] void __ubsan_handle_builtin_unreachable(const UnreachableData* data) {
    Message().add<"reached unreachable code">().panicAt(data->loc, MARLOBE_CHECK_SITE);
}

[[noreturn]] void __ubsan_handle_missing_return(const UnreachableData* data) {
    Message().add<"reached the end of a function without returning its value">().panicAt(
        data->loc, MARLOBE_CHECK_SITE);
}

[[noreturn]] void __ubsan_handle_type_mismatch_v1_abort(const TypeMismatchData* data,
                                                        ValueHandle pointer) {
    // The order is fixed by the compiler's numbering of type_check_kind. "downcast of" appears
    // twice because pointer and reference downcasts have separate numbers.
    static constexpr const char* kinds[] = {"load of",
                                            "store to",
                                            "reference binding to",
                                            "member access within",
                                            "member call on",
                                            "constructor call on",
                                            "downcast of",
                                            "downcast of",
                                            "upcast of",
                                            "cast to virtual base of",
                                            "_Nonnull binding to",
                                            "dynamic operation on"};
    // A number past the end of the table gets a general phrase instead of an outside read.
    const char* kind = data->type_check_kind < sizeof kinds / sizeof kinds[0]
                           ? kinds[data->type_check_kind]
                           : "access of";
    usize alignment = usize{1} << data->log_alignment;
    Message m;
    // Null is tested first because zero passes every alignment test and would otherwise be
    // reported as insufficient space.
    if (pointer == 0) {
        // With log_alignment 3 the mask in the next test is 7, so address 0x1004 leaves 4 and
        // counts as misaligned.
        m.add<"null pointer: {s} null pointer of type ">(cString(kind)).type(data->type);
    } else if (data->log_alignment != 0 && (pointer & (alignment - 1)) != 0) {
        m.add<"incorrect alignment: {s} address 0x{x}, which needs {d}-byte alignment, for type ">(
             cString(kind), pointer, alignment)
            .type(data->type);
    } else {
        m.add<"insufficient space: {s} address 0x{x} for type ">(cString(kind), pointer)
            .type(data->type);
    }
    m.panicAt(data->loc, MARLOBE_CHECK_SITE);
}

// Reached when a loaded bit pattern is none of the type's values, such as a bool whose byte holds
// 3.
[[noreturn]] void __ubsan_handle_load_invalid_value_abort(const InvalidValueData* data,
                                                          ValueHandle value) {
    Message m;
    m.add<"invalid value: load of ">().value(data->type, value);
    m.add<", which is not a valid value of type ">()
        .type(data->type)
        .panicAt(data->loc, MARLOBE_CHECK_SITE);
}

// Both arguments are plain addresses, before and after the arithmetic, so no descriptor is needed.
// Adding 16 to 0xfffffffffffffff8, for example, wraps to 0x8.
[[noreturn]] void __ubsan_handle_pointer_overflow_abort(const PointerOverflowData* data,
                                                        ValueHandle base, ValueHandle result) {
    Message()
        .add<"pointer overflow: 0x{x} became 0x{x}">(static_cast<u64>(base),
                                                     static_cast<u64>(result))
        .panicAt(data->loc, MARLOBE_CHECK_SITE);
}

// arg_index already counts from 1, so it is printed unchanged.
[[noreturn]] void __ubsan_handle_nonnull_arg_abort(const NonNullArgData* data) {
    Message()
        .add<"null pointer passed as argument {d}, which is declared never null">(data->arg_index)
        .panicAt(data->loc, MARLOBE_CHECK_SITE);
}

// The position comes by pointer because a function can have several return statements sharing one
// record.
[[noreturn]] void __ubsan_handle_nonnull_return_v1_abort(const NonNullReturnData*,
                                                         const SourceLocation* loc) {
    Message().add<"null pointer returned from a function declared never to return null">().panicAt(
        *loc, MARLOBE_CHECK_SITE);
}

[[noreturn]] void __ubsan_handle_vla_bound_not_positive_abort(const VlaBoundData* data,
                                                              ValueHandle bound) {
    Message m;
    // The bound is printed by its own type, so a negative signed bound keeps its sign.
    m.add<"variable-length array bound ">().value(data->type, bound);
    m.add<" is not positive">().panicAt(data->loc, MARLOBE_CHECK_SITE);
}

// Zero has no set bit for ctz or clz to find, so their result is undefined; kind tells which was
// called.
[[noreturn]] void __ubsan_handle_invalid_builtin_abort(const InvalidBuiltinData* data) {
    Message()
        .add<"passing zero to {s}, which is not a valid argument">(
            cString(data->kind == 0 ? "ctz" : "clz"))
        .panicAt(data->loc, MARLOBE_CHECK_SITE);
}

}  // extern "C"

#undef MARLOBE_CHECK_SITE
