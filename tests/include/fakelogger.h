// Loggers of the test's own behind the public interfaces, which the C++
// layer's owners adopt like any logger: they record every call, refuse as
// many writes as the test asks, and count their releases instead of
// destroying themselves. For one thread at a time.
#ifndef QXTEST_INCLUDE_FAKELOGGER_H
#define QXTEST_INCLUDE_FAKELOGGER_H

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "qxcommon.h"

namespace qxtest {

// One call of a write operation, as it reached the logger.
struct FakeWrite {
  bool binary;
  std::string bytes;    // the text up to its terminator, or the binary bytes
  std::uint32_t length;  // the length a binary write was called with
};

// What the two fakes share.
struct FakeRecord {
  // Writes still to be refused; below zero, every write is refused.
  int refusals = 0;
  int writeCalls = 0;
  int releases = 0;
  std::vector<FakeWrite> accepted;

  bool Take(FakeWrite write) {
    ++writeCalls;
    if (refusals != 0) {
      if (refusals > 0) --refusals;
      return false;
    }
    accepted.push_back(std::move(write));
    return true;
  }
  static FakeWrite Binary(const void* data, std::uint32_t length) {
    // A length past a few pages is recorded, never read.
    const std::uint32_t copied = length > 65536 ? 0 : length;
    return {true, std::string(static_cast<const char*>(data), copied), length};
  }
};

class FakeFileLogger final : public ZEMA::IQxFileLogger, public FakeRecord {
 public:
#if QXCOMMON_MSVC_SLOT0
  void* QxDeletingDestructor(unsigned int) override { return this; }
#endif
  bool WriteText(const char* text) override { return Take({false, text, 0}); }
  bool WriteBinary(const void* data, std::uint32_t length) override {
    return Take(Binary(data, length));
  }
  bool Open(const char* dir, const char* name, std::int32_t mode) override {
    ++openCalls;
    openedDir = dir;
    openedName = name;
    openedMode = mode;
    return openAnswer;
  }
  void Release() override { ++releases; }

  bool openAnswer = true;
  int openCalls = 0;
  std::string openedDir;
  std::string openedName;
  std::int32_t openedMode = -1;
};

class FakeUdpLogger final : public ZEMA::IQxUdpLogger, public FakeRecord {
 public:
#if QXCOMMON_MSVC_SLOT0
  void* QxDeletingDestructor(unsigned int) override { return this; }
#endif
  bool WriteText(const char* text) override { return Take({false, text, 0}); }
  bool WriteBinary(const void* data, std::uint32_t length) override {
    return Take(Binary(data, length));
  }
  bool Open(const char*, std::uint16_t, std::uint32_t, const char*) override { return true; }
  void Release() override { ++releases; }
};

}  // namespace qxtest

#endif  // QXTEST_INCLUDE_FAKELOGGER_H
