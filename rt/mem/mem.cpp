// memcpy, memmove and memset, for the final links of this project.
//
// The compiler may call these for copies and clears of its own, and the
// optimised object leaves them to whoever links it. They are simple loops,
// word by word where the bytes allow: short runs are what this program copies.
// This file must be compiled with -fno-builtin and
// -fno-tree-loop-distribute-patterns, or the loops could become calls of the
// very functions they implement.
#include "builtin/types.hpp"

namespace {

constexpr usize word = sizeof(u64);

// A word that may sit at any address and alias any object.
using Word [[gnu::may_alias, gnu::aligned(1)]] = u64;

u64 load(const u8* p) {
    return *reinterpret_cast<const Word*>(p);
}

void store(u8* p, u64 v) {
    *reinterpret_cast<Word*>(p) = v;
}

}  // namespace

extern "C" {

void* memcpy(void* __restrict to, const void* __restrict from, usize len) {
    u8* d = static_cast<u8*>(to);
    const u8* s = static_cast<const u8*>(from);
    if (len >= word) {
        // Whole words, then one last word that may overlap the one before
        // it, instead of a byte loop for the tail.
        u64 last = load(s + len - word);
        for (usize i = 0; i + word < len; i += word) store(d + i, load(s + i));
        store(d + len - word, last);
        return to;
    }
    for (; len != 0; --len) *d++ = *s++;
    return to;
}

void* memmove(void* to, const void* from, usize len) {
    u8* d = static_cast<u8*>(to);
    const u8* s = static_cast<const u8*>(from);
    if (d <= s || d >= s + len) {
        // Copying forwards never overwrites a byte before it is read.
        for (; len >= word; len -= word, d += word, s += word) store(d, load(s));
        for (; len != 0; --len) *d++ = *s++;
    } else {
        d += len;
        s += len;
        for (; len >= word; len -= word) {
            d -= word;
            s -= word;
            store(d, load(s));
        }
        while (len-- != 0) *--d = *--s;
    }
    return to;
}

void* memset(void* to, int byte, usize len) {
    u8* d = static_cast<u8*>(to);
    u64 pattern = 0x0101010101010101ULL * static_cast<u8>(byte);
    for (; len >= word; len -= word, d += word) store(d, pattern);
    for (; len != 0; --len) *d++ = static_cast<u8>(byte);
    return to;
}

}  // extern "C"
