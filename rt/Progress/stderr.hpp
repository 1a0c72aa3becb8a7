// The process-wide standard-error writer and the lock that guards it.
//
// Output to standard error goes through one buffered writer on descriptor 2.
// A user takes it with `lockStderrWriter`, lending it a buffer, and gives it
// back with `unlockStderrWriter`; in between only that thread may use it. The
// lock is recursive, so a report raised while the same thread holds it (a
// panic in the debug build) can take it again.
#pragma once

#include "Io/File_Writer.hpp"
#include "Io/Writer.hpp"
#include "builtin/Slice.hpp"
#include "thread/RecursiveMutex.hpp"

namespace Progress {

// Takes the standard-error lock, writes out whatever the writer still holds
// (an error of that write is dropped, with the bytes it could not write),
// lends the writer `buffer` and returns the writer's generic part. Never fails.
Io::Writer* lockStderrWriter(MutableBytes buffer);

// Writes out what is buffered (an error of that write is dropped and the bytes
// not written are discarded), takes the buffer back (nothing buffered, buffer
// empty) and releases one level of the lock. Never fails.
void unlockStderrWriter();

// The records themselves, for code that must reach them without the take and
// release above (the debug build's reports) and for tests.
extern constinit thread::RecursiveMutex stderr_mutex;
extern constinit Io::File::Writer stderr_file_writer;

}  // namespace Progress
