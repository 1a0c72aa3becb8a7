// Shared helpers of the capture tests: the modules of this process, its
// stack's bounds, names of code addresses, and a builder of call-frame
// records.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "builtin/Slice.hpp"
#include "debug/unwind/Module.hpp"
#include "debug/unwind/capture.hpp"
#include "debug/unwind/records.hpp"

namespace unwind_test {

// Every module loaded in the process (the executable first), with its
// call-frame information as found from its program headers.
const std::vector<unwind::Module>& loadedModules();
// The executable alone.
const unwind::Module& executableModule();
// The loaded module whose file name contains `fragment` (e.g. "libc.so.").
const unwind::Module* moduleNamed(const char* fragment);

// The bounds of the calling thread's stack.
unwind::StackBounds threadStack();

// Capture options over `modules`, within the calling thread's stack.
unwind::Options optionsFor(const std::vector<unwind::Module>& modules, usize skip = 0);

// The name of the symbol that holds `address` ("" when none does), for
// return addresses looked up at address - 1 by the callers.
std::string functionAt(uintptr_t address);
// The names of captured frames: the first `exact` of them as they are, the
// others at address - 1.
std::vector<std::string> frameNames(const std::vector<usize>& frames, bool first_exact);

// The bytes of section `name` of the running executable's file; empty if none.
std::vector<u8> executableSection(const char* name);

inline Bytes bytesOf(const std::vector<u8>& v) {
    return {v.data(), v.size()};
}

// Builds .eh_frame or .debug_frame records. Addresses in FDEs are written
// in `address_size` bytes, as absolute values.
class FrameBuilder {
  public:
    // The bytes never move: addresses taken while building stay valid.
    explicit FrameBuilder(unwind::SectionKind kind) : kind_(kind) { bytes_.reserve(1 << 16); }
    const u8* data() const { return bytes_.data(); }

    // A CIE; returns its offset. `augmentation_data` follows a 'z' string.
    size_t cie(const std::string& augmentation, const std::vector<u8>& augmentation_data,
               const std::vector<u8>& instructions, u8 version = 1, i64 data_alignment = -8,
               u64 code_alignment = 1, u8 address_size = 8);
    // An FDE of the CIE at `cie`; returns its offset. `augmentation` is the
    // augmentation data of a 'z' CIE's FDE (nullopt for other CIEs).
    size_t fde(size_t cie, u64 begin, u64 range, const std::vector<u8>& instructions,
               std::optional<std::vector<u8>> augmentation = std::vector<u8>{},
               u8 address_size = 8);
    void terminator() { put32(0); }
    // The raw bytes, for records built by hand.
    std::vector<u8>& bytes() { return bytes_; }
    unwind::FrameSection section() const {
        return unwind::FrameSection{.bytes = {bytes_.data(), bytes_.size()}, .kind = kind_};
    }

    static std::vector<u8> uleb(u64 value);
    static std::vector<u8> sleb(i64 value);

  private:
    void put(u64 value, size_t size);
    void put32(u32 value) { put(value, 4); }
    void append(const std::vector<u8>& more) {
        bytes_.insert(bytes_.end(), more.begin(), more.end());
    }
    // Starts a record: its length is filled in by `finish`.
    size_t begin();
    void finish(size_t start);

    unwind::SectionKind kind_;
    std::vector<u8> bytes_;
};

}  // namespace unwind_test
