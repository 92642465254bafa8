/*
 * Readies standard streams and failure handling, then hands the command line to
 * app::RunPolyglotTool and exits with its result.
 */
#include <iostream>
#include <string>
#include <vector>

#include "cli/exit_codes.h"
#include "platform/console.h"
#include "polyglot_tool/polyglot_tool.h"

int main(int argc, char** argv) {
    // Before any file is opened: none may become a standard stream.
    if (!platform::OpenClosedStandardStreams()) return cli::kExitNotOpened;
    platform::IgnoreFileSizeSignal();
    platform::ExitOnOutOfMemory("moxbook-polyglot: Error: Out of memory", cli::kExitOutOfMemory);
    std::ios::sync_with_stdio(false);
    // With argc 0 there is no program name to skip, so the range stays empty.
    const std::vector<std::string> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
    return app::RunPolyglotTool(arguments, std::cout, std::cerr,
                                platform::StandardErrorIsTerminal());
}
