#pragma once
// A file read and written through a shared mapping raises SIGBUS where its
// pages are gone: another program cut the file short under the mapping, or
// the storage under it failed. No check before an access can close that race
// with another program, so the signal itself is the guard: once armed, a
// SIGBUS writes a message prepared in advance to standard error and ends
// the process with an exit code, instead of killing it.
//
// Thread rules: the guard is the process's: a SIGBUS on any thread ends the
// process with the message armed last. Arm it from one thread at a time (the
// main thread, before the work starts); a signal that comes while it is armed
// again sees the old message or the new one whole, never half of one.

#include <string_view>

namespace platform {

// Arms the guard: from now on SIGBUS writes `message` (a line feed is added)
// with write(2) and ends the process with _exit(`exitCode`). Armed again, the
// new message replaces the old one.
void ExitOnBusError(std::string_view message, int exitCode);

}  // namespace platform
