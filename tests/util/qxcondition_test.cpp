#include "qxcondition.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "platform/platform.h"
#include "qxmutex.h"
#include "support/assertcapture.h"
#include "support/poll.h"
#include "support/seam.h"

namespace {

using qxplat::WaitResult;
using qxtest::StaysFalse;
using qxtest::WaitUntil;
using namespace std::chrono_literals;

// ---------------------------------------------------------------------------
// A scripted semaphore wait behind the platform seam. Each test thread has a
// role that decides what its semaphore waits do, so a test can hold a waiter
// at an exact point of its wait (after it took a wake-up, or before it
// looks) or make its limited wait time out without touching the semaphore.
// ---------------------------------------------------------------------------
enum class Role {
  kPlain,          // every wait goes to the real semaphore
  kTakeThenHold,   // the limited wait takes its unit, then holds at the gate
  kTimeOutAtGate,  // the limited wait holds at the gate, then times out
  kHoldThenTake,   // the limited wait holds at the gate, then takes its unit
  kNoteFirstWait,  // the first wait (the entry) is noted, then made
  kRecordWaits,    // the time limit of every wait is recorded
};

thread_local Role t_role = Role::kPlain;

class Gate {
 public:
  void Pass() {
    std::unique_lock<std::mutex> hold(m_lock);
    m_changed.wait(hold, [this] { return m_open; });
  }
  void Open() {
    std::lock_guard<std::mutex> hold(m_lock);
    m_open = true;
    m_changed.notify_all();
  }

 private:
  std::mutex m_lock;
  std::condition_variable m_changed;
  bool m_open = false;
};

struct Script {
  WaitResult (*real)(qxplat::Semaphore*, std::uint32_t) = nullptr;
  Gate holdGate;
  Gate timeoutGate;
  std::atomic<int> atGate{0};  // threads that reached a gate
  std::atomic<int> took{0};    // kTakeThenHold threads that took their unit
  std::atomic<bool> atEntry{false};
  std::mutex recordLock;
  std::vector<std::uint32_t> recorded;  // guarded by recordLock
};

Script* g_script = nullptr;

WaitResult ScriptedWait(qxplat::Semaphore* sem, std::uint32_t ms) {
  Script& s = *g_script;
  const bool limited = ms != qxplat::kWaitForever;
  switch (t_role) {
    case Role::kPlain:
      break;
    case Role::kTakeThenHold:
      if (limited) {
        const WaitResult res = s.real(sem, ms);
        ++s.took;
        ++s.atGate;
        s.holdGate.Pass();
        return res;
      }
      break;
    case Role::kTimeOutAtGate:
      if (limited) {
        ++s.atGate;
        s.timeoutGate.Pass();
        return WaitResult::kTimedOut;
      }
      break;
    case Role::kHoldThenTake:
      if (limited) {
        ++s.atGate;
        s.holdGate.Pass();
      }
      break;
    case Role::kNoteFirstWait:
      s.atEntry = true;
      t_role = Role::kPlain;
      break;
    case Role::kRecordWaits: {
      std::lock_guard<std::mutex> hold(s.recordLock);
      s.recorded.push_back(ms);
      break;
    }
  }
  return s.real(sem, ms);
}

// Installs the scripted wait for one test and puts the real one back.
class ScriptedSeam {
 public:
  ScriptedSeam() = default;
  // The gates open before the real wait is put back.
  ~ScriptedSeam() { OpenGates(); }
  ScriptedSeam(const ScriptedSeam&) = delete;
  ScriptedSeam& operator=(const ScriptedSeam&) = delete;

  Script& operator*() { return m_script; }
  Script* operator->() { return &m_script; }
  void OpenGates() {
    m_script.holdGate.Open();
    m_script.timeoutGate.Open();
  }

 private:
  using Wait = qxplat::WaitResult (*)(qxplat::Semaphore*, std::uint32_t);

  // Points the scripted wait at this script, with the wait it replaces.
  Wait Prepare() {
    m_script.real = qxplat::GetSeam().waitSemaphore.load();
    g_script = &m_script;
    return &ScriptedWait;
  }

  Script m_script;
  const qxtest::SeamSwap<&qxplat::Seam::waitSemaphore> m_wait{Prepare()};
};

// ---------------------------------------------------------------------------
// Threads that each wait once on a condition. A waiter counts itself in
// under the users' mutex and then waits, which gives the mutex up only once
// the condition has counted it; so a test that sees the count under the
// mutex knows the waiter is asleep (or past it) and may signal.
// ---------------------------------------------------------------------------
class Waiters {
 public:
  Waiters(CQxMutex& mutex, CQxCondition& cond) : m_mutex(mutex), m_cond(cond) {}
  Waiters(const Waiters&) = delete;
  Waiters& operator=(const Waiters&) = delete;

  // Wakes what is still waiting (only after a failed check), then joins.
  ~Waiters() {
    WaitUntil([this] {
      if (Returned() == static_cast<int>(m_threads.size())) return true;
      m_cond.Broadcast();
      return false;
    });
    for (std::thread& t : m_threads) t.join();
  }

  // Starts a waiter: Wait when `ms` is empty, else TimedWait(ms). Answers its
  // index.
  int Start(std::optional<std::uint32_t> ms, Role role = Role::kPlain) {
    const int index = static_cast<int>(m_threads.size());
    {
      CQxLockGuard hold(m_mutex);
      m_woken.push_back(std::make_unique<bool>(false));
    }
    m_threads.emplace_back([this, ms, role, index] {
      t_role = role;
      m_mutex.Lock();
      ++m_entered;
      bool woken = true;
      if (ms) {
        woken = m_cond.TimedWait(m_mutex, *ms);
      } else {
        m_cond.Wait(m_mutex);
      }
      *m_woken[static_cast<std::size_t>(index)] = woken;
      ++m_returned;
      m_mutex.Unlock();
    });
    return index;
  }

  // Bounded wait until `n` waiters are counted in by the condition.
  bool AwaitCountedIn(int n) {
    return WaitUntil([&] { return Read(m_entered) >= n; });
  }
  bool AwaitReturned(int n) {
    return WaitUntil([&] { return Read(m_returned) >= n; });
  }
  int Returned() { return Read(m_returned); }
  // What waiter `index` answered (true for Wait); only after it returned.
  bool Woken(int index) {
    CQxLockGuard hold(m_mutex);
    return *m_woken[static_cast<std::size_t>(index)];
  }

 private:
  int Read(const int& field) {
    CQxLockGuard hold(m_mutex);
    return field;
  }

  CQxMutex& m_mutex;
  CQxCondition& m_cond;
  int m_entered = 0;                           // guarded by m_mutex
  int m_returned = 0;                          // guarded by m_mutex
  std::vector<std::unique_ptr<bool>> m_woken;  // guarded by m_mutex
  std::vector<std::thread> m_threads;
};

// Checks the state a condition is left in: a waiter that nobody signals is
// not woken by a wake-up left over, and a waiter is woken by one Signal.
void ExpectIdleAndWorking(CQxMutex& mutex, CQxCondition& cond) {
  Waiters waiters(mutex, cond);
  const int lone = waiters.Start(50u);
  ASSERT_TRUE(waiters.AwaitReturned(1));
  EXPECT_FALSE(waiters.Woken(lone)) << "a wake-up was left over";

  const int signalled = waiters.Start(10000u);
  ASSERT_TRUE(waiters.AwaitCountedIn(2));
  cond.Signal();
  ASSERT_TRUE(waiters.AwaitReturned(2));
  EXPECT_TRUE(waiters.Woken(signalled)) << "a Signal did not wake the one waiter";
}

TEST(ConditionTest, WakeWithNobodyWaitingHasNoLaterEffect) {
  struct Row {
    const char* what;
    void (CQxCondition::*wake)();
  };
  for (const Row& row :
       {Row{"Signal", &CQxCondition::Signal}, Row{"Broadcast", &CQxCondition::Broadcast}}) {
    SCOPED_TRACE(row.what);
    CQxMutex mutex;
    CQxCondition cond;
    (cond.*row.wake)();
    (cond.*row.wake)();
    ExpectIdleAndWorking(mutex, cond);
  }
}

TEST(ConditionTest, OneSignalWakesOneOfTwoWaiters) {
  CQxMutex mutex;
  CQxCondition cond;
  Waiters waiters(mutex, cond);
  waiters.Start(std::nullopt);
  waiters.Start(std::nullopt);
  ASSERT_TRUE(waiters.AwaitCountedIn(2));

  cond.Signal();
  ASSERT_TRUE(waiters.AwaitReturned(1));
  EXPECT_TRUE(StaysFalse([&] { return waiters.Returned() > 1; })) << "one Signal woke both";

  cond.Signal();
  EXPECT_TRUE(waiters.AwaitReturned(2));
}

TEST(ConditionTest, BroadcastWakesAllThreeButNotAThreadThatBeginsDuringIt) {
  ScriptedSeam script;
  CQxMutex mutex;
  CQxCondition cond;
  Waiters waiters(mutex, cond);
  // Three waiters are counted in and then held before they take a wake-up.
  for (int i = 0; i < 3; ++i) waiters.Start(60000u, Role::kHoldThenTake);
  ASSERT_TRUE(WaitUntil([&] { return script->atGate == 3; }));

  cond.Broadcast();
  // A fourth thread begins to wait while the three have not yet left: it is
  // held at the entry (keeping the users' mutex) until the batch has ended.
  const int fourth = waiters.Start(std::nullopt, Role::kNoteFirstWait);
  ASSERT_TRUE(WaitUntil([&] { return script->atEntry.load(); }));
  script.OpenGates();

  ASSERT_TRUE(waiters.AwaitReturned(3));
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(waiters.Woken(i)) << "waiter " << i;
  ASSERT_TRUE(waiters.AwaitCountedIn(4));
  EXPECT_TRUE(StaysFalse([&] { return waiters.Returned() > 3; }))
      << "the Broadcast woke a thread that began to wait after it";

  cond.Signal();
  ASSERT_TRUE(waiters.AwaitReturned(4));
  EXPECT_TRUE(waiters.Woken(fourth));
}

TEST(ConditionTest, TimedWaitOfZeroWaitsWithoutLimit) {
  ScriptedSeam script;
  CQxMutex mutex;
  CQxCondition cond;
  Waiters waiters(mutex, cond);
  const int waiter = waiters.Start(0u, Role::kRecordWaits);
  ASSERT_TRUE(waiters.AwaitCountedIn(1));
  EXPECT_TRUE(StaysFalse([&] { return waiters.Returned() > 0; }));

  cond.Signal();
  ASSERT_TRUE(waiters.AwaitReturned(1));
  EXPECT_TRUE(waiters.Woken(waiter));
  std::lock_guard<std::mutex> hold(script->recordLock);
  EXPECT_FALSE(script->recorded.empty());
  for (const std::uint32_t ms : script->recorded) EXPECT_EQ(ms, qxplat::kWaitForever);
}

TEST(ConditionTest, TimedWaitTimesOutHoldingTheMutexAndLeavesNothingBehind) {
  CQxMutex mutex;
  CQxCondition cond;

  mutex.Lock();
  const auto start = std::chrono::steady_clock::now();
  const bool woken = cond.TimedWait(mutex, 50);
  const auto waited = std::chrono::steady_clock::now() - start;
  EXPECT_FALSE(woken);
  EXPECT_GE(waited, 50ms);

  // The mutex is held again: another thread's Lock waits until it is unlocked.
  std::atomic<bool> taken{false};
  std::thread other([&] {
    mutex.Lock();
    taken = true;
    mutex.Unlock();
  });
  EXPECT_TRUE(StaysFalse([&] { return taken.load(); }));
  mutex.Unlock();
  other.join();
  EXPECT_TRUE(taken);

  // The next Signal, with nobody waiting, wakes nobody later; a thread that
  // waits after it is woken by the Signal after that.
  cond.Signal();
  ExpectIdleAndWorking(mutex, cond);
}

// A waiter that times out while a batch runs, after another waiter took the
// batch's one wake-up (Signal) or while both were chosen (Broadcast). The
// unit it left behind is either the other sleeper's or taken back, and the
// condition is left idle and working.
TEST(ConditionTest, TimeOutDuringABatchKeepsTheCountsRight) {
  struct Row {
    const char* what;
    void (CQxCondition::*wake)();
  };
  for (const Row& row : {Row{"Signal chooses one of two", &CQxCondition::Signal},
                         Row{"Broadcast chooses both", &CQxCondition::Broadcast}}) {
    SCOPED_TRACE(row.what);
    ScriptedSeam script;
    CQxMutex mutex;
    CQxCondition cond;
    {
      Waiters waiters(mutex, cond);
      const int taker = waiters.Start(60000u, Role::kTakeThenHold);
      const int timer = waiters.Start(60000u, Role::kTimeOutAtGate);
      ASSERT_TRUE(waiters.AwaitCountedIn(2));
      ASSERT_TRUE(WaitUntil([&] { return script->atGate == 1; }));  // the timer

      (cond.*row.wake)();
      ASSERT_TRUE(WaitUntil([&] { return script->took == 1; }));
      script->timeoutGate.Open();
      ASSERT_TRUE(waiters.AwaitReturned(1));
      EXPECT_FALSE(waiters.Woken(timer));
      script->holdGate.Open();
      ASSERT_TRUE(waiters.AwaitReturned(2));
      EXPECT_TRUE(waiters.Woken(taker));
    }
    ExpectIdleAndWorking(mutex, cond);
  }
}

// ---------------------------------------------------------------------------
// Construction that fails.
// ---------------------------------------------------------------------------
struct Creation {
  bool (*realSem)(qxplat::Semaphore*, std::uint32_t, std::uint32_t) = nullptr;
  bool (*realMutex)(qxplat::PlainMutex*) = nullptr;
  int failAt = 0;  // the 1-based creation to fail; 0 fails none
  int calls = 0;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> semaphores;  // initial, maximum
  int mutexes = 0;
};
Creation g_creation;

bool ScriptedSemInit(qxplat::Semaphore* sem, std::uint32_t initial, std::uint32_t maximum) {
  g_creation.semaphores.emplace_back(initial, maximum);
  if (++g_creation.calls == g_creation.failAt) return false;
  return g_creation.realSem(sem, initial, maximum);
}

bool ScriptedMutexInit(qxplat::PlainMutex* mutex) {
  ++g_creation.mutexes;
  if (++g_creation.calls == g_creation.failAt) return false;
  return g_creation.realMutex(mutex);
}

TEST(ConditionTest, ConstructionMakesTwoSemaphoresAndAMutexOrFailsCleanly) {
  using Made = std::vector<std::pair<std::uint32_t, std::uint32_t>>;  // initial, maximum
  const Made entryOfOne = {{1u, 1u}};
  const Made entryAndWake = {{1u, 1u}, {0u, 0x7FFFFFFFu}};
  struct Row {
    const char* what;
    int failAt;
    Made semaphoresTried;
    int mutexesTried;
    int failureReports;
  };
  const Row rows[] = {
      {"all three made", 0, entryAndWake, 1, 0},
      {"entry semaphore fails", 1, entryOfOne, 0, 1},
      {"wake semaphore fails", 2, entryAndWake, 0, 1},
      {"counter mutex fails", 3, entryAndWake, 1, 1},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    g_creation = Creation{};
    g_creation.realSem = qxplat::GetSeam().initSemaphore.load();
    g_creation.realMutex = qxplat::GetSeam().initPlainMutex.load();
    g_creation.failAt = row.failAt;
    std::optional<qxtest::SeamSwap<&qxplat::Seam::initSemaphore>> semaphores(std::in_place,
                                                                             &ScriptedSemInit);
    std::optional<qxtest::SeamSwap<&qxplat::Seam::initPlainMutex>> mutexes(std::in_place,
                                                                           &ScriptedMutexInit);
    qxtest::AssertCapture capture;
    {
      CQxCondition cond;
      EXPECT_EQ(capture.Count("0", "qxcondition"), row.failureReports);
    }
    mutexes.reset();
    semaphores.reset();
    // Only the failure itself is reported: closing what was made succeeded,
    // and destroying the condition closes nothing it does not hold.
    EXPECT_EQ(capture.Reports().size(), static_cast<std::size_t>(row.failureReports));
    EXPECT_EQ(g_creation.semaphores, row.semaphoresTried);
    EXPECT_EQ(g_creation.mutexes, row.mutexesTried);
  }
}

// ---------------------------------------------------------------------------
// A bounded queue on two conditions, with many producers and consumers.
// ---------------------------------------------------------------------------
class BoundedQueue {
 public:
  BoundedQueue(std::size_t capacity, std::uint32_t waitMs) : m_items(capacity), m_waitMs(waitMs) {}

  void Put(int item) {
    CQxLockGuard hold(m_mutex);
    while (m_count == m_items.size()) Sleep(m_notFull);
    m_items[(m_head + m_count) % m_items.size()] = item;
    ++m_count;
    m_notEmpty.Signal();
  }
  // False once the queue is closed and empty.
  bool Take(int* item) {
    CQxLockGuard hold(m_mutex);
    while (m_count == 0 && !m_closed) Sleep(m_notEmpty);
    if (m_count == 0) return false;
    *item = m_items[m_head];
    m_head = (m_head + 1) % m_items.size();
    --m_count;
    m_notFull.Signal();
    return true;
  }
  void Close() {
    CQxLockGuard hold(m_mutex);
    m_closed = true;
    m_notEmpty.Broadcast();
  }

 private:
  void Sleep(CQxCondition& cond) {
    if (m_waitMs == 0) {
      cond.Wait(m_mutex);
    } else {
      cond.TimedWait(m_mutex, m_waitMs);
    }
  }

  CQxMutex m_mutex;
  CQxCondition m_notEmpty;
  CQxCondition m_notFull;
  std::vector<int> m_items;  // the fields below are guarded by m_mutex
  std::size_t m_head = 0;
  std::size_t m_count = 0;
  bool m_closed = false;
  const std::uint32_t m_waitMs;
};

TEST(ConditionTest, ProducersAndConsumersDeliverEveryItemExactlyOnce) {
  struct Row {
    const char* what;
    int producers;
    int consumers;
    std::size_t capacity;
    std::uint32_t waitMs;  // 0: Wait; else TimedWait with this limit
    int itemsPerProducer;
  };
  const Row rows[] = {
      {"4 x 4 through 8 slots, Wait", 4, 4, 8, 0, 4000},
      {"8 x 8 through 1 slot, Wait", 8, 8, 1, 0, 1000},
      {"6 x 6 through 2 slots, TimedWait of 1 ms", 6, 6, 2, 1, 1500},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    qxtest::AssertCapture capture;
    BoundedQueue queue(row.capacity, row.waitMs);
    const int total = row.producers * row.itemsPerProducer;
    std::vector<std::vector<int>> received(static_cast<std::size_t>(row.consumers));

    std::atomic<int> finished{0};
    std::vector<std::thread> producers;
    std::vector<std::thread> consumers;
    for (int c = 0; c < row.consumers; ++c) {
      consumers.emplace_back([&, c] {
        int item = 0;
        while (queue.Take(&item)) received[static_cast<std::size_t>(c)].push_back(item);
        ++finished;
      });
    }
    for (int p = 0; p < row.producers; ++p) {
      producers.emplace_back([&, p] {
        for (int i = 0; i < row.itemsPerProducer; ++i) queue.Put(p * row.itemsPerProducer + i);
        ++finished;
      });
    }
    // A hang is a failure, not a stuck test run.
    std::atomic<bool> closed{false};
    std::thread watchdog([&] {
      if (!WaitUntil([&] { return closed.load() && finished == row.producers + row.consumers; },
                     std::chrono::seconds(120))) {
        std::fprintf(stderr, "producer/consumer run '%s' hangs: %d of %d threads finished\n",
                     row.what, finished.load(), row.producers + row.consumers);
        std::abort();
      }
    });
    for (std::thread& t : producers) t.join();
    queue.Close();
    closed = true;
    for (std::thread& t : consumers) t.join();
    watchdog.join();

    std::vector<int> seen(static_cast<std::size_t>(total), 0);
    for (const std::vector<int>& items : received) {
      for (const int item : items) {
        ASSERT_GE(item, 0);
        ASSERT_LT(item, total);
        ++seen[static_cast<std::size_t>(item)];
      }
    }
    int lost = 0;
    int doubled = 0;
    for (const int n : seen) {
      if (n == 0) ++lost;
      if (n > 1) ++doubled;
    }
    EXPECT_EQ(lost, 0);
    EXPECT_EQ(doubled, 0);
    EXPECT_TRUE(capture.Reports().empty());
  }
}

}  // namespace
