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

namespace app {

// Runs moxbook-info on `arguments` (the program name not included). Reports
// go to `out`, errors and the usage text after a bad command line to `err`;
// `out` is flushed before anything goes to `err`. Returns the exit code, one
// of cli/exit_codes.h's kExitOk ... kExitOutput.
int RunBookInfo(const std::vector<std::string>& arguments, std::ostream& out, std::ostream& err);

}  // namespace app
