#include <iostream>
#include <string>
#include <vector>

#include "cli/exit_codes.h"
#include "info/book_info.h"
#include "platform/console.h"

int main(int argc, char** argv) {
    // Before any file is opened: none may become a standard stream.
    if (!platform::OpenClosedStandardStreams()) return cli::kExitNotOpened;
    platform::IgnoreFileSizeSignal();
    platform::ExitOnOutOfMemory("moxbook-info: Error: Out of memory", cli::kExitOutOfMemory);
    // Reports may be long (a whole tree): standard output is buffered, and
    // flushed before anything goes to standard error.
    std::ios::sync_with_stdio(false);
    const std::vector<std::string> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
    return app::RunBookInfo(arguments, std::cout, std::cerr);
}
