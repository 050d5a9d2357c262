#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <thread>

#include "qxmutex.h"
#include "support/poll.h"

namespace {

// A second thread that locks the mutex when told to and reports when it got
// it, so the test can step through the two threads in lockstep.
class Contender {
 public:
  explicit Contender(CQxMutex& mutex)
      : m_thread([this, &mutex] {
          while (!m_go.load()) std::this_thread::yield();
          m_trying.store(true);
          mutex.Lock();
          m_owns.store(true);
          while (!m_release.load()) std::this_thread::yield();
          mutex.Unlock();
          m_owns.store(false);
        }) {}
  ~Contender() {
    m_go.store(true);
    m_release.store(true);
    m_thread.join();
  }

  // Asks the thread to lock and waits until it is about to.
  void TryLock() {
    m_go.store(true);
    ASSERT_TRUE(qxtest::WaitUntil([&] { return m_trying.load(); }));
  }
  bool Owns() const { return m_owns.load(); }
  void Release() { m_release.store(true); }

 private:
  std::atomic<bool> m_go{false};
  std::atomic<bool> m_trying{false};
  std::atomic<bool> m_owns{false};
  std::atomic<bool> m_release{false};
  std::thread m_thread;
};

TEST(MutexTest, OwnerLocksAgainAndHoldsUntilTheLastUnlock) {
  CQxMutex mutex;
  mutex.Lock();
  mutex.Lock();  // re-entrant: answers at once for the owner
  Contender other(mutex);
  other.TryLock();
  mutex.Unlock();
  EXPECT_TRUE(qxtest::StaysFalse([&] { return other.Owns(); }))
      << "another thread got the mutex while its owner still held one level";
  mutex.Unlock();
  EXPECT_TRUE(qxtest::WaitUntil([&] { return other.Owns(); }))
      << "the last Unlock did not free the mutex";
  other.Release();
}

TEST(MutexTest, GuardLeftByAnExceptionReleases) {
  CQxMutex mutex;
  bool caught = false;
  try {
    CQxLockGuard hold(mutex);
    throw std::runtime_error("leave the scope");
  } catch (const std::runtime_error&) {
    caught = true;
  }
  ASSERT_TRUE(caught);
  Contender other(mutex);
  other.TryLock();
  EXPECT_TRUE(qxtest::WaitUntil([&] { return other.Owns(); }))
      << "the guard kept the mutex after its scope was left by an exception";
  other.Release();
}

TEST(MutexTest, GuardHoldsForItsScope) {
  CQxMutex mutex;
  Contender other(mutex);
  {
    CQxLockGuard hold(mutex);
    other.TryLock();
    EXPECT_TRUE(qxtest::StaysFalse([&] { return other.Owns(); }));
  }
  EXPECT_TRUE(qxtest::WaitUntil([&] { return other.Owns(); }));
  other.Release();
}

TEST(MutexTest, TwoThreadsCountToTwoMillion) {
  CQxMutex mutex;
  long counter = 0;  // guarded by mutex
  auto add = [&] {
    for (int i = 0; i < 1000000; ++i) {
      CQxLockGuard hold(mutex);
      ++counter;
    }
  };
  std::thread a(add);
  std::thread b(add);
  a.join();
  b.join();
  EXPECT_EQ(counter, 2000000);
}

}  // namespace
