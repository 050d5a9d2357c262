// File loggers under load from many host threads, through the exported
// factory: exact accounting of every accepted entry on disk.
#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "qxcommon.h"
#include "qxlogger/filelogger.h"
#include "qxlogger/loadentries.h"
#include "qxlogger/logfiles.h"
#include "support/tempdir.h"

namespace {

using qxtest::ExpectEveryEntryOnceInOrder;
using qxtest::MakeEntry;
using qxtest::WriteUntilAccepted;

// Three load tests drive file loggers from eight host threads at once: all through one logger,
// each through its own, and each through a new logger every round. Hosts retry a refused write
// until it is accepted, so the number of entries due in each file is known beforehand. Each test
// joins its hosts first and reads the files only after the loggers are released. The fixed clock
// must live through both writing and reading, since it sets the stamps and the date in the file
// names.
constexpr int kHostThreads = 8;

int EntriesPerThread() { return qxtest::UnderSanitizer() ? 10000 : 100000; }

ZEMA::IQxFileLogger* Create() {
  SQxVersion v = kQxInterfaceVersion;
  return QxCreateFileLogger(&v);
}

TEST(FileLoggerLoadTest, EightThreadsThroughOneLoggerLoseAndTearNothing) {
  qxtest::FixedClock clock;
  qxtest::TempDir dir;
  const int perThread = EntriesPerThread();
  ZEMA::IQxFileLogger* logger = Create();
  ASSERT_NE(logger, nullptr);
  ASSERT_TRUE(logger->Open(dir.path().c_str(), "shared", 0));

  std::vector<std::thread> hosts;
  for (int t = 0; t < kHostThreads; ++t) {
    // Captures by value: `t` changes with the loop while earlier threads are still running.
    hosts.emplace_back([=] {
      for (int i = 0; i < perThread; ++i) WriteUntilAccepted(logger, MakeEntry(t, i));
    });
  }
  // Releasing the logger gives it up, so no host may still be writing through it.
  for (std::thread& h : hosts) h.join();
  logger->Release();

  // Entries of different hosts may interleave freely; only the order within each host is checked.
  // With 100,000 per thread the file must hold 800,000 entries.
  ExpectEveryEntryOnceInOrder(qxtest::ReadEntries(qxtest::LogPath(dir.path(), "shared")),
                              {0, 1, 2, 3, 4, 5, 6, 7}, perThread);
}

TEST(FileLoggerLoadTest, EightThreadsEachThroughItsOwnLoggerLoseAndTearNothing) {
  qxtest::FixedClock clock;
  qxtest::TempDir dir;
  const int perThread = EntriesPerThread();
  std::vector<ZEMA::IQxFileLogger*> loggers;
  for (int t = 0; t < kHostThreads; ++t) {
    loggers.push_back(Create());
    ASSERT_NE(loggers.back(), nullptr);
    ASSERT_TRUE(loggers.back()->Open(dir.path().c_str(), ("own" + std::to_string(t)).c_str(), 0));
  }

  std::vector<std::thread> hosts;
  for (int t = 0; t < kHostThreads; ++t) {
    // The copied vector holds pointers, so each host still writes through the logger opened above.
    hosts.emplace_back([=] {
      for (int i = 0; i < perThread; ++i) WriteUntilAccepted(loggers[t], MakeEntry(t, i));
    });
  }
  for (std::thread& h : hosts) h.join();
  for (ZEMA::IQxFileLogger* logger : loggers) logger->Release();

  for (int t = 0; t < kHostThreads; ++t) {
    SCOPED_TRACE(t);
    ExpectEveryEntryOnceInOrder(
        qxtest::ReadEntries(qxtest::LogPath(dir.path(), "own" + std::to_string(t))), {t},
        perThread);
  }
}

TEST(FileLoggerLoadTest, ManyThreadsCreateOpenWriteAndReleaseAtOnce) {
  // The count of live loggers falls to zero again and again, so the logger
  // thread is stopped and started while other threads create loggers.
  qxtest::FixedClock clock;
  qxtest::TempDir dir;
  // Must be read before the first logger is made, or the logger thread would count towards the
  // baseline.
  const int threadsBefore = qxtest::BaselineThreadCount();
  const int rounds = qxtest::UnderSanitizer() ? 20 : 100;
  constexpr int kEntries = 50;
  // Sized before the threads start: each host appends only to its own inner list, so no lock is
  // needed.
  std::vector<std::vector<std::uint32_t>> ids(kHostThreads);
  std::atomic<int> nullLoggers{0};

  std::vector<std::thread> hosts;
  for (int t = 0; t < kHostThreads; ++t) {
    hosts.emplace_back([&, t] {
      for (int r = 0; r < rounds; ++r) {
        ZEMA::IQxFileLogger* logger = Create();
        if (logger == nullptr) {
          ++nullLoggers;
          continue;
        }
        // The identifier is not reached through the interface, so this relies on the factory
        // making a `CQxFileLogger`.
        ids[t].push_back(static_cast<CQxFileLogger*>(logger)->LoggerId());
        const std::string name = "round" + std::to_string(t) + "_" + std::to_string(r);
        while (!logger->Open(dir.path().c_str(), name.c_str(), 0)) std::this_thread::yield();
        // Numbering restarts at 0 each round because every round has a file of its own.
        for (int i = 0; i < kEntries; ++i) WriteUntilAccepted(logger, MakeEntry(t, i));
        logger->Release();
      }
    });
  }
  for (std::thread& h : hosts) h.join();

  EXPECT_EQ(nullLoggers.load(), 0);
  std::set<std::uint32_t> unique;
  for (const auto& list : ids) unique.insert(list.begin(), list.end());
  // A reused identifier would shrink the set: 8 threads with 100 rounds must give 800.
  EXPECT_EQ(unique.size(), static_cast<std::size_t>(kHostThreads * rounds));
  EXPECT_TRUE(qxtest::ThreadCountBecomes(threadsBefore));
  for (int t = 0; t < kHostThreads; ++t) {
    for (int r = 0; r < rounds; ++r) {
      const std::string name = "round" + std::to_string(t) + "_" + std::to_string(r);
      SCOPED_TRACE(name);
      ExpectEveryEntryOnceInOrder(qxtest::ReadEntries(qxtest::LogPath(dir.path(), name)), {t},
                                  kEntries);
    }
  }
}

}  // namespace
