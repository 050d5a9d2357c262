// Links the installed library, prints its version text and checks that it
// accepts this header's interface version, and that the installed C++ layer
// makes a logger. Exit code 0 when it does.
#include <cstdio>

#include "qxcommon.h"
#include "qxcommon.hpp"

int main() {
  std::printf("%s", GetVersionInfo());
  std::printf("module path: %s\n", QxGetModulePath());
  const SQxVersion mine = kQxInterfaceVersion;
  const SQxVersion theirs = QueryComponentVersion();
  if (!VerCheck(&mine, &theirs)) {
    std::fprintf(stderr, "the installed library refuses this header's version\n");
    return 1;
  }
  std::error_code error;
  if (!qxcommon::FileLogger::Create(error) || error) {
    std::fprintf(stderr, "the installed C++ layer made no file logger: %s\n", error.message().c_str());
    return 1;
  }
  return 0;
}
