// A host of the installed packages: consumer DIR writes one entry through
// the C++ layer into DIR/nested/logs, made with its parents, and prints the
// library's version text. Exit code 0 when the library accepted this
// header's version and queued the open and the entry.
#include <cstdio>
#include <string>
#include <system_error>

#include "qxcommon.hpp"

#ifndef QXTEST_BUILT_WITH
#define QXTEST_BUILT_WITH "pkg-config"
#endif

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: consumer DIR\n");
    return 2;
  }
  std::printf("%s", GetVersionInfo());
  const std::string dir = std::string(argv[1]) + "/nested/logs";
  qxcommon::FileLogger log;
  if (const std::error_code error =
          log.Open(dir, "consumer", qxcommon::Rollover::kNone, qxcommon::Parents::kMake)) {
    std::fprintf(stderr, "consumer: %s\n", error.message().c_str());
    return 1;
  }
  return log.Info("built with %s", QXTEST_BUILT_WITH) ? 0 : 1;
}
