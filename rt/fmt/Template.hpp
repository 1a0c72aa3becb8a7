// Templates of formatted output, taken apart when the program is built.
//
// A template is literal text with placeholders in braces:
//
//   {[argument][specifier][:[[fill]alignment][width][.precision]]}
//
// `argument` is an argument's position (digits); without one, a placeholder
// takes the argument after the previous placeholder's, counting from 0.
// `specifier` says how the value is written ("s" bytes as they are, "d"
// decimal, "x" lower-case hexadecimal; empty for a number's default).
// `alignment` is '<' (left), '^' (center) or '>' (right), optionally after a
// single fill byte. "{{" and "}}" stand for literal braces.
//
// `parse` runs only at compile time; a malformed template, or one whose
// placeholders do not use exactly the arguments given, fails the build with
// the name of one of the functions below as the message.
#pragma once

#include "builtin/types.hpp"
#include "fmt/FixedString.hpp"
#include "fmt/Options.hpp"

namespace fmt {

// Which argument, width or precision a placeholder names.
struct Specifier {
    enum class Tag : u8 { none = 0, number = 1, named = 2 };
    Tag tag = Tag::none;
    u64 number = 0;  // for `number`
    // For `named`: the name, as a run of the template's characters.
    usize name_start = 0;
    usize name_len = 0;
};

// One placeholder, as written between its braces.
struct Placeholder {
    // The specifier's characters, a run of the template.
    usize specifier_start = 0;
    usize specifier_len = 0;
    u8 fill = default_fill_char;
    Alignment alignment = default_alignment;
    Specifier arg;
    Specifier width;
    Specifier precision;
};

// One step of a template's output: a literal piece, or a placeholder with the
// argument it takes.
struct Segment {
    enum class Kind : u8 { literal, placeholder };
    Kind kind = Kind::literal;
    usize start = 0;  // literal: the piece, a run of the template
    usize len = 0;
    Placeholder placeholder;
    usize arg_index = 0;  // placeholder: the argument it takes
};

// A template taken apart: its segments, in output order.
template <usize Capacity>
struct Plan {
    Segment segments[Capacity]{};
    usize count = 0;
};

// The build fails at a call to one of these, and the compiler's message names
// it; they are never defined, since a constant evaluation cannot call them.
void template_has_an_unterminated_placeholder();
void template_has_an_unmatched_closing_brace();
void template_placeholder_has_an_unknown_character();
void template_uses_more_than_max_format_args_arguments();
void template_uses_an_argument_that_was_not_given();
void template_leaves_an_argument_unused();
void template_named_arguments_are_not_supported();
void template_width_or_precision_is_too_large();

namespace detail {

consteval bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

consteval bool isAlignment(char c) {
    return c == '<' || c == '^' || c == '>';
}

consteval Alignment alignmentOf(char c) {
    return c == '<' ? Alignment::left : c == '^' ? Alignment::center : Alignment::right;
}

// Reads digits at text[i...] into a number; advances i past them.
template <usize N>
consteval Specifier parseNumber(const FixedString<N>& text, usize& i) {
    Specifier spec;
    if (!isDigit(text[i])) return spec;
    spec.tag = Specifier::Tag::number;
    while (isDigit(text[i])) {
        if (spec.number > (~u64{0} - 9) / 10) template_width_or_precision_is_too_large();
        spec.number = spec.number * 10 + static_cast<u64>(text[i] - '0');
        ++i;
    }
    return spec;
}

// Parses the placeholder whose '{' is at text[open]; returns the index just
// past its '}'.
template <usize N>
consteval usize parsePlaceholder(const FixedString<N>& text, usize open, Placeholder& ph) {
    constexpr usize size = N - 1;
    usize i = open + 1;
    if (i < size && text[i] == '[') template_named_arguments_are_not_supported();
    ph.arg = parseNumber(text, i);
    ph.specifier_start = i;
    while (i < size && text[i] != ':' && text[i] != '}') {
        if (text[i] == '{') template_has_an_unterminated_placeholder();
        ++i;
    }
    ph.specifier_len = i - ph.specifier_start;
    if (i < size && text[i] == ':') {
        ++i;
        if (i + 1 < size && isAlignment(text[i + 1]) && text[i] != '}') {
            ph.fill = static_cast<u8>(text[i]);
            ph.alignment = alignmentOf(text[i + 1]);
            i += 2;
        } else if (i < size && isAlignment(text[i])) {
            ph.alignment = alignmentOf(text[i]);
            i += 1;
        }
        if (i < size && text[i] == '[') template_named_arguments_are_not_supported();
        ph.width = parseNumber(text, i);
        if (i < size && text[i] == '.') {
            ++i;
            if (i < size && text[i] == '[') template_named_arguments_are_not_supported();
            ph.precision = parseNumber(text, i);
        }
    }
    if (i >= size) template_has_an_unterminated_placeholder();
    if (text[i] != '}') template_placeholder_has_an_unknown_character();
    return i + 1;
}

}  // namespace detail

// The number of segments `text` can have at most: each character starts at
// most one.
template <FixedString text>
inline constexpr usize plan_capacity = text.size() + 1;

// Takes `text` apart for a print of `arg_count` arguments.
template <FixedString text, usize arg_count>
consteval Plan<plan_capacity<text>> parse() {
    constexpr usize size = text.size();
    Plan<plan_capacity<text>> plan;
    bool used[max_format_args]{};
    usize next_arg = 0;
    usize literal_start = 0;
    auto endLiteral = [&](usize literal_end) {
        if (literal_end > literal_start) {
            Segment& seg = plan.segments[plan.count++];
            seg.kind = Segment::Kind::literal;
            seg.start = literal_start;
            seg.len = literal_end - literal_start;
        }
    };
    if (arg_count > max_format_args) template_uses_more_than_max_format_args_arguments();
    usize i = 0;
    while (i < size) {
        char c = text[i];
        if (c == '{' && i + 1 < size && text[i + 1] == '{') {
            // Keep the first brace as part of the literal, skip the second.
            endLiteral(i + 1);
            i += 2;
            literal_start = i;
        } else if (c == '}') {
            if (i + 1 >= size || text[i + 1] != '}') template_has_an_unmatched_closing_brace();
            endLiteral(i + 1);
            i += 2;
            literal_start = i;
        } else if (c == '{') {
            endLiteral(i);
            Segment& seg = plan.segments[plan.count++];
            seg.kind = Segment::Kind::placeholder;
            i = detail::parsePlaceholder(text, i, seg.placeholder);
            usize arg = seg.placeholder.arg.tag == Specifier::Tag::number
                            ? static_cast<usize>(seg.placeholder.arg.number)
                            : next_arg;
            if (arg >= max_format_args) template_uses_more_than_max_format_args_arguments();
            if (arg >= arg_count) template_uses_an_argument_that_was_not_given();
            used[arg] = true;
            seg.arg_index = arg;
            next_arg = arg + 1;
            literal_start = i;
        } else {
            ++i;
        }
    }
    endLiteral(size);
    for (usize a = 0; a < arg_count; ++a) {
        if (!used[a]) template_leaves_an_argument_unused();
    }
    return plan;
}

// A placeholder's specifier ("s", "d", "x" or empty), held by value so that
// it can be a template argument of the value output.
struct SpecifierName {
    static constexpr usize capacity = 16;
    char chars[capacity]{};
    usize len = 0;

    consteval bool is(const char* name) const {
        usize n = 0;
        while (name[n] != 0) ++n;
        if (n != len) return false;
        for (usize i = 0; i < n; ++i) {
            if (chars[i] != name[i]) return false;
        }
        return true;
    }
};

void template_specifier_is_too_long();

// The specifier of `ph`, a placeholder of `text`.
template <usize N>
consteval SpecifierName specifierOf(const FixedString<N>& text, const Placeholder& ph) {
    SpecifierName name;
    if (ph.specifier_len > SpecifierName::capacity) template_specifier_is_too_long();
    for (usize i = 0; i < ph.specifier_len; ++i) name.chars[i] = text[ph.specifier_start + i];
    name.len = ph.specifier_len;
    return name;
}

// The options a placeholder gives its value.
consteval Options optionsOf(const Placeholder& ph) {
    Options options;
    if (ph.width.tag == Specifier::Tag::number) options.width = static_cast<usize>(ph.width.number);
    if (ph.precision.tag == Specifier::Tag::number) {
        options.precision = static_cast<usize>(ph.precision.number);
    }
    options.alignment = ph.alignment;
    options.fill = ph.fill;
    return options;
}

}  // namespace fmt
