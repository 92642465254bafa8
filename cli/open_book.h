#pragma once
// Opening a book for a program that only reads it (moxbook-info, the export
// of moxbook-polyglot), with the reason it could not be opened.

#include <string>

#include "cli/console.h"

namespace book {
class OpeningBook;
}

namespace cli {

// Opens `path` read-only, under a shared lock taken without waiting:
// kExitOk, or the exit code (kExitLocked, kExitNotOpened) with the message
// to show in `message`, the system's reason in it where there is one.
[[nodiscard]] int OpenBookToRead(book::OpeningBook& book, const std::string& path,
                                 std::string& message);

// The same, the message shown as an error line on `console`.
[[nodiscard]] int OpenForReading(book::OpeningBook& book, const std::string& path,
                                 Console& console);

}  // namespace cli
