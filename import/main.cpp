#include "import/run.h"
#include "platform/console.h"

int main(int argc, char** argv) {
    // Exit code 1: the start-up failed.
    if (!platform::OpenClosedStandardStreams()) return 1;
    platform::IgnoreFileSizeSignal();
    platform::ExitOnOutOfMemory("Error: Out of memory", 7);
    return app::RunMoxBook(argc, argv);
}
