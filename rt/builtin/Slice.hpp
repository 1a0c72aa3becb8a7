// A pointer and a length: the one way the run time passes a run of elements.
#pragma once

#include "builtin/safety.hpp"
#include "builtin/types.hpp"

template <typename T>
struct Slice {
    T* ptr = nullptr;
    usize len = 0;

    // Debug build: an index at or past the end panics.
    constexpr T& operator[](usize i) const {
        builtin::checkIndex(i, len);
        return ptr[i];
    }
    constexpr T* begin() const { return ptr; }
    constexpr T* end() const { return ptr + len; }
    constexpr bool empty() const { return len == 0; }

    // Elements [from, len): `from` must not exceed `len`.
    constexpr Slice from(usize start) const {
        builtin::checkIndex(start, len + 1);
        return {ptr + start, len - start};
    }
    // Elements [0, count): `count` must not exceed `len`.
    constexpr Slice first(usize count) const {
        builtin::checkIndex(count, len + 1);
        return {ptr, count};
    }
};

// Read-only bytes: literal pieces, arguments, anything handed to a writer.
using Bytes = Slice<const u8>;
// Writable bytes: a buffer lent to a writer.
using MutableBytes = Slice<u8>;

// The bytes of a string literal or a zero-terminated char array, without the
// terminating zero byte, which belongs to the array's type and is never written.
template <usize N>
inline Bytes literalBytes(const char (&text)[N]) {
    static_assert(N >= 1, "a literal holds at least its terminator");
    return {reinterpret_cast<const u8*>(text), N - 1};
}
