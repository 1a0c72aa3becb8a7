// Formatted output, specialised when the program is built.
//
// `Writer::print<"text">(args...)` has the compiler take the template apart
// (fmt/Template.hpp) and becomes a fixed sequence of whole-piece writes and
// value outputs: nothing is parsed and no argument list is built at run time.
// Each step that fails passes its error up from a call site of its own, so the
// debug build's error-return trace tells which step failed.
#pragma once

#include "Io/Writer.hpp"
#include "builtin/StackTrace.hpp"
#include "builtin/traits.hpp"
#include "fmt/Template.hpp"

namespace Io {

namespace detail {

// The argument at position N of a pack, by reference.
template <usize N, typename First, typename... Rest>
[[gnu::always_inline]] inline const auto& nthArg(const First& first, const Rest&... rest) {
    if constexpr (N == 0) {
        return first;
    } else {
        return nthArg<N - 1>(rest...);
    }
}

// One segment of a plan: a literal piece or a value. Inlined into `print`, so
// that it is not a routine of its own on the way of an error.
template <fmt::FixedString text, fmt::Segment segment, typename... Args>
[[gnu::always_inline]] inline Error printSegment(Writer& w, const Args&... args) {
    if constexpr (segment.kind == fmt::Segment::Kind::literal) {
        return w.writeAll({reinterpret_cast<const u8*>(text.chars) + segment.start, segment.len});
    } else {
        constexpr fmt::SpecifierName specifier = fmt::specifierOf(text, segment.placeholder);
        constexpr fmt::Options options = fmt::optionsOf(segment.placeholder);
        return w.printValue<specifier>(options, nthArg<segment.arg_index>(args...),
                                       fmt::fmt_max_depth);
    }
}

// The bytes of a string value: a zero-terminated char array (a literal, whose
// terminator is not written) or a byte slice.
template <usize N>
[[gnu::always_inline]] inline Bytes stringBytes(const char (&text)[N]) {
    return literalBytes(text);
}
[[gnu::always_inline]] inline Bytes stringBytes(Bytes bytes) {
    return bytes;
}
[[gnu::always_inline]] inline Bytes stringBytes(Slice<const char> text) {
    return {reinterpret_cast<const u8*>(text.ptr), text.len};
}

}  // namespace detail

template <fmt::FixedString text, typename... Args>
Error Writer::print(const Args&... args) {
    static constexpr auto plan = fmt::parse<text, sizeof...(Args)>();
    Error err = Error::none;
    // Runs the segments in order and stops at the first that fails; each
    // expansion of the fold has its own call of returnError.
    [&]<usize... I>(builtin::IndexSequence<I...>) __attribute__((always_inline)) {
        (void)((failed(err = detail::printSegment<text, plan.segments[I]>(*this, args...))
                    ? (err = builtin::returnError(err), false)
                    : true) &&
               ...);
    }
    (builtin::MakeIndexSequence<plan.count>{});
    return err;
}

template <fmt::SpecifierName specifier, typename T>
Error Writer::printValue(fmt::Options options, const T& value, usize max_depth) {
    // Strings and numbers hold nothing nested, so the depth limit is not read.
    (void)max_depth;
    if constexpr (specifier.is("s")) {
        if (Error err = alignBufferOptions(detail::stringBytes(value), options); failed(err)) {
            return builtin::returnError(err);
        }
        return Error::none;
    } else if constexpr (builtin::is_integer<T> &&
                         (specifier.is("d") || specifier.is("x") || specifier.is(""))) {
        bool negative = false;
        u64 magnitude = static_cast<u64>(value);
        if constexpr (builtin::is_signed_integer<T>) {
            if (value < 0) {
                negative = true;
                // Negate in unsigned arithmetic: the most negative value too.
                magnitude = ~magnitude + 1;
            }
        }
        u8 base = specifier.is("x") ? 16 : 10;
        if (Error err = printInt(magnitude, negative, base, options); failed(err)) {
            return builtin::returnError(err);
        }
        return Error::none;
    } else {
        static_assert(builtin::always_false<T>,
                      "no output for this specifier and type: use {s} for strings, "
                      "{d}, {x} or {} for integers");
    }
}

}  // namespace Io
