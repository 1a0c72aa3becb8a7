// The decoder under test, kept apart from zlib.h, whose `compress` function
// would hide the decoder's namespace.
#include <algorithm>
#include <memory>
#include <stdexcept>

#include "debug/compress/zlib.hpp"
#include "streams.hpp"

namespace zlib_test {

std::optional<Buffer> ourInflate(const Buffer& stream, std::size_t capacity) {
    // Exact-size heap blocks, so that AddressSanitizer sees any access past either end.
    auto input = std::make_unique<std::uint8_t[]>(stream.size());
    std::copy(stream.begin(), stream.end(), input.get());
    auto output = std::make_unique<std::uint8_t[]>(capacity);
    const Optional<usize> written =
        compress::inflateZlib({input.get(), stream.size()}, {output.get(), capacity});
    if (!written.present) return std::nullopt;
    if (written.value > capacity) throw std::runtime_error("reported more than the buffer");
    return Buffer(output.get(), output.get() + written.value);
}

long ourInflateInPlace(const Buffer& stream, Buffer& out) {
    const Optional<usize> n =
        compress::inflateZlib({stream.data(), stream.size()}, {out.data(), out.size()});
    return n.present ? static_cast<long>(n.value) : -1;
}

std::uint32_t ourAdler32(const Buffer& data) {
    return compress::adler32({data.data(), data.size()});
}

}  // namespace zlib_test
