// File loggers released under load, through the exported factory: the
// process's open descriptors (read from /proc) show whether every released
// logger's file was closed.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "qxcommon.h"
#include "qxlogger/loadentries.h"
#include "qxlogger/logfiles.h"
#include "support/tempdir.h"

namespace {

constexpr int kHostThreads = 8;

ZEMA::IQxFileLogger* Create() {
  SQxVersion v = kQxInterfaceVersion;
  return QxCreateFileLogger(&v);
}

// How many of this process's descriptors are open on files below `dir`.
int OpenDescriptorsBelow(const std::string& dir) {
  std::error_code ec;
  const std::string prefix = std::filesystem::weakly_canonical(dir, ec).string() + "/";
  int n = 0;
  for (auto it = std::filesystem::directory_iterator("/proc/self/fd", ec);
       !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
    std::error_code linkError;
    const std::string link = std::filesystem::read_symlink(it->path(), linkError).string();
    if (!linkError && link.compare(0, prefix.size(), prefix) == 0) ++n;
  }
  return n;
}

TEST(FileLoggerLoadTest, ReleaseUnderLoadClosesTheFileAndKeepsEachThreadsOrder) {
  // Eight threads make, open, write and release loggers on one file of
  // their own, round after round. Another logger stays open all along, so
  // the logger thread never stops: every released logger's file must be
  // closed by its own close record, before the next logger of the same file
  // writes.
  qxtest::FixedClock clock;
  qxtest::TempDir dir;
  const int rounds = qxtest::UnderSanitizer() ? 100 : 500;
  constexpr int kEntries = 20;
  ZEMA::IQxFileLogger* keeper = Create();
  ASSERT_NE(keeper, nullptr);
  ASSERT_TRUE(keeper->Open(dir.path().c_str(), "keeper", 0));
  ASSERT_TRUE(keeper->WriteText("kept open"));
  std::vector<std::thread> hosts;
  for (int t = 0; t < kHostThreads; ++t) {
    hosts.emplace_back([&, t] {
      const std::string name = "cycle" + std::to_string(t);
      int seq = 0;
      for (int r = 0; r < rounds; ++r) {
        ZEMA::IQxFileLogger* logger = Create();
        if (logger == nullptr) {
          ADD_FAILURE() << "no logger";
          return;
        }
        while (!logger->Open(dir.path().c_str(), name.c_str(), 0)) std::this_thread::yield();
        for (int i = 0; i < kEntries; ++i) {
          qxtest::WriteUntilAccepted(logger, qxtest::MakeEntry(t, seq++));
        }
        logger->Release();
      }
    });
  }
  for (std::thread& h : hosts) h.join();

  // Only the keeper's file stays open once the thread has caught up.
  EXPECT_TRUE(qxtest::WaitFor([&] { return OpenDescriptorsBelow(dir.path()) == 1; }))
      << OpenDescriptorsBelow(dir.path()) << " log files open";
  keeper->Release();
  EXPECT_EQ(OpenDescriptorsBelow(dir.path()), 0);

  for (int t = 0; t < kHostThreads; ++t) {
    SCOPED_TRACE(t);
    qxtest::ExpectEveryEntryOnceInOrder(
        qxtest::ReadEntries(qxtest::LogPath(dir.path(), "cycle" + std::to_string(t))), {t},
        rounds * kEntries);
  }
}

}  // namespace
