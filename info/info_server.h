#pragma once
// moxbook-info --serve: the explorer, a small web server on one book. It
// serves one page (built into the program) and a JSON interface whose
// answers are the documents of moxbook-info --json:
//
//   GET /api/moves?line=e4,e5   the moves after a line (MOVE... of moxbook-info)
//   GET /api/fen?fen=FEN        the moves of a position over every line (--fen)
//   GET /api/stats              the book's figures (BOOK alone)
//
// Only the book named at the start is ever read; no request names a file or
// changes anything. The book is held under the reader's lock only while a
// request is answered, so moxbook may import into it meanwhile; a request
// that meets a writer is answered 503.

#include <cstdint>
#include <ostream>
#include <string>

namespace app {

// The explorer's default port.
constexpr int kExplorerDefaultPort = 8080;

struct ExplorerOptions {
    std::string book;                 // the book's path, as given
    int port = kExplorerDefaultPort;  // 0: any free port
    std::string bind = "127.0.0.1";   // the address to listen on
    bool bindGiven = false;           // --bind was given: warn when it is not loopback
};

// Serves until SIGINT or SIGTERM. The first line on `out` is the address to
// open; one line per request goes to `err`. Returns moxbook-info's exit
// code: 0 after a signal, the open's code when the book can't be opened at
// the start, 1 when the address can't be listened on.
int RunExplorer(const ExplorerOptions& options, std::ostream& out, std::ostream& err);

}  // namespace app
