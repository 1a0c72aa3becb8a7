// The zstd decoder on arbitrary frames.
//
// Each input is decoded into a 1 MiB buffer, and again into a buffer of just
// the size decoded (which must give the same bytes) and one byte shorter
// (which must fail): the short buffers are allocations of their own, so the
// address sanitizer sees a write past them. When the system's libzstd is
// there (FUZZ_REFERENCE_ZSTD), it is the reference: what is decoded here it
// must decode too, to the same bytes. (The other way round is not checked:
// libzstd takes frames that name a dictionary it is not given, which this
// decoder rejects.)
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "debug/compress/zstd.hpp"

#if FUZZ_REFERENCE_ZSTD
#include "zstd_reference.hpp"
#endif

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    constexpr usize max_output = usize{1} << 20;
    static std::vector<u8> buffer(max_output);
    Bytes input{data, size};
    Optional<usize> full = compress::decompressZstd(input, {buffer.data(), max_output});
    if (!full.present) return 0;
    if (full.value > max_output) __builtin_trap();

#if FUZZ_REFERENCE_ZSTD
    static std::vector<u8> expected(max_output);
    ReferenceResult ref = referenceDecompress(data, size, expected.data(), max_output);
    if (!ref.ok || ref.len != full.value) __builtin_trap();
    if (full.value != 0 && std::memcmp(expected.data(), buffer.data(), full.value) != 0) {
        __builtin_trap();
    }
#endif

    std::vector<u8> exact(full.value);
    Optional<usize> again = compress::decompressZstd(input, {exact.data(), exact.size()});
    if (!again.present || again.value != full.value) __builtin_trap();
    if (full.value == 0) return 0;
    if (std::memcmp(exact.data(), buffer.data(), full.value) != 0) __builtin_trap();
    std::vector<u8> short_by_one(full.value - 1);
    if (compress::decompressZstd(input, {short_by_one.data(), short_by_one.size()}).present) {
        __builtin_trap();
    }
    return 0;
}
