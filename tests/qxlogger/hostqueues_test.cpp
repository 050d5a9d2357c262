// Each host thread's own queue, through the exported factory and the table of
// queues: the order of the file across threads, threads that come and go,
// the memory budget and the depths of a thread's calls.
#include "qxlogger/hostqueues.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "platform/platform.h"
#include "qxcommon.h"
#include "qxlogger/callguard.h"
#include "qxlogger/loadentries.h"
#include "qxlogger/logfiles.h"
#include "support/poll.h"
#include "support/seam.h"
#include "support/tempdir.h"

namespace {

using qxtest::MakeEntry;
using qxtest::ReadEntries;
using qxtest::WriteUntilAccepted;

ZEMA::IQxFileLogger* Create() {
  SQxVersion v = kQxInterfaceVersion;
  return QxCreateFileLogger(&v);
}

// Two threads hand a token back and forth through an atomic, each writing
// its entry before it hands the token on: every entry happens before the
// next, so the file alternates exactly, although each thread writes into a
// queue of its own.
TEST(HostQueueOrderTest, TwoThreadsHandingATokenBackAndForthAlternateExactly) {
  qxtest::FixedClock clock;
  qxtest::TempDir dir;
  const int turns = qxtest::UnderSanitizer() ? 2000 : 20000;
  ZEMA::IQxFileLogger* logger = Create();
  ASSERT_NE(logger, nullptr);
  ASSERT_TRUE(logger->Open(dir.path().c_str(), "token", 0));

  std::atomic<int> token{0};
  const auto player = [&](int side) {
    for (int k = 0; k < turns; ++k) {
      const int mine = 2 * k + side;
      qxtest::Backoff backoff;
      while (token.load(std::memory_order_acquire) != mine) backoff.Pause();
      WriteUntilAccepted(logger, MakeEntry(side, k));
      token.store(mine + 1, std::memory_order_release);
    }
  };
  std::thread a(player, 0);
  std::thread b(player, 1);
  a.join();
  b.join();
  logger->Release();

  const std::vector<std::string> entries = ReadEntries(qxtest::LogPath(dir.path(), "token"));
  ASSERT_EQ(entries.size(), static_cast<std::size_t>(2 * turns));
  int out = 0;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (entries[i] != MakeEntry(static_cast<int>(i % 2), static_cast<int>(i / 2)) && ++out <= 5) {
      ADD_FAILURE() << "entry " << i << " is \"" << entries[i] << "\"";
    }
  }
  EXPECT_EQ(out, 0) << "entries out of their turn";
}

// The seam's wall clock while it lives: the fixed time, but while the hold
// is on, a reading waits for it to come off. Only the logger thread reads the
// clock (its writers stamp entries and name files by it), so the hold stops
// that thread where it reads it next.
class HoldingClock {
 public:
  HoldingClock() : m_swap(&Read) {}
  void Hold() { s_hold.store(true); }
  void Let() { s_hold.store(false); }
  bool Holding() const { return s_holding.load(); }

 private:
  static std::int64_t Read() {
    while (s_hold.load()) {
      s_holding.store(true);
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    s_holding.store(false);
    return qxtest::kFixedNow;
  }
  static inline std::atomic<bool> s_hold{false};
  static inline std::atomic<bool> s_holding{false};
  qxtest::SeamSwap<&qxplat::Seam::timeNow> m_swap;
};

// A logger opened on one thread, written by two others and released by a
// fourth once it has joined them: its open comes before every entry and its
// close after every entry, so none is dropped. The logger thread is held
// until all of them are queued, and the releaser's queue lies before the
// writers' in the table and the opener's behind them, so neither the table's
// order nor the moment the thread takes a queue can stand in for the order of
// the calls. Another logger keeps the logger thread running, so the release
// is not the last.
TEST(HostQueueOrderTest, OpenEntriesAndCloseFromDifferentThreadsKeepTheirOrder) {
  qxtest::FixedClock clock;
  HoldingClock holding;
  qxtest::TempDir dir;
  const int perThread = 2000;  // all of them fit a thread's ring at once
  ZEMA::IQxFileLogger* keeper = Create();
  ZEMA::IQxFileLogger* logger = Create();
  ASSERT_NE(keeper, nullptr);
  ASSERT_NE(logger, nullptr);
  // The keeper's file is opened by the time the hold takes the thread.
  holding.Hold();
  ASSERT_TRUE(keeper->Open(dir.path().c_str(), "keeper", 0));
  ASSERT_TRUE(qxtest::WaitFor([&] { return holding.Holding(); }));

  std::atomic<int> ready{0};
  std::atomic<int> stage{0};
  const auto waitFor = [&stage](int wanted) {
    qxtest::Backoff backoff;
    while (stage.load(std::memory_order_acquire) < wanted) backoff.Pause();
  };
  std::thread releaser([&] {
    WriteUntilAccepted(keeper, "the releaser's queue");
    ++ready;
    waitFor(2);
    logger->Release();
  });
  std::vector<std::thread> writers;
  for (int t = 0; t < 2; ++t) {
    writers.emplace_back([&, t] {
      qxtest::Backoff backoff;
      while (ready.load() < 1 + t) backoff.Pause();
      WriteUntilAccepted(keeper, "a writer's queue");
      ++ready;
      waitFor(1);
      for (int i = 0; i < perThread; ++i) WriteUntilAccepted(logger, MakeEntry(t, i));
    });
  }
  qxtest::Backoff backoff;
  while (ready.load() < 3) backoff.Pause();
  bool opened = false;
  std::thread opener([&] { opened = logger->Open(dir.path().c_str(), "handed", 0); });
  opener.join();
  stage.store(1, std::memory_order_release);
  for (std::thread& w : writers) w.join();
  stage.store(2, std::memory_order_release);
  releaser.join();
  ASSERT_TRUE(opened);
  holding.Let();

  const std::string path = qxtest::LogPath(dir.path(), "handed");
  EXPECT_TRUE(qxtest::WaitFor([&] { return qxtest::OpenDescriptorsTo(path) == 0; }))
      << "the close was not carried out";
  keeper->Release();
  qxtest::ExpectEveryEntryOnceInOrder(ReadEntries(path), {0, 1}, perThread);
}

// Thousands of threads that each write a few entries and end, a wave at a
// time: every entry is there once and in its thread's order, the slots of
// the threads that ended are used again at once (the table never holds more
// than a wave of threads, whether the logger thread has drained them or
// not), and the last release gives every queue's memory back.
TEST(HostQueueLifeTest, ShortLivedThreadsLoseNothingAndTheirSlotsAreUsedAgain) {
  qxtest::FixedClock clock;
  qxtest::TempDir dir;
  constexpr int kWave = 16;
  constexpr int kEntries = 3;
  const int waves = qxtest::UnderSanitizer() ? 160 : 200;
  ZEMA::IQxFileLogger* logger = Create();
  ASSERT_NE(logger, nullptr);
  ASSERT_TRUE(logger->Open(dir.path().c_str(), "brief", 0));

  std::uint32_t mostSlots = 0;
  for (int w = 0; w < waves; ++w) {
    std::vector<std::thread> wave;
    for (int t = 0; t < kWave; ++t) {
      const int id = w * kWave + t;
      wave.emplace_back([=] {
        for (int i = 0; i < kEntries; ++i) WriteUntilAccepted(logger, MakeEntry(id, i));
      });
    }
    // The next wave takes the slots of this one over once its threads have
    // ended, whatever they left in their queues.
    for (std::thread& t : wave) t.join();
    if (HostQueues().SlotsInUse() > mostSlots) mostSlots = HostQueues().SlotsInUse();
  }
  EXPECT_LE(mostSlots, static_cast<std::uint32_t>(kWave + 1));
  EXPECT_LE(HostQueues().MappedBytes(), CHostQueues::kBudgetBytes);
  logger->Release();
  EXPECT_EQ(HostQueues().MappedBytes(), 0u);
  EXPECT_EQ(HostQueues().SlotsHeld(), 0u);
  EXPECT_EQ(HostQueues().SlotsInUse(), 0u);

  std::vector<int> ids;
  for (int id = 0; id < waves * kWave; ++id) ids.push_back(id);
  qxtest::ExpectEveryEntryOnceInOrder(ReadEntries(qxtest::LogPath(dir.path(), "brief")), ids,
                                      kEntries);
}

// Threads that hold queues at once share the budget: as many get the whole
// ring as it allows, the others a small one of their own, and each ring's
// room is its own.
TEST(HostQueueLifeTest, ThreadsBeyondTheBudgetGetSmallRings) {
  const std::size_t page = qxplat::MemoryPageSize();
  const std::size_t whole = CHostQueue::MappingSize(CHostQueues::kQueueBytes, page);
  const std::size_t small = CHostQueue::MappingSize(CHostQueues::kSmallQueueBytes, page);
  const int wholeRings = static_cast<int>(CHostQueues::kBudgetBytes / whole);
  const int threads = wholeRings + 4;

  std::vector<std::int32_t> capacities(static_cast<std::size_t>(threads), -1);
  std::atomic<int> holding{0};
  std::atomic<bool> leave{false};
  std::vector<std::thread> holders;
  for (int t = 0; t < threads; ++t) {
    holders.emplace_back([&, t] {
      CHostRing* ring = HostQueues().RingForCall(0);
      capacities[static_cast<std::size_t>(t)] = ring == nullptr ? 0 : ring->Capacity();
      ++holding;
      qxtest::Backoff backoff;
      while (!leave.load()) backoff.Pause();
    });
  }
  const bool allHold = qxtest::WaitFor([&] { return holding.load() == threads; });
  const std::size_t mapped = HostQueues().MappedBytes();
  leave = true;
  for (std::thread& h : holders) h.join();
  HostQueues().Retire();  // nothing posts: the test's own slots go
  ASSERT_TRUE(allHold);

  int wholeSeen = 0;
  int smallSeen = 0;
  for (const std::int32_t capacity : capacities) {
    if (capacity == CHostQueues::kQueueBytes) ++wholeSeen;
    if (capacity == CHostQueues::kSmallQueueBytes) ++smallSeen;
  }
  EXPECT_EQ(wholeSeen, wholeRings);
  EXPECT_EQ(smallSeen, threads - wholeRings);
  EXPECT_EQ(mapped, static_cast<std::size_t>(wholeRings) * whole +
                        static_cast<std::size_t>(threads - wholeRings) * small);
}

// A thread whose queue's memory cannot be had: its calls answer false and
// queue nothing, others go on, and once memory is there again the same
// thread's next call makes its queue and is written.
TEST(HostQueueLifeTest, AThreadWithoutMemoryForItsQueueIsRefusedUntilThereIsSome) {
  qxtest::FixedClock clock;
  qxtest::TempDir dir;
  ZEMA::IQxFileLogger* logger = Create();
  ASSERT_NE(logger, nullptr);
  ASSERT_TRUE(logger->Open(dir.path().c_str(), "memory", 0));
  bool refused = true;
  bool later = false;
  int mapsTried = 0;
  std::thread([&] {
    {
      const qxtest::SeamFault<&qxplat::Seam::mapMemory> none(nullptr);
      refused = !logger->WriteText("without memory") && !logger->WriteText("still without");
      mapsTried = none.Calls();
    }
    later = logger->WriteText("with memory");
  }).join();
  WriteUntilAccepted(logger, "another thread's");
  logger->Release();
  EXPECT_TRUE(refused);
  EXPECT_EQ(mapsTried, 2) << "each refused call should have tried to map its queue";
  EXPECT_TRUE(later);
  EXPECT_EQ(ReadEntries(qxtest::LogPath(dir.path(), "memory")),
            (std::vector<std::string>{"with memory", "another thread's"}));
  EXPECT_EQ(HostQueues().MappedBytes(), 0u);
}

// Runs `inside` in a logger call of its own, in a frame below the caller's,
// as a signal handler's call lies below the call it interrupted.
template <class Inside>
[[gnu::noinline]] void InCall(Inside inside) {
  const CQxCallGuard guard;
  inside(guard);
}

// The rings of a thread's calls by depth: a call that interrupted none takes
// the thread's ring (and makes it), a handler's call the second one, which it
// never makes; a call nested deeper has none.
TEST(HostQueueLifeTest, EachDepthOfAThreadsCallsHasItsRing) {
  std::thread([] {
    EXPECT_EQ(HostQueues().RingForCall(1), nullptr) << "a nested call made the queue";
    InCall([](const CQxCallGuard& outer) {
      EXPECT_EQ(outer.Depth(), 0);
      CHostRing* main = HostQueues().RingForCall(outer.Depth());
      ASSERT_NE(main, nullptr);
      InCall([&](const CQxCallGuard& nested) {
        EXPECT_EQ(nested.Depth(), 1);
        CHostRing* second = HostQueues().RingForCall(nested.Depth());
        ASSERT_NE(second, nullptr);
        EXPECT_NE(main, second);
        EXPECT_EQ(second->Capacity(), CHostQueue::kNestedBytes);
        EXPECT_EQ(HostQueues().RingForCall(0), main) << "the thread's ring changed";
        InCall([](const CQxCallGuard& deeper) {
          EXPECT_EQ(deeper.Depth(), 2);
          EXPECT_EQ(HostQueues().RingForCall(deeper.Depth()), nullptr);
        });
      });
    });
    InCall([](const CQxCallGuard& after) { EXPECT_EQ(after.Depth(), 0); });
  }).join();
  HostQueues().Retire();
}

}  // namespace
