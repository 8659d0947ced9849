// Entry point of doziveda.
#include "app/cli.h"

int main(int argc, char** argv) { return doziveda::runCli(argc, argv); }
