// The library's timed waits under a clock fake preloaded into the process,
// as hosts use one to test their date handling: the fake replaces the C
// library's clock functions (the monotonic clock too) and starts the clock
// at 23:59:57 on the last day of 2025. The waits must still end on time, and
// a daily file logger must file each entry by the faked time it was written.
//
// The parent test runs this program again as a child with the fake
// preloaded, running only the FakedClockChild tests, which skip themselves
// in any other run. A wait that never ends shows as a child that does not
// end in time.
#include <fcntl.h>
#include <glob.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <string>
#include <thread>
#include <vector>

#include "platform/platform.h"
#include "qxcommon.h"
#include "qxcondition.h"
#include "qxlogger/logfiles.h"
#include "qxmutex.h"
#include "support/forkchild.h"
#include "support/tempdir.h"

namespace {

constexpr const char* kChildDir = "QXTEST_FAKED_CLOCK_DIR";
// 2026-01-01 00:00:00 UTC, three seconds after the fake clock starts.
constexpr std::time_t kMidnight = 1767225600;

// The preloadable clock fake of the machine, or empty when none is there.
std::string FindClockFake() {
  glob_t found{};
  std::string path;
  if (::glob("/usr/lib/*/faketime/libfaketime.so.1", 0, nullptr, &found) == 0 &&
      found.gl_pathc > 0) {
    path = found.gl_pathv[0];
  }
  ::globfree(&found);
  return path;
}

// Runs the FakedClockChild tests of this program in a child with the clock
// fake preloaded and `dir` handed down; answers its exit status, or -1 when
// it did not end within `limit` (it is then killed) or was killed.
int RunFakedChild(const std::string& fake, const std::string& dir, std::chrono::seconds limit) {
  std::vector<std::string> env;
  // The variables set below replace the process's own.
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry = *e;
    const std::string name = entry.substr(0, entry.find('='));
    if (name != "LD_PRELOAD" && name != "FAKETIME" && name != "TZ" && name != "ASAN_OPTIONS" &&
        name != kChildDir) {
      env.push_back(entry);
    }
  }
  env.push_back("LD_PRELOAD=" + fake);
  env.push_back("FAKETIME=@2025-12-31 23:59:57");
  env.push_back("TZ=UTC");
  env.push_back(std::string(kChildDir) + "=" + dir);
  // The sanitizers' runtimes want to be loaded first; the fake goes before
  // them here, which AddressSanitizer accepts when told so.
  const char* asan = std::getenv("ASAN_OPTIONS");
  env.push_back(std::string("ASAN_OPTIONS=verify_asan_link_order=0") +
                (asan != nullptr ? std::string(":") + asan : std::string()));
  std::vector<char*> envp;
  for (std::string& e : env) envp.push_back(&e[0]);
  envp.push_back(nullptr);
  std::string filter = "--gtest_filter=FakedClockChild.*";
  char self[] = "/proc/self/exe";
  char* argv[] = {self, &filter[0], nullptr};

  const pid_t pid = ::fork();
  if (pid == 0) {
    ::execve(self, argv, envp.data());
    ::_exit(127);
  }
  if (pid < 0) return -2;
  return qxtest::WaitForChild(pid, limit);
}

TEST(FakedClockTest, WaitsEndAndDailyFilesFollowTheFakedClock) {
  const std::string fake = FindClockFake();
  if (fake.empty()) {
    if (std::getenv("QXTEST_FAKETIME_REQUIRED") != nullptr) FAIL() << "libfaketime is missing";
    GTEST_SKIP() << "no libfaketime here (Debian: faketime)";
  }
  qxtest::TempDir dir;
  // The child's own waits are of a few seconds at most.
  EXPECT_EQ(RunFakedChild(fake, dir.path(), std::chrono::seconds(60)), 0);

  const std::string before = qxtest::ReadFile(dir.path() + "/roll_2025_12_31.log");
  const std::string after = qxtest::ReadFile(dir.path() + "/roll_2026_01_01.log");
  EXPECT_EQ(before.rfind("2025-12-31 23:59:5", 0), 0u) << before;
  EXPECT_NE(before.find(" before midnight\n"), std::string::npos) << before;
  EXPECT_EQ(before.find("after"), std::string::npos) << before;
  EXPECT_EQ(after.rfind("2026-01-01 00:00:0", 0), 0u) << after;
  EXPECT_NE(after.find(" after midnight\n"), std::string::npos) << after;
  EXPECT_EQ(after.find("before"), std::string::npos) << after;
}

// The child's side. Each test runs only under the fake, as the parent
// starts it.
const char* ChildDir() { return std::getenv(kChildDir); }

TEST(FakedClockChild, TimedWaitsEndOnTime) {
  if (ChildDir() == nullptr) GTEST_SKIP() << "runs only in FakedClockTest's child";
  const auto start = std::chrono::steady_clock::now();
  qxplat::Semaphore sem;
  ASSERT_TRUE(qxplat::SemInit(&sem, 0, 1));
  EXPECT_EQ(qxplat::SemTimedWait(&sem, 100), qxplat::WaitResult::kTimedOut);
  qxplat::SemDestroy(&sem);
  qxplat::Event event;
  ASSERT_TRUE(qxplat::EventInit(&event));
  EXPECT_EQ(qxplat::EventWait(&event, 100), qxplat::WaitResult::kTimedOut);
  qxplat::EventDestroy(&event);
  CQxMutex mutex;
  CQxCondition condition;
  mutex.Lock();
  EXPECT_FALSE(condition.TimedWait(mutex, 100));
  mutex.Unlock();
  qxplat::SleepMilliseconds(100);
  // Measured by the fake's clock, which runs at the real rate: the four
  // waits took their time, and not years.
  const auto spent = std::chrono::steady_clock::now() - start;
  EXPECT_GE(spent, std::chrono::milliseconds(400));
  EXPECT_LT(spent, std::chrono::seconds(30));
}

TEST(FakedClockChild, DailyLoggerFilesEachEntryByTheTimeItWasWritten) {
  if (ChildDir() == nullptr) GTEST_SKIP() << "runs only in FakedClockTest's child";
  ASSERT_LT(std::time(nullptr), kMidnight) << "the fake clock is not in place";
  SQxVersion v = kQxInterfaceVersion;
  ZEMA::IQxFileLogger* logger = QxCreateFileLogger(&v);
  ASSERT_NE(logger, nullptr);
  ASSERT_TRUE(logger->Open(ChildDir(), "roll", 1));
  ASSERT_TRUE(logger->WriteText("before midnight"));
  while (std::time(nullptr) < kMidnight) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_TRUE(logger->WriteText("after midnight"));
  logger->Release();
}

}  // namespace
