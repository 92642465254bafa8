/*
 * Prepares standard streams, the file-size signal and the out-of-memory exit, then hands over to
 * the import run.
 */
#include "cli/exit_codes.h"
#include "import/run.h"
#include "platform/console.h"

int main(int argc, char** argv) {
    if (!platform::OpenClosedStandardStreams()) return cli::kImportExitStartUpFailed;
    platform::IgnoreFileSizeSignal();
    platform::ExitOnOutOfMemory("Error: Out of memory", cli::kExitOutOfMemory);
    return app::RunMoxBook(argc, argv);
}
