#pragma once
// moxbook-info: looks into a book without changing it. It shows the book's
// size and space figures, the moves the book has after a line of moves, the
// whole graph as an indented tree, or checks the book's structure.
//
// Every book is opened read-only under a shared lock, taken without waiting:
// a book that a writer (moxbook) holds is refused, and while moxbook-info
// reads a book, moxbook refuses to open it. Nothing is ever written.

#include <ostream>
#include <string>
#include <vector>

namespace book {
class OpeningBook;
}

namespace app {

// Exit codes of moxbook-info.
constexpr int kInfoExitOk = 0;         // done; for --check: the book is sound
constexpr int kInfoExitProblem = 1;    // problems found, or a move not legal or not in the book
constexpr int kInfoExitUsage = 2;      // bad command line
constexpr int kInfoExitNotOpened = 3;  // the book can't be opened or is no book
// Another program is writing the book, or cut it short while it was read
// (or its storage failed).
constexpr int kInfoExitLocked = 4;
// Its reports could not be written to standard output (a full disk, say).
constexpr int kInfoExitOutput = 5;

// Runs moxbook-info on `arguments` (the program name not included). Reports
// go to `out`, errors and the usage text after a bad command line to `err`;
// `out` is flushed before anything goes to `err`. Returns the exit code.
int RunBookInfo(const std::vector<std::string>& arguments, std::ostream& out, std::ostream& err);

// Opens `path` read-only for a tool that only reads it (moxbook-info,
// moxbook-polyglot export): kInfoExitOk, or the exit code with the message
// to show in `message`.
int OpenBookToRead(book::OpeningBook& book, const std::string& path, std::string& message);

}  // namespace app
