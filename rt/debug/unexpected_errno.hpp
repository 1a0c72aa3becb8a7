// The debug build's report of a system error number the run time does not know.
#pragma once

namespace debug {

// Writes "unexpected errno: {d}\n" to standard error through the
// standard-error writer. It may be called from inside a failing write of that
// same writer while this thread holds the lock: it sets the writer's buffered
// bytes aside (they are neither written nor lost), writes the report through a
// buffer of its own, and puts them back. A failure of the report's own output
// is not reported again, so the report always ends.
void reportUnexpectedErrno(int errno_value);

}  // namespace debug
