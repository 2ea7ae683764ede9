// Plexiwander's entry: everything happens in the library's run().
#include "shell/run.h"

int main(int argc, char** argv) { pw::shell::run(argc, argv); }
