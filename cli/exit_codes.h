#pragma once
// The exit codes of the three programs, in one table. A script may test for
// each of them; every program's --help lists its own, and the man pages and
// the README say the same.

namespace cli {

// moxbook-info and moxbook-polyglot.
constexpr int kExitOk = 0;         // done; for --check: the book is sound
constexpr int kExitProblem = 1;    // problems found, a move not legal or not in the book,
                                   // damage met, or (import) the book not written
constexpr int kExitUsage = 2;      // bad command line
constexpr int kExitNotOpened = 3;  // a file can't be opened, or is no book
// Another program is writing the book, or cut it short while it was read
// (or its storage failed).
constexpr int kExitLocked = 4;
// Its reports could not be written to standard output (a full disk, say).
constexpr int kExitOutput = 5;

// moxbook.
constexpr int kImportExitDone = 0;
constexpr int kImportExitStartUpFailed = 1;  // the standard streams could not be set up
constexpr int kImportExitNoBookFile = 2;
constexpr int kImportExitBookNotOpened = 3;
constexpr int kImportExitBookNotWritten = 4;
constexpr int kImportExitInputFailed = 6;  // a PGN file not opened or not read to its end

// All three: an allocation failed.
constexpr int kExitOutOfMemory = 7;

}  // namespace cli
