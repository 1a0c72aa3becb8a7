#include "debug/unwind/StackReader.hpp"

namespace unwind {

// The bytes read here belong to frames the compiler knows nothing about, so
// an address sanitizer would take them for another frame's locals.
[[gnu::no_sanitize_address]] bool StackReader::read(u64 address, usize size, u64* out) const {
    if (size != 1 && size != 2 && size != 4 && size != 8) return false;
    if (address == 0 || (address & (size - 1)) != 0) return false;
    if (address < floor || address < bounds.low) return false;
    if (address > ~u64{0} - size) return false;
    if (bounds.high != 0 && address + size > bounds.high) return false;
    const void* p = reinterpret_cast<const void*>(address);
    switch (size) {
        case 1:
            *out = *static_cast<const volatile u8*>(p);
            break;
        case 2:
            *out = *static_cast<const volatile u16*>(p);
            break;
        case 4:
            *out = *static_cast<const volatile u32*>(p);
            break;
        default:
            *out = *static_cast<const volatile u64*>(p);
            break;
    }
    return true;
}

}  // namespace unwind
