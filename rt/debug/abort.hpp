// Ending the process abnormally.
#pragma once

namespace debug {

// Sends SIGABRT to the calling thread; if the process survives (the signal is
// caught, ignored or blocked), restores SIGABRT's default action and sends it
// again, then SIGKILL, and exits with status 127 as the last resort.
[[noreturn]] void abort();

}  // namespace debug
