// The host that bench/thread_instructions.sh runs under callgrind: its main
// thread writes ENTRIES entries of 100 bytes through one file logger into
// DIR, retrying each refused entry after a yield (lossless), then releases
// the logger, which returns once every entry is on disk. Every other thread
// of the process is the library's.
//
//   thread_instructions_host DIR ENTRIES
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "qxcommon.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s DIR ENTRIES\n", argv[0]);
    return 2;
  }
  const long long entries = std::atoll(argv[2]);
  if (entries <= 0) {
    std::fprintf(stderr, "%s: ENTRIES must be a positive number\n", argv[0]);
    return 2;
  }
  // The same 100-byte text as bench/compare's.
  static const char kLetters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  std::string text(100, ' ');
  for (std::size_t i = 0; i < text.size(); ++i) text[i] = kLetters[i % (sizeof kLetters - 1)];

  const SQxVersion version = kQxInterfaceVersion;
  ZEMA::IQxFileLogger* logger = QxCreateFileLogger(&version);
  if (logger == nullptr || !logger->Open(argv[1], "instructions", 0)) {
    std::fprintf(stderr, "%s: the file logger could not be opened in %s\n", argv[0], argv[1]);
    return 1;
  }
  long long refused = 0;
  for (long long i = 0; i < entries; ++i) {
    while (!logger->WriteText(text.c_str())) {
      ++refused;
      std::this_thread::yield();
    }
  }
  logger->Release();
  std::printf("entries %lld refused %lld\n", entries, refused);
  return 0;
}
