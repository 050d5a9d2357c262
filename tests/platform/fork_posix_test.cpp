// What the POSIX platform layer does for a forked child: handlers given to
// CallInProcessCopy run there (and not in the parent), and the library's
// local time conversions work there even when another thread was converting
// at the moment of the fork.
#include <gtest/gtest.h>

#include <atomic>
#include <ctime>
#include <thread>

#include "platform/platform.h"
#include "support/forkchild.h"

namespace {

std::atomic<int> g_handlerRuns{0};

void CountRun() { ++g_handlerRuns; }

TEST(ForkTest, ProcessCopyHandlersRunInTheChildOnly) {
  ASSERT_TRUE(qxplat::CallInProcessCopy(&CountRun));
  const int before = g_handlerRuns.load();
  EXPECT_EQ(qxtest::RunInChild([&] { return g_handlerRuns.load() == before + 1 ? 0 : 1; }), 0);
  EXPECT_EQ(g_handlerRuns.load(), before);
}

TEST(ForkTest, ChildConvertsLocalTimeWhileAnotherThreadWasConverting) {
  // Without care, a child forked while the C library's conversion lock was
  // held by another thread hangs at its first conversion.
  std::atomic<bool> stop{false};
  std::thread converter([&] {
    std::tm out;
    while (!stop.load()) (void)qxplat::LocalTime(1741529109, &out);
  });
  for (int i = 0; i < 200; ++i) {
    SCOPED_TRACE(i);
    const int code = qxtest::RunInChild(
        [] {
          std::tm out;
          if (!qxplat::LocalTime(1741529109, &out)) return 2;
          std::tm in = out;
          return qxplat::MakeTime(&in) == 1741529109 ? 0 : 3;
        },
        qxtest::ChildEnd::kUnderscoreExit, std::chrono::seconds(10));
    ASSERT_EQ(code, 0);
  }
  stop = true;
  converter.join();
}

}  // namespace
