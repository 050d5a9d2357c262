// The file logger front end where the test needs POSIX: the process's open
// descriptors (read from /proc), and forked children.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "platform/platform.h"
#include "qxcommon.h"
#include "qxlogger/loadentries.h"
#include "qxlogger/logfiles.h"
#include "support/forkchild.h"
#include "support/poll.h"
#include "support/seam.h"
#include "support/tempdir.h"

namespace {

using qxtest::LogPath;
using qxtest::ReadEntries;
using Entries = std::vector<std::string>;

ZEMA::IQxFileLogger* Create() {
  SQxVersion v = kQxInterfaceVersion;
  return QxCreateFileLogger(&v);
}

// A clock for the writers that holds the logger thread at its next reading
// while the gate is closed, so a test knows exactly what the thread has taken
// out of the queue.
std::atomic<bool> g_gateClosed{false};
std::atomic<bool> g_heldAtGate{false};

std::int64_t GatedClock() {
  if (g_gateClosed.load()) {
    g_heldAtGate = true;
    while (g_gateClosed.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return qxtest::kFixedNow;
}

// The seam's clock while the test holds the logger thread.
using Gate = qxtest::SeamSwap<&qxplat::Seam::timeNow>;

// With GatedClock as the seam's clock (a Gate of the test's), closes the
// gate and opens `keeper` on `dir`: its open is taken out of the queue and
// holds the logger thread at the gate, so from then on the queue holds
// exactly what the test posts.
void HoldTheThread(ZEMA::IQxFileLogger* keeper, const std::string& dir) {
  g_gateClosed = true;
  g_heldAtGate = false;
  ASSERT_NE(keeper, nullptr);
  ASSERT_TRUE(keeper->Open(dir.c_str(), "keeper", 0));
  ASSERT_TRUE(qxtest::WaitFor([] { return g_heldAtGate.load(); }));
}

// Fills the held thread's queue, which holds `queued` bytes, up to 262,143
// bytes with binary records of `filler`, a logger never opened (the thread
// drops its records): no record fits any more, not even a close record.
void FillTheQueue(ZEMA::IQxFileLogger* filler, int queued) {
  ASSERT_NE(filler, nullptr);
  const std::vector<unsigned char> bytes(4088, 0x5a);
  int room = 262143 - queued;
  for (; room >= 4096 + 9; room -= 4096) ASSERT_TRUE(filler->WriteBinary(bytes.data(), 4088));
  ASSERT_TRUE(filler->WriteBinary(bytes.data(), static_cast<std::uint32_t>(room - 8)));
  ASSERT_FALSE(filler->WriteBinary(bytes.data(), 1));
}

TEST(FileLoggerReleaseTest, ReleaseIntoAFullQueueWaitsForRoomAndTheFileIsClosed) {
  qxtest::FixedClock clock;
  qxtest::TempDir dir;
  ZEMA::IQxFileLogger* keeper = Create();
  const Gate gate(&GatedClock);
  ASSERT_NO_FATAL_FAILURE(HoldTheThread(keeper, dir.path()));

  // 1,164 + 14 bytes of a logger that is then released, then the filler.
  ZEMA::IQxFileLogger* released = Create();
  ZEMA::IQxFileLogger* filler = Create();
  ASSERT_NE(released, nullptr);
  ASSERT_TRUE(released->Open(dir.path().c_str(), "released", 0));
  ASSERT_TRUE(released->WriteText("entry"));
  ASSERT_NO_FATAL_FAILURE(FillTheQueue(filler, 1164 + 14));

  std::atomic<bool> returned{false};
  std::thread releaser([&] {
    released->Release();
    returned = true;
  });
  // Give the release time to try (and, while the thread is held, to find no
  // room), then let the thread go on.
  qxtest::WaitFor([&] { return returned.load(); }, std::chrono::milliseconds(200));
  g_gateClosed = false;
  releaser.join();

  // The logger thread is still running (two loggers are alive): the close
  // record alone can close the file.
  const std::string path = LogPath(dir.path(), "released");
  EXPECT_TRUE(qxtest::WaitFor(
      [&] { return qxtest::OpenDescriptorsTo(path) == 0 && ReadEntries(path) == Entries{"entry"}; },
      std::chrono::seconds(10)))
      << qxtest::OpenDescriptorsTo(path) << " descriptors open on the released logger's file";
  filler->Release();
  keeper->Release();
}

TEST(FileLoggerOpenTest, OpenIntoAFullQueueWaitsForRoomAndTheLoggersEntriesAreWritten) {
  qxtest::FixedClock clock;
  qxtest::TempDir dir;
  ZEMA::IQxFileLogger* keeper = Create();
  ZEMA::IQxFileLogger* filler = Create();
  ZEMA::IQxFileLogger* late = Create();
  ASSERT_NE(late, nullptr);
  const Gate gate(&GatedClock);
  ASSERT_NO_FATAL_FAILURE(HoldTheThread(keeper, dir.path()));
  ASSERT_NO_FATAL_FAILURE(FillTheQueue(filler, 0));

  // The open finds no room; it answers once the thread has made some.
  std::atomic<int> answer{-1};
  std::thread opener([&] { answer = late->Open(dir.path().c_str(), "late", 0) ? 1 : 0; });
  qxtest::WaitFor([&] { return answer.load() != -1; }, std::chrono::milliseconds(200));
  g_gateClosed = false;
  opener.join();
  EXPECT_EQ(answer.load(), 1);

  // The open was carried out: the logger's entries reach its file.
  qxtest::Backoff backoff;
  while (!late->WriteText("after the open")) backoff.Pause();
  late->Release();
  filler->Release();
  keeper->Release();
  EXPECT_EQ(ReadEntries(LogPath(dir.path(), "late")), Entries{"after the open"});
}

using qxtest::ChildEnd;
using qxtest::RunInChild;

TEST(FileLoggerForkTest,
     LoggerMadeBeforeTheForkAnswersFalseInTheChildAndParentEntriesAreOnDiskOnce) {
  qxtest::FixedClock clock;
  // The thread's monotonic clock stands still, so no entry ever waits long
  // enough unwritten to be flushed before the release.
  const qxtest::SeamSwap<&qxplat::Seam::monotonicNow> stillClock(
      +[]() -> std::uint64_t { return 1000000000u; });
  const qxtest::IdleSleeps sleeps;
  for (const ChildEnd end : {ChildEnd::kExit, ChildEnd::kUnderscoreExit}) {
    SCOPED_TRACE(qxtest::ChildEndName(end));
    qxtest::TempDir dir;
    const std::string path = LogPath(dir.path(), "parent");
    ZEMA::IQxFileLogger* logger = Create();
    ASSERT_NE(logger, nullptr);
    ASSERT_TRUE(logger->Open(dir.path().c_str(), "parent", 0));
    Entries expected;
    const int beforeEntries = sleeps.Count();
    for (int i = 0; i < 100; ++i) {
      expected.push_back("before fork " + std::to_string(i));
      ASSERT_TRUE(logger->WriteText(expected.back().c_str()));
    }
    // The thread takes the entries into the writer's buffer and lies down;
    // the buffer is written out only once its oldest entry has waited a
    // while, which it never does by the still clock: at the fork the
    // parent's entries lie in memory the child gets a copy of.
    ASSERT_TRUE(qxtest::WaitFor(
        [&] { return std::filesystem::exists(path) && sleeps.Count() > beforeEntries; }));
    ASSERT_EQ(qxtest::ReadFile(path), "");

    const int code = RunInChild(
        [&] {
          if (logger->WriteText("from the child")) return 2;
          if (logger->WriteBinary("x", 1)) return 3;
          if (logger->Open(dir.path().c_str(), "child", 0)) return 4;
          // The parent's one logger, so the child's last: returns at once.
          logger->Release();
          return 0;
        },
        end);
    EXPECT_EQ(code, 0);

    for (int i = 0; i < 100; ++i) {
      expected.push_back("after fork " + std::to_string(i));
      ASSERT_TRUE(logger->WriteText(expected.back().c_str()));
    }
    logger->Release();
    EXPECT_EQ(ReadEntries(path), expected);
    EXPECT_EQ(qxtest::FilesBelow(dir.path()).size(), 1u);
  }
}

TEST(FileLoggerForkTest, ForksWhileHostsPostAndLoggersComeAndGoLeaveTheChildFreeToLog) {
  // While the test forks children again and again: two threads post without
  // pause through a logger that was never opened (the thread drops their
  // records, so they fill the queue without filling the disk) and are often
  // half-way through a post at the fork; two more post paced entries through
  // an open logger, checked on disk at the end; a fifth makes, opens and
  // releases loggers in a loop, so the factory's lock is often held and the
  // logger thread often converts the local time. Each child finds the
  // parent's loggers refusing everything, makes a logger of its own and
  // writes 1,000 entries through it; the parent loses nothing.
  if (qxtest::UnderSanitizer()) {
    // Their runtimes keep locks of their own that a child forked from a
    // process with threads may find held (seen: AddressSanitizer's allocator),
    // and ThreadSanitizer cannot start threads in such a child.
    GTEST_SKIP() << "a child with threads of its own cannot run under the sanitizers";
  }
  qxtest::FixedClock clock;
  qxtest::TempDir dir;
  constexpr int kForks = 40;
  constexpr int kPaced = 2;
  constexpr int kChildEntries = 1000;
  ZEMA::IQxFileLogger* shared = Create();
  ZEMA::IQxFileLogger* unopened = Create();
  ASSERT_NE(shared, nullptr);
  ASSERT_NE(unopened, nullptr);
  ASSERT_TRUE(shared->Open(dir.path().c_str(), "parent", 0));

  std::atomic<bool> stop{false};
  std::vector<int> written(kPaced, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < 2; ++t) {
    threads.emplace_back([&] {
      const std::string text(100, 'f');
      while (!stop.load()) (void)unopened->WriteText(text.c_str());
    });
  }
  for (int t = 0; t < kPaced; ++t) {
    threads.emplace_back([&, t] {
      int seq = 0;
      while (!stop.load()) {
        for (int i = 0; i < 20; ++i)
          qxtest::WriteUntilAccepted(shared, qxtest::MakeEntry(t, seq++));
        std::this_thread::sleep_for(std::chrono::microseconds(200));
      }
      written[static_cast<std::size_t>(t)] = seq;
    });
  }
  threads.emplace_back([&] {
    while (!stop.load()) {
      ZEMA::IQxFileLogger* churn = Create();
      if (churn == nullptr) continue;
      (void)churn->Open(dir.path().c_str(), "churn", 0);
      (void)churn->WriteText("churn");
      churn->Release();
    }
  });

  for (int i = 0; i < kForks; ++i) {
    SCOPED_TRACE("fork " + std::to_string(i));
    const std::string name = "child" + std::to_string(i);
    const ChildEnd end = i % 2 == 0 ? ChildEnd::kExit : ChildEnd::kUnderscoreExit;
    const int code = RunInChild(
        [&] {
          if (shared->WriteText("from the child") || unopened->WriteText("from the child")) {
            return 2;
          }
          ZEMA::IQxFileLogger* own = Create();
          if (own == nullptr) return 3;
          if (!own->Open(dir.path().c_str(), name.c_str(), 0)) return 4;
          for (int k = 0; k < kChildEntries; ++k) {
            qxtest::WriteUntilAccepted(own, "child entry " + std::to_string(k));
          }
          shared->Release();
          unopened->Release();
          own->Release();
          return 0;
        },
        end);
    EXPECT_EQ(code, 0);
    Entries expected;
    for (int k = 0; k < kChildEntries; ++k) expected.push_back("child entry " + std::to_string(k));
    EXPECT_EQ(ReadEntries(LogPath(dir.path(), name)), expected);
  }
  stop = true;
  for (std::thread& t : threads) t.join();
  unopened->Release();
  shared->Release();

  // Every entry the paced hosts wrote is there once, in each host's order.
  std::map<int, int> next;
  int bad = 0;
  for (const std::string& entry : ReadEntries(LogPath(dir.path(), "parent"))) {
    int thread = -1;
    int seq = -1;
    if (!qxtest::ParseEntry(entry, &thread, &seq) || thread < 0 || thread >= kPaced ||
        seq != next[thread]) {
      if (++bad <= 5) ADD_FAILURE() << "unexpected entry: " << entry;
      continue;
    }
    ++next[thread];
  }
  EXPECT_EQ(bad, 0);
  for (int t = 0; t < kPaced; ++t) EXPECT_EQ(next[t], written[static_cast<std::size_t>(t)]) << t;
}

}  // namespace
