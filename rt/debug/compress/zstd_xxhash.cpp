// xxHash64: the content checksum of Zstandard frames.
#include "debug/compress/zstd.hpp"

namespace compress {
namespace {

constexpr u64 kPrime1 = 0x9E3779B185EBCA87ull;
constexpr u64 kPrime2 = 0xC2B2AE3D27D4EB4Full;
constexpr u64 kPrime3 = 0x165667B19E3779F9ull;
constexpr u64 kPrime4 = 0x85EBCA77C2B2AE63ull;
constexpr u64 kPrime5 = 0x27D4EB2F165667C5ull;

inline u64 rotl(u64 x, u32 r) {
    // r must stay between 1 and 63, since a shift by 64 would be undefined; the callers pass
    // constants from 1 to 31.
    return (x << r) | (x >> (64 - r));
}

inline u64 load64(const u8* p) {
    u64 v;
    // Copying allows an unaligned p. The lane takes the host's byte order, and xxHash64 defines
    // lanes as little-endian.
    __builtin_memcpy(&v, p, 8);
    return v;
}

inline u32 load32(const u8* p) {
    u32 v;
    __builtin_memcpy(&v, p, 4);
    return v;
}

inline u64 round(u64 acc, u64 lane) {
    return rotl(acc + lane * kPrime2, 31) * kPrime1;
}

inline u64 merge(u64 acc, u64 lane) {
    return (acc ^ round(0, lane)) * kPrime1 + kPrime4;
}

}  // namespace

u64 xxhash64(Bytes bytes, u64 seed) {
    const u8* p = bytes.ptr;
    usize n = bytes.len;
    u64 acc;
    if (n >= 32) {
        // Unsigned wrap-around is part of the algorithm, here and in every later sum and product.
        u64 v1 = seed + kPrime1 + kPrime2;
        u64 v2 = seed + kPrime2;
        u64 v3 = seed;
        u64 v4 = seed - kPrime1;
        while (n >= 32) {
            v1 = round(v1, load64(p));
            v2 = round(v2, load64(p + 8));
            v3 = round(v3, load64(p + 16));
            v4 = round(v4, load64(p + 24));
            p += 32;
            n -= 32;
        }
        acc = rotl(v1, 1) + rotl(v2, 7) + rotl(v3, 12) + rotl(v4, 18);
        acc = merge(acc, v1);
        acc = merge(acc, v2);
        acc = merge(acc, v3);
        acc = merge(acc, v4);
    } else {
        acc = seed + kPrime5;
    }
    // The whole length goes in, not n, which the stripe loop has reduced to the tail.
    acc += bytes.len;
    // A 47-byte input leaves 15 bytes after one stripe: one 8-byte lane here, one 4-byte lane,
    // then three single bytes.
    for (; n >= 8; n -= 8, p += 8) acc = rotl(acc ^ round(0, load64(p)), 27) * kPrime1 + kPrime4;
    if (n >= 4) {
        acc = rotl(acc ^ (u64{load32(p)} * kPrime1), 23) * kPrime2 + kPrime3;
        p += 4;
        n -= 4;
    }
    for (; n > 0; --n, ++p) acc = rotl(acc ^ (u64{*p} * kPrime5), 11) * kPrime1;
    // Each step is reversible, so different accumulators stay different while high bits spread
    // into low ones.
    acc ^= acc >> 33;
    acc *= kPrime2;
    acc ^= acc >> 29;
    acc *= kPrime3;
    acc ^= acc >> 32;
    return acc;
}

}  // namespace compress
