// Finding the FDE that covers an address.
#pragma once

#include "builtin/types.hpp"
#include "debug/unwind/Module.hpp"
#include "debug/unwind/records.hpp"

namespace unwind {

// The FDE of `module` whose range holds `pc`: through the header's table when
// there is one, else by a scan of .eh_frame, then by a scan of .debug_frame.
// False when none does or the information is malformed.
bool findFde(const Module& module, u64 pc, Fde* out);

// The first FDE of `section` whose range holds `pc`, record by record until
// the end or a zero terminator; malformed FDEs are passed over, a record
// whose length does not fit ends the scan.
bool scanForFde(const FrameSection& section, u64 pc, Fde* out);

}  // namespace unwind
