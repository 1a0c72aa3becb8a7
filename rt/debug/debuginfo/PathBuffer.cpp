/*
 * Appends check the room left before they write, and the first piece refused sets a sticky failure
 * that turns later calls into no-ops, so a chain needs one check at its end.
 */
#include "debug/debuginfo/PathBuffer.hpp"

namespace debuginfo {

PathBuffer& PathBuffer::append(Bytes piece) {
    if (failed) return *this;
    // One byte stays free for the terminator.
    if (piece.len > capacity - 1 - len) {
        failed = true;
        return *this;
    }
    for (usize i = 0; i < piece.len; ++i) {
        if (piece.ptr[i] == 0) {
            failed = true;
            return *this;
        }
        text[len + i] = static_cast<char>(piece.ptr[i]);
    }
    // The length moves only after the whole piece is copied, so a zero byte midway leaves it
    // unchanged.
    len += piece.len;
    return *this;
}

PathBuffer& PathBuffer::append(const char* piece) {
    if (failed) return *this;
    usize n = 0;
    while (piece[n] != 0) {
        if (n == capacity - 1 - len) {
            failed = true;
            return *this;
        }
        ++n;
    }
    return append(Bytes{reinterpret_cast<const u8*>(piece), n});
}

PathBuffer& PathBuffer::appendHex(Bytes bytes) {
    constexpr char digits[] = "0123456789abcdef";
    if (failed) return *this;
    // Halving the room avoids doubling a length that could overflow: with len 4090, 5 characters
    // remain, so two bytes fit and three fail.
    if (bytes.len > (capacity - 1 - len) / 2) {
        failed = true;
        return *this;
    }
    for (usize i = 0; i < bytes.len; ++i) {
        text[len++] = digits[bytes.ptr[i] >> 4];
        text[len++] = digits[bytes.ptr[i] & 0xf];
    }
    return *this;
}

const char* PathBuffer::path() {
    if (failed) return nullptr;
    text[len] = 0;
    return text;
}

Bytes PathBuffer::bytes() const {
    if (failed) return {};
    return {reinterpret_cast<const u8*>(text), len};
}

}  // namespace debuginfo
