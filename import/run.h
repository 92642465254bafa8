#pragma once
// The whole command-line run: banner, book report, options and file imports.

namespace app {

// Runs the tool on the program's arguments (argv[0] is not used) and returns
// the exit code: 0 done (also after --help, -h, -? or --version as the only
// argument), 1 start-up failed, 2 no book file named, 3 the book file could
// not be opened.
int RunMoxBook(int argc, char** argv);

}  // namespace app
