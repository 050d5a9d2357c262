// qxlog: the command-line companion of the qxcommon loggers. It uses the
// library as any host does, through its public header and shared library.
#include "commands.h"

int main(int argc, char** argv) { return qxlog::Main(argc, argv); }
