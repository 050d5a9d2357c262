/*
 * Checks who CQxRWLock lets in, and in what order, with real threads. The staged tests start
 * threads through the fixture's Take, wait until the lock's counters or Holds show that they have
 * got where the case needs them, then release them in turn to see who enters next. A test's
 * threads share the fixture's one lock and one list of entries, and the fixture's capture shows
 * whether the lock reported a failed assertion. The last test drops the staging and runs free
 * loops of readers and writers to look for overlap.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "qxmutex.h"
#include "support/assertcapture.h"
#include "support/poll.h"

namespace {

using qxtest::StaysFalse;
using qxtest::WaitUntil;

enum class Mode { kRead, kWrite, kLock };

// A thread that takes `lock` in one mode, notes its name in the shared order
// of entry, and holds the lock until the test releases it.
class Holder {
 public:
  // The thread starts inside the constructor, so Take can return before the lock is won, and a
  // test must wait on Holds or a lock counter. The lock, the list and its mutex must outlive the
  // holder.
  Holder(CQxRWLock& lock, Mode mode, std::string name, std::vector<std::string>* order,
         std::mutex* orderLock)
      : m_thread([this, &lock, mode, name, order, orderLock] {
          if (mode == Mode::kRead) {
            lock.ReadLock();
          } else if (mode == Mode::kWrite) {
            lock.WriteLock();
          } else {
            lock.Lock();
          }
          {
            // The name goes in while `lock` is held, so writers are listed in the order they
            // entered; readers inside together may be listed in either order.
            std::lock_guard<std::mutex> hold(*orderLock);
            order->push_back(name);
          }
          // Set after the name is stored, so a test that sees Holds return true also finds the
          // name in Order.
          m_holds = true;
          // A test that leaves early destroys its holders in reverse order, so one still waiting
          // for the lock can be joined before the holder in front of it is released. The time
          // limit lets that front holder give way by itself.
          WaitUntil([this] { return m_release.load(); }, std::chrono::seconds(60));
          lock.Unlock();
          m_done = true;
        }) {}
  // Release must come before the join, or the join would sit out the thread's whole wait.
  ~Holder() {
    Release();
    m_thread.join();
  }
  Holder(const Holder&) = delete;
  Holder& operator=(const Holder&) = delete;

  // Stays true after the lock is given back; it tells that the thread got in, not that it is still
  // inside.
  bool Holds() const { return m_holds; }
  void Release() { m_release = true; }
  bool AwaitDone() {
    return WaitUntil([this] { return m_done.load(); });
  }

 private:
  std::atomic<bool> m_holds{false};
  std::atomic<bool> m_release{false};
  std::atomic<bool> m_done{false};
  // Declared last so that the flags above are initialised before the thread that uses them starts.
  std::thread m_thread;
};

class RWLockTest : public ::testing::Test {
 protected:
  std::unique_ptr<Holder> Take(Mode mode, const std::string& name) {
    return std::make_unique<Holder>(m_lock, mode, name, &m_order, &m_orderLock);
  }
  std::vector<std::string> Order() {
    std::lock_guard<std::mutex> hold(m_orderLock);
    return m_order;
  }

  qxtest::AssertCapture m_capture;
  CQxRWLock m_lock;
  std::mutex m_orderLock;
  std::vector<std::string> m_order;  // guarded by m_orderLock
};

TEST_F(RWLockTest, TwoReadersHoldAtOnce) {
  auto first = Take(Mode::kRead, "r1");
  auto second = Take(Mode::kRead, "r2");
  ASSERT_TRUE(WaitUntil([&] { return first->Holds() && second->Holds(); }));
  EXPECT_EQ(m_lock.GetReaderCount(), 2u);
  first->Release();
  second->Release();
  ASSERT_TRUE(first->AwaitDone() && second->AwaitDone());
  EXPECT_EQ(m_lock.GetReaderCount(), 0u);
  EXPECT_TRUE(m_capture.Reports().empty());
}

// A reader holds the lock; a writer waits; a second reader now waits too.
// The first reader's Unlock lets the writer in, the writer's the reader.
// Lock is WriteLock under another name, so both run the same case.
TEST_F(RWLockTest, AWaitingWriterKeepsNewReadersOut) {
  for (const Mode writerMode : {Mode::kWrite, Mode::kLock}) {
    SCOPED_TRACE(writerMode == Mode::kWrite ? "WriteLock" : "Lock");
    auto reader = Take(Mode::kRead, "r1");
    ASSERT_TRUE(WaitUntil([&] { return reader->Holds(); }));
    auto writer = Take(writerMode, "w");
    // The writer must be queued before the late reader starts; otherwise that reader could rightly
    // join r1 and the order would prove nothing.
    ASSERT_TRUE(WaitUntil([&] { return m_lock.GetWaitingWriterCount() == 1; }));
    auto late = Take(Mode::kRead, "r2");
    EXPECT_TRUE(StaysFalse([&] { return late->Holds() || writer->Holds(); }));
    EXPECT_EQ(m_lock.GetReaderCount(), 1u);

    reader->Release();
    ASSERT_TRUE(WaitUntil([&] { return writer->Holds(); }));
    EXPECT_EQ(m_lock.GetWaitingWriterCount(), 0u);
    EXPECT_EQ(m_lock.GetReaderCount(), 0u);
    EXPECT_TRUE(StaysFalse([&] { return late->Holds(); }));

    writer->Release();
    ASSERT_TRUE(WaitUntil([&] { return late->Holds(); }));
    late->Release();
    ASSERT_TRUE(late->AwaitDone());
    EXPECT_EQ(m_lock.GetReaderCount(), 0u);
    // Resetting joins each thread, so nothing from this round still touches the lock when the next
    // mode starts.
    reader.reset();
    writer.reset();
    late.reset();
    EXPECT_EQ(Order(), (std::vector<std::string>{"r1", "w", "r2"}));
    std::lock_guard<std::mutex> hold(m_orderLock);
    // Without this the second round would compare six names with the three expected.
    m_order.clear();
  }
  EXPECT_TRUE(m_capture.Reports().empty());
}

// Both waiting writers are named "w" because the test leaves open which of them goes first. The
// waiting count steps from 2 to 1 to 0 as they enter, and the reader must stay out until it
// reaches 0 and the last writer has unlocked.
TEST_F(RWLockTest, AWriterHandsOverToWaitingWritersBeforeReaders) {
  auto owner = Take(Mode::kWrite, "w0");
  ASSERT_TRUE(WaitUntil([&] { return owner->Holds(); }));
  auto w1 = Take(Mode::kWrite, "w");
  auto w2 = Take(Mode::kWrite, "w");
  ASSERT_TRUE(WaitUntil([&] { return m_lock.GetWaitingWriterCount() == 2; }));
  auto reader = Take(Mode::kRead, "r");
  EXPECT_TRUE(StaysFalse([&] { return reader->Holds(); }));

  owner->Release();
  ASSERT_TRUE(WaitUntil([&] { return w1->Holds() || w2->Holds(); }));
  // Exactly one of the two is inside, and Holds does not fall back to false, so both selections
  // agree on who that is.
  Holder* next = w1->Holds() ? w2.get() : w1.get();
  Holder* now = w1->Holds() ? w1.get() : w2.get();
  EXPECT_EQ(m_lock.GetWaitingWriterCount(), 1u);
  EXPECT_TRUE(StaysFalse([&] { return next->Holds() || reader->Holds(); }));

  now->Release();
  ASSERT_TRUE(WaitUntil([&] { return next->Holds(); }));
  EXPECT_EQ(m_lock.GetWaitingWriterCount(), 0u);
  EXPECT_TRUE(StaysFalse([&] { return reader->Holds(); }));

  next->Release();
  ASSERT_TRUE(WaitUntil([&] { return reader->Holds(); }));
  EXPECT_EQ(Order(), (std::vector<std::string>{"w0", "w", "w", "r"}));
  EXPECT_TRUE(m_capture.Reports().empty());
}

// Waiting readers are not in the reader count, so it stays 0 while the writer holds. It can reach
// 3 only if that single Unlock lets all of them in.
TEST_F(RWLockTest, OneWriterUnlockAdmitsThreeWaitingReadersTogether) {
  auto writer = Take(Mode::kWrite, "w");
  ASSERT_TRUE(WaitUntil([&] { return writer->Holds(); }));
  std::vector<std::unique_ptr<Holder>> readers;
  for (int i = 0; i < 3; ++i) readers.push_back(Take(Mode::kRead, "r"));
  EXPECT_TRUE(StaysFalse([&] { return m_lock.GetReaderCount() > 0; }));

  writer->Release();
  // None of the three gives the lock back before all three hold it.
  EXPECT_TRUE(WaitUntil([&] { return m_lock.GetReaderCount() == 3; }));
  EXPECT_TRUE(m_capture.Reports().empty());
}

TEST_F(RWLockTest, UnlockWithNobodyHoldingIsReportedAndChangesNothing) {
  m_lock.Unlock();
  EXPECT_EQ(m_capture.Count("m_readerCount > 0", "qxmutex"), 1);
  ASSERT_EQ(m_lock.GetReaderCount(), 0u);

  // The lock still works both ways.
  m_lock.ReadLock();
  EXPECT_EQ(m_lock.GetReaderCount(), 1u);
  m_lock.Unlock();
  ASSERT_EQ(m_lock.GetReaderCount(), 0u);
  m_lock.WriteLock();
  auto reader = Take(Mode::kRead, "r");
  EXPECT_TRUE(StaysFalse([&] { return reader->Holds(); }));
  m_lock.Unlock();
  EXPECT_TRUE(WaitUntil([&] { return reader->Holds(); }));
  // Still just the report from the stray Unlock at the top; the valid calls since then added none.
  EXPECT_EQ(m_capture.Reports().size(), 1u);
}

// Readers and writers over a record whose fields must always agree: a writer
// rewrites every field one by one, so a reader let in beside a writer (or
// two writers at once) sees fields that disagree, and ThreadSanitizer sees
// the unguarded access.
TEST_F(RWLockTest, StressKeepsReadersAndWritersApart) {
  constexpr int kReaders = 6;
  constexpr int kWriters = 3;
  constexpr int kReadRounds = 10000;
  constexpr int kWriteRounds = 1500;
  struct Record {
    std::uint64_t fields[16] = {};
  } record;
  std::atomic<int> activeReaders{0};
  std::atomic<int> activeWriters{0};
  std::atomic<int> tornReads{0};
  std::atomic<int> overlaps{0};

  std::vector<std::thread> threads;
  for (int w = 0; w < kWriters; ++w) {
    threads.emplace_back([&] {
      for (int round = 0; round < kWriteRounds; ++round) {
        m_lock.WriteLock();
        // Each side raises its own mark before it looks at the other's, so when a reader and a
        // writer overlap at this point at least one of them sees it. A nonzero result from
        // fetch_add means a second writer.
        if (activeWriters.fetch_add(1) != 0 || activeReaders.load() != 0) ++overlaps;
        // A plain read, add and store: two writers inside together could read the same value and
        // lose a step, which the final total would show.
        const std::uint64_t next = record.fields[0] + 1;
        for (std::uint64_t& field : record.fields) field = next;
        // The mark is dropped before Unlock, or the next thread let in could count a writer that
        // has already finished.
        activeWriters.fetch_sub(1);
        m_lock.Unlock();
      }
    });
  }
  for (int r = 0; r < kReaders; ++r) {
    threads.emplace_back([&] {
      for (int round = 0; round < kReadRounds; ++round) {
        m_lock.ReadLock();
        activeReaders.fetch_add(1);
        if (activeWriters.load() != 0) ++overlaps;
        const std::uint64_t first = record.fields[0];
        for (const std::uint64_t field : record.fields) {
          if (field != first) {
            ++tornReads;
            break;
          }
        }
        activeReaders.fetch_sub(1);
        m_lock.Unlock();
      }
    });
  }
  for (std::thread& t : threads) t.join();

  EXPECT_EQ(tornReads, 0);
  EXPECT_EQ(overlaps, 0);
  // Each write round adds 1, so 3 writers of 1500 rounds must leave 4500.
  EXPECT_EQ(record.fields[0], static_cast<std::uint64_t>(kWriters * kWriteRounds));
  EXPECT_EQ(m_lock.GetReaderCount(), 0u);
  EXPECT_EQ(m_lock.GetWaitingWriterCount(), 0u);
  EXPECT_TRUE(m_capture.Reports().empty());
}

}  // namespace
