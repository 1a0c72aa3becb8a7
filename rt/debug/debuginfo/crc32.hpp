// The CRC-32 that .gnu_debuglink records of a separate debug file: the IEEE
// 802.3 polynomial, reflected, with the register starting at and finally
// XORed with all ones (the checksum zlib's crc32 computes).
//
// Debug files run to hundreds of megabytes and are checked whole, so the
// update takes eight bytes a step ("slicing by eight"): table k holds the CRC
// of a byte followed by k zero bytes. The tables are computed at compile time.
#pragma once

#include "builtin/Slice.hpp"
#include "builtin/types.hpp"

namespace debuginfo {

namespace crc32_detail {

inline constexpr u32 polynomial = 0xedb88320;  // 0x04c11db7, bits reversed

struct Tables {
    u32 t[8][256];
};

constexpr Tables makeTables() {
    Tables tables{};
    for (u32 byte = 0; byte < 256; ++byte) {
        u32 crc = byte;
        for (int bit = 0; bit < 8; ++bit) crc = (crc & 1) != 0 ? (crc >> 1) ^ polynomial : crc >> 1;
        tables.t[0][byte] = crc;
    }
    for (u32 byte = 0; byte < 256; ++byte) {
        for (int k = 1; k < 8; ++k) {
            u32 previous = tables.t[k - 1][byte];
            tables.t[k][byte] = (previous >> 8) ^ tables.t[0][previous & 0xff];
        }
    }
    return tables;
}

inline constexpr Tables tables = makeTables();

constexpr u32 loadU32(const u8* p) {
    return static_cast<u32>(p[0]) | static_cast<u32>(p[1]) << 8 | static_cast<u32>(p[2]) << 16 |
           static_cast<u32>(p[3]) << 24;
}

}  // namespace crc32_detail

// The CRC-32 of `bytes` continued from `crc`, the CRC-32 of the bytes before
// them (0 for none): crc32Update(crc32(a), b) is the CRC-32 of a then b.
constexpr u32 crc32Update(u32 crc, Bytes bytes) {
    const auto& t = crc32_detail::tables.t;
    const u8* p = bytes.ptr;
    usize left = bytes.len;
    crc = ~crc;
    for (; left >= 8; left -= 8, p += 8) {
        u32 low = crc ^ crc32_detail::loadU32(p);
        u32 high = crc32_detail::loadU32(p + 4);
        crc = t[7][low & 0xff] ^ t[6][(low >> 8) & 0xff] ^ t[5][(low >> 16) & 0xff] ^
              t[4][low >> 24] ^ t[3][high & 0xff] ^ t[2][(high >> 8) & 0xff] ^
              t[1][(high >> 16) & 0xff] ^ t[0][high >> 24];
    }
    for (; left > 0; --left, ++p) crc = t[0][(crc ^ *p) & 0xff] ^ (crc >> 8);
    return ~crc;
}

constexpr u32 crc32(Bytes bytes) {
    return crc32Update(0, bytes);
}

}  // namespace debuginfo
