#pragma once
// moxbook-polyglot: carries books both ways between MoxBook's format and the
// polyglot .bin format that chess GUIs and engines read.
//
//   export BOOK OUT.bin   every line of BOOK as polyglot entries; BOOK is
//                         only read, under a shared lock (as moxbook-info)
//   import IN.bin BOOK    the lines of a polyglot book merged into BOOK,
//                         held exclusively (as moxbook)
//
// Exit codes: cli/exit_codes.h, the table moxbook-info gives too.

#include <ostream>
#include <string>
#include <vector>

namespace app {

// Runs moxbook-polyglot on `arguments` (the program name not included).
// Reports go to `out`; notes, errors and the usage after a bad command line
// to `err`, with `out` flushed first. With `progress`, a progress line is
// drawn on `err` (a terminal) while a long export or import runs. Returns
// the exit code.
int RunPolyglotTool(const std::vector<std::string>& arguments, std::ostream& out, std::ostream& err,
                    bool progress);

}  // namespace app
