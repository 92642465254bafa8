#pragma once
// What a signal handler (or the last steps of a process out of memory) may
// still do: calls that take no lock and allocate nothing.

#include <string>

namespace platform {

// Writes all of `text` to standard error with write(2) alone, again after an
// interruption, giving up at the first failure.
void WriteToStandardErrorNow(const std::string& text);

}  // namespace platform
