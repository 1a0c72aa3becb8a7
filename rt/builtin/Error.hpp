// Error codes: small numbers returned beside results and passed up unchanged.
//
// Every fallible operation returns an `Error` (or a `Result<T>`, which carries
// one); 0 means success. A caller that passes an error up does so with
// `return builtin::returnError(err);` so that the debug build's error-return
// trace records where the error travelled (see builtin/StackTrace.hpp). A
// caller that drops an error says so in a comment at that place.
#pragma once

#include "builtin/types.hpp"

namespace builtin {

enum class [[nodiscard]] Error : u16{
    none = 0,

    // The generic writer's one error: its drain could not take the bytes.
    WriteFailed,

    // Errors of a file write, kept in a file writer's record of its last
    // write error; the generic writer reports them as WriteFailed.
    AccessDenied,
    BrokenPipe,
    ConnectionResetByPeer,
    DestinationAddressRequired,
    DeviceBusy,
    DiskQuota,
    FileTooBig,
    InputOutput,
    InvalidArgument,
    MessageTooBig,
    NoDevice,
    NoSpaceLeft,
    NotOpenForWriting,
    PermissionDenied,
    ProcessNotFound,
    SystemResources,
    WouldBlock,

    // An operation that the writer does not provide; callers fall back to
    // plain writes.
    Unimplemented,
    // A positional writer asked to seek where it cannot.
    Unseekable,
    // A system error number that the run time does not know.
    Unexpected,
};

// True when `err` is an error, false for success.
constexpr bool failed(Error err) {
    return err != Error::none;
}

// A value, or the error that took its place.
template <typename T>
struct [[nodiscard]] Result {
    T value{};
    Error err = Error::none;

    constexpr Result(T v) : value(v) {}    // NOLINT: implicit on purpose, as a return value
    constexpr Result(Error e) : err(e) {}  // NOLINT: likewise
};

}  // namespace builtin

using builtin::Error;
using builtin::Result;
