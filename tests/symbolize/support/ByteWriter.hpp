// Little-endian bytes built up by hand, for ELF and DWARF inputs made in the
// tests.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "builtin/Slice.hpp"
#include "builtin/types.hpp"

namespace symbolize_test {

// `value` as `size` little-endian bytes.
inline std::vector<u8> le(u64 value, size_t size) {
    std::vector<u8> out;
    for (size_t i = 0; i < size; ++i) out.push_back(static_cast<u8>(value >> (8 * i)));
    return out;
}

// A section offset: 8 bytes in 64-bit DWARF, else 4.
inline std::vector<u8> offsetBytes(u64 value, bool is64) {
    return le(value, is64 ? 8 : 4);
}

inline std::vector<u8> uleb(u64 value) {
    std::vector<u8> out;
    do {
        u8 byte = value & 0x7f;
        value >>= 7;
        if (value != 0) byte |= 0x80;
        out.push_back(byte);
    } while (value != 0);
    return out;
}

inline std::vector<u8> sleb(i64 value) {
    std::vector<u8> out;
    for (;;) {
        u8 byte = value & 0x7f;
        value >>= 7;
        bool done = (value == 0 && (byte & 0x40) == 0) || (value == -1 && (byte & 0x40) != 0);
        if (!done) byte |= 0x80;
        out.push_back(byte);
        if (done) return out;
    }
}

// A zero-terminated string.
inline std::vector<u8> cstr(const std::string& s) {
    std::vector<u8> out(s.begin(), s.end());
    out.push_back(0);
    return out;
}

inline std::vector<u8> cat(std::initializer_list<std::vector<u8>> pieces) {
    std::vector<u8> out;
    for (const auto& p : pieces) out.insert(out.end(), p.begin(), p.end());
    return out;
}

struct ByteWriter {
    std::vector<u8> bytes;

    size_t size() const { return bytes.size(); }
    ByteWriter& put(const std::vector<u8>& b) {
        bytes.insert(bytes.end(), b.begin(), b.end());
        return *this;
    }
    ByteWriter& byte(u8 v) { return put({v}); }
    ByteWriter& le16(u64 v) { return put(le(v, 2)); }
    ByteWriter& le32(u64 v) { return put(le(v, 4)); }
    ByteWriter& le64(u64 v) { return put(le(v, 8)); }
    ByteWriter& uleb(u64 v) { return put(symbolize_test::uleb(v)); }
    ByteWriter& sleb(i64 v) { return put(symbolize_test::sleb(v)); }
    ByteWriter& str(const std::string& s) { return put(cstr(s)); }

    // Overwrites `size` bytes at `at` with `value`.
    void patch(size_t at, u64 value, size_t size) {
        for (size_t i = 0; i < size; ++i) bytes[at + i] = static_cast<u8>(value >> (8 * i));
    }

    // A unit length field to be filled in by endLength: 4 bytes, or
    // 0xffffffff and 8 bytes for 64-bit DWARF. Returns where the length is.
    size_t beginLength(bool is64 = false) {
        if (is64) le32(0xffffffff);
        size_t at = size();
        is64 ? le64(0) : le32(0);
        return at;
    }
    void endLength(size_t at, bool is64 = false) {
        size_t width = is64 ? 8 : 4;
        patch(at, size() - at - width, width);
    }
};

inline Bytes bytesOf(const std::vector<u8>& v) {
    return {v.data(), v.size()};
}

}  // namespace symbolize_test
