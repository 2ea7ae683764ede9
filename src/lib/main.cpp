// Plexiwander's entry: everything happens in the library's run().
#include "lib/run.h"

int main(int argc, char** argv) { pw::shell::run(argc, argv); }
