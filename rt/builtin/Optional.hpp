// A value that may be absent.
#pragma once

namespace builtin {

template <typename T>
struct Optional {
    T value{};
    bool present = false;

    constexpr Optional() = default;
    constexpr Optional(T v) : value(v), present(true) {}  // NOLINT: implicit, like a value
};

}  // namespace builtin

using builtin::Optional;
