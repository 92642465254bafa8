/*
 * Sets up the process-wide handling first, then runs the program.
 */
#include "app/run.h"
#include "platform/console.h"

int main(int argc, char** argv) {
    platform::IgnoreFileSizeSignal();
    platform::ExitOnOutOfMemory("Error: Out of memory", 7);
    return app::RunMoxBook(argc, argv);
}
