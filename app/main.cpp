/*
 * Passes the command line on unchanged; the result becomes the exit status.
 */
#include "app/run.h"

int main(int argc, char** argv) { return app::RunMoxBook(argc, argv); }
