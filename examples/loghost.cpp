// An example host of qxcommon: prints the library's version text and the
// directory of this executable.
#include <cstdio>

#include "qxcommon.h"

int main() {
  std::printf("%s", GetVersionInfo());
  std::printf("module path: %s\n", QxGetModulePath());
  return 0;
}
