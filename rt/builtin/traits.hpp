// The few type traits the run time needs, since no standard library header
// is available to freestanding code here.
#pragma once

#include "builtin/types.hpp"

namespace builtin {

template <typename T>
inline constexpr bool is_signed_integer = false;
template <typename T>
inline constexpr bool is_unsigned_integer = false;

#define MARLOBE_INTEGER_TRAITS(S, U)                   \
    template <>                                        \
    inline constexpr bool is_signed_integer<S> = true; \
    template <>                                        \
    inline constexpr bool is_unsigned_integer<U> = true;
MARLOBE_INTEGER_TRAITS(signed char, unsigned char)
MARLOBE_INTEGER_TRAITS(short, unsigned short)
MARLOBE_INTEGER_TRAITS(int, unsigned int)
MARLOBE_INTEGER_TRAITS(long, unsigned long)
MARLOBE_INTEGER_TRAITS(long long, unsigned long long)
#undef MARLOBE_INTEGER_TRAITS

template <typename T>
inline constexpr bool is_integer = is_signed_integer<T> || is_unsigned_integer<T>;

template <typename T>
inline constexpr bool always_false = false;

template <usize... I>
struct IndexSequence {};

// IndexSequence<0, 1, ..., N - 1>.
template <usize N>
using MakeIndexSequence = IndexSequence<__integer_pack(N)...>;

}  // namespace builtin
