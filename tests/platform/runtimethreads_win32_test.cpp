// The thread services the DLL gives GCC's C++ runtime in place of a POSIX
// thread library: mutex words made at their first use, re-entrant for their
// holder; a condition wait that lets go of a lock held however deeply; once
// words; and keys whose destructors run as a thread ends and when the keys
// are given back, which returns their fiber-local storage indexes.
#include <gtest/gtest.h>
#include <windows.h>

#include <atomic>
#include <cerrno>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/win32/runtimethreads.h"

namespace {

using qxplat::RuntimeCondWord;
using qxplat::RuntimeKey;
using qxplat::RuntimeLockWord;
using qxplat::RuntimeOnceWord;

// One row of the table below: a raw lock word as a static initialiser leaves it, before there is a
// lock behind it, and the label that a failure prints.
struct Unmade {
  const char* what;
  RuntimeLockWord word;
};

TEST(RuntimeLockTest, EveryStaticInitialiserBecomesALockAtItsFirstUse) {
  const Unmade cases[] = {
      {"plain initialiser", -1},
      {"error-checking initialiser", -2},
      {"recursive initialiser", -3},
      {"zeroed word", 0},
  };
  for (const Unmade& c : cases) {
    SCOPED_TRACE(c.what);
    // The calls rewrite the word in place, so each row works on a copy and `c.word` stays as the
    // starting value to compare with.
    RuntimeLockWord word = c.word;
    EXPECT_EQ(qxplat::RuntimeUnlock(&word), EPERM) << "nobody holds a lock not yet made";
    // Destroying a word that was never locked succeeds, and the lock right after it shows that the
    // word can still be used.
    EXPECT_EQ(qxplat::RuntimeLockDestroy(&word), 0);
    ASSERT_EQ(qxplat::RuntimeLock(&word), 0);
    EXPECT_NE(word, c.word) << "the word holds its record";
    EXPECT_EQ(qxplat::RuntimeUnlock(&word), 0);
    EXPECT_EQ(qxplat::RuntimeUnlock(&word), EPERM) << "given back once already";
    EXPECT_EQ(qxplat::RuntimeLockDestroy(&word), 0);
    // The word goes back to -1 whichever value it began with, so the rows that start at -2, -3 and
    // 0 do not get their own value back.
    EXPECT_EQ(word, -1) << "a destroyed word is unmade again";
    ASSERT_EQ(qxplat::RuntimeLock(&word), 0) << "and made anew at its next use";
    EXPECT_EQ(qxplat::RuntimeLockDestroy(&word), EBUSY) << "a held lock is not destroyed";
    EXPECT_EQ(qxplat::RuntimeUnlock(&word), 0);
    EXPECT_EQ(qxplat::RuntimeLockDestroy(&word), 0);
  }
}

TEST(RuntimeLockTest, TheHolderTakesItAgainAndOnlyTheHolderGivesItBack) {
  RuntimeLockWord word = -3;
  ASSERT_EQ(qxplat::RuntimeLock(&word), 0);
  ASSERT_EQ(qxplat::RuntimeLock(&word), 0);
  int other = -1;
  // The refused unlock must also leave the holder's count alone. Had it taken one of the two holds
  // away, the second unlock below would answer EPERM instead of 0. The join comes before `other`
  // is read.
  std::thread([&] { other = qxplat::RuntimeUnlock(&word); }).join();
  EXPECT_EQ(other, EPERM);
  EXPECT_EQ(qxplat::RuntimeUnlock(&word), 0);
  EXPECT_EQ(qxplat::RuntimeUnlock(&word), 0);
  EXPECT_EQ(qxplat::RuntimeUnlock(&word), EPERM) << "taken twice, given back twice";
  EXPECT_EQ(qxplat::RuntimeLockDestroy(&word), 0);
}

TEST(RuntimeLockTest, ThreadsThatShareAWordAreExcludedFromEachOther) {
  // The word is left unmade on purpose: the threads may race to its first use and must all end up
  // with one and the same lock.
  RuntimeLockWord word = -1;
  constexpr int kThreads = 4;
  constexpr int kRounds = 20000;
  long count = 0;  // guarded by `word` alone
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < kRounds; ++i) {
        qxplat::RuntimeLock(&word);
        qxplat::RuntimeLock(&word);
        // The read and the write are separate steps, so two threads inside at once could both read
        // the same value and lose a count. With no loss the total is 4 * 20000 = 80000.
        const long seen = count;
        count = seen + 1;
        qxplat::RuntimeUnlock(&word);
        qxplat::RuntimeUnlock(&word);
      }
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(count, long{kThreads} * kRounds);
  EXPECT_EQ(qxplat::RuntimeLockDestroy(&word), 0);
}

TEST(RuntimeLockTest, MoreLocksThanTheImageHoldsComeFromTheHeapAndWork) {
  std::vector<RuntimeLockWord> words(200, -1);
  // Every lock is made before the first is used, so all 200 exist at the same time and none can
  // reuse the record of one already destroyed.
  for (RuntimeLockWord& word : words) ASSERT_EQ(qxplat::RuntimeLockInit(&word), 0);
  for (RuntimeLockWord& word : words) {
    EXPECT_EQ(qxplat::RuntimeLock(&word), 0);
    EXPECT_EQ(qxplat::RuntimeUnlock(&word), 0);
  }
  // Each pair is compared once, 200 * 199 / 2 = 19900 pairs. This has to come before the destroy
  // loop, which would set the words back to the same -1.
  for (std::size_t i = 0; i < words.size(); ++i) {
    for (std::size_t j = i + 1; j < words.size(); ++j) {
      ASSERT_NE(words[i], words[j]) << "locks " << i << " and " << j << " share a record";
    }
  }
  for (RuntimeLockWord& word : words) EXPECT_EQ(qxplat::RuntimeLockDestroy(&word), 0);
}

TEST(RuntimeCondTest, AWaiterWakesOnBroadcastHoldingTheLockAsDeeplyAsBefore) {
  RuntimeLockWord lock = -3;
  RuntimeCondWord cond = -1;
  bool ready = false;  // guarded by `lock`
  HANDLE holding = ::CreateEventA(nullptr, TRUE, FALSE, nullptr);
  ASSERT_NE(holding, nullptr);
  // Keeps the result of the last wait. It stays -1 if the loop never waited, which the check for 0
  // at the end would catch.
  int waited = -1;
  int unlocks[3] = {-1, -1, -1};
  std::thread waiter([&] {
    qxplat::RuntimeLock(&lock);
    qxplat::RuntimeLock(&lock);
    ::SetEvent(holding);
    while (!ready) waited = qxplat::RuntimeCondWait(&cond, &lock);
    // One unlock more than the two holds taken: 0, 0, EPERM shows that the wait restored a depth
    // of exactly two.
    for (int& u : unlocks) u = qxplat::RuntimeUnlock(&lock);
  });
  // The waiter holds the lock from before it sets the event until its wait
  // lets go of it: once this thread has the lock, the waiter is waiting.
  ::WaitForSingleObject(holding, INFINITE);
  // This returns only if the wait let go of both holds. With one left over, the test would hang
  // here.
  qxplat::RuntimeLock(&lock);
  // Changed under the lock and before the broadcast, so the waiter finds it true when its wait
  // returns and leaves its loop. It cannot return before the unlock below.
  ready = true;
  EXPECT_EQ(qxplat::RuntimeCondBroadcast(&cond), 0);
  qxplat::RuntimeUnlock(&lock);
  waiter.join();
  ::CloseHandle(holding);
  EXPECT_EQ(waited, 0);
  EXPECT_EQ(unlocks[0], 0);
  EXPECT_EQ(unlocks[1], 0) << "the wait gave back both of the waiter's holds";
  EXPECT_EQ(unlocks[2], EPERM);
  EXPECT_EQ(qxplat::RuntimeLockDestroy(&lock), 0);
}

TEST(RuntimeCondTest, ABroadcastToNobodyMakesNothingAndOnlyTheHolderWaits) {
  RuntimeCondWord cond = -1;
  EXPECT_EQ(qxplat::RuntimeCondBroadcast(&cond), 0);
  EXPECT_EQ(cond, -1);
  RuntimeLockWord lock = -1;
  EXPECT_EQ(qxplat::RuntimeCondWait(&cond, &lock), EPERM) << "a lock not yet made";
  ASSERT_EQ(qxplat::RuntimeLock(&lock), 0);
  int other = -1;
  // The refusal must come at once: nobody broadcasts any more, so a wait that was let in would
  // keep this join from returning.
  std::thread([&] { other = qxplat::RuntimeCondWait(&cond, &lock); }).join();
  EXPECT_EQ(other, EPERM) << "a thread that does not hold the lock";
  EXPECT_EQ(qxplat::RuntimeUnlock(&lock), 0);
  EXPECT_EQ(qxplat::RuntimeLockDestroy(&lock), 0);
}

RuntimeOnceWord g_once = 0;
RuntimeOnceWord g_innerOnce = 0;
std::atomic<int> g_onceRuns{0};
std::atomic<int> g_innerRuns{0};

void InnerOnce() { g_innerRuns.fetch_add(1); }

// The nested call is made while `g_once` is still in progress, so one word's run must not block
// another's. The count goes up last, so a caller that reads 1 knows the nested run is over too.
void OuterOnce() {
  qxplat::RuntimeOnce(&g_innerOnce, &InnerOnce);
  g_onceRuns.fetch_add(1);
}

TEST(RuntimeOnceTest, RunsOnceAndEveryCallerReturnsAfterItRan) {
  constexpr int kThreads = 8;
  std::atomic<int> arrived{0};
  std::atomic<int> sawItRun{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      arrived.fetch_add(1);
      while (arrived.load() < kThreads) std::this_thread::yield();
      EXPECT_EQ(qxplat::RuntimeOnce(&g_once, &OuterOnce), 0);
      // Read straight after the call returns: a caller let through while another thread was still
      // inside `OuterOnce` could read 0 and would be missing from the total of 8.
      if (g_onceRuns.load() == 1) sawItRun.fetch_add(1);
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(g_onceRuns.load(), 1);
  EXPECT_EQ(g_innerRuns.load(), 1) << "a once function may run another word's once";
  EXPECT_EQ(sawItRun.load(), kThreads);
  EXPECT_EQ(qxplat::RuntimeOnce(&g_once, nullptr), EINVAL);
}

// How many fiber-local storage indexes are free: all are taken, counted and
// given back.
int FreeFlsIndexes() {
  std::vector<DWORD> taken;
  // Ends only when the process has no index left. Until the loop below frees them, no other code
  // in the process can get one, so call this while no other thread needs an index.
  for (;;) {
    const DWORD index = ::FlsAlloc(nullptr);
    if (index == FLS_OUT_OF_INDEXES) break;
    taken.push_back(index);
  }
  for (DWORD index : taken) ::FlsFree(index);
  return static_cast<int>(taken.size());
}

std::mutex g_destroyedLock;
std::vector<void*> g_destroyed;

// Runs on the thread that is ending, or on the one that releases the keys, hence the lock around
// the list.
void RecordDestroyed(void* value) {
  std::lock_guard<std::mutex> hold(g_destroyedLock);
  g_destroyed.push_back(value);
}

std::vector<void*> Destroyed() {
  std::lock_guard<std::mutex> hold(g_destroyedLock);
  return g_destroyed;
}

TEST(RuntimeKeyTest, DestructorsRunAsThreadsEndAndWhenTheKeysAreGivenBack) {
  const int freeBefore = FreeFlsIndexes();
  g_destroyed.clear();
  RuntimeKey key = 0;
  ASSERT_EQ(qxplat::RuntimeKeyCreate(&key, &RecordDestroyed), 0);
  RuntimeKey plain = 0;
  ASSERT_EQ(qxplat::RuntimeKeyCreate(&plain, nullptr), 0);
  EXPECT_NE(key, plain);
  // A key without a destructor takes up an index as well, so two keys lower the count by 2.
  EXPECT_EQ(FreeFlsIndexes(), freeBefore - 2);

  int mine = 0;
  int theirs = 0;
  int plainValue = 0;
  EXPECT_EQ(qxplat::RuntimeKeyGet(key), nullptr);
  ASSERT_EQ(qxplat::RuntimeKeySet(key, &mine), 0);
  ASSERT_EQ(qxplat::RuntimeKeySet(plain, &plainValue), 0);
  ::SetLastError(1234);
  EXPECT_EQ(qxplat::RuntimeKeyGet(key), &mine);
  EXPECT_EQ(::GetLastError(), 1234u) << "a read keeps the thread's last error";
  EXPECT_EQ(qxplat::RuntimeKeySet(key, &mine), 0);
  EXPECT_EQ(::GetLastError(), 1234u) << "so does a write";

  // Starts as a non-null pointer, so the null found later must have come from the new thread's own
  // read.
  void* seenThere = &mine;
  std::thread([&] {
    seenThere = qxplat::RuntimeKeyGet(key);
    qxplat::RuntimeKeySet(key, &theirs);
  }).join();
  EXPECT_EQ(seenThere, nullptr) << "each thread has its own value";
  EXPECT_EQ(Destroyed(), std::vector<void*>{&theirs}) << "the ended thread's value, once";
  std::thread([&] { qxplat::RuntimeKeySet(key, nullptr); }).join();
  EXPECT_EQ(Destroyed().size(), 1u) << "no destructor for a null value";

  qxplat::RuntimeKeysRelease();
  // `theirs` was recorded when its thread ended and `mine` only now, which fixes the order.
  // `plainValue` is absent because its key has no destructor.
  EXPECT_EQ(Destroyed(), (std::vector<void*>{&theirs, &mine}))
      << "the release ran the destructor for the value this live thread still had";
  EXPECT_EQ(FreeFlsIndexes(), freeBefore) << "every index is given back";
  EXPECT_EQ(qxplat::RuntimeKeyGet(key), nullptr);
  EXPECT_EQ(qxplat::RuntimeKeySet(key, &mine), EINVAL);
}

TEST(RuntimeKeyTest, TheKeysAreTakenUpAndFreeAgainAfterTheRelease) {
  std::vector<RuntimeKey> keys(qxplat::kRuntimeKeys);
  // Takes every key there is, so this test needs all of them free at its start; that is why the
  // tests here end with their keys released.
  for (RuntimeKey& key : keys) ASSERT_EQ(qxplat::RuntimeKeyCreate(&key, nullptr), 0);
  RuntimeKey more = 0;
  EXPECT_EQ(qxplat::RuntimeKeyCreate(&more, nullptr), EAGAIN);
  EXPECT_EQ(qxplat::RuntimeKeyGet(static_cast<RuntimeKey>(qxplat::kRuntimeKeys)), nullptr);
  qxplat::RuntimeKeysRelease();
  // The same call that answered EAGAIN above now succeeds: one release frees all keys together.
  ASSERT_EQ(qxplat::RuntimeKeyCreate(&more, nullptr), 0);
  int value = 0;
  EXPECT_EQ(qxplat::RuntimeKeySet(more, &value), 0);
  EXPECT_EQ(qxplat::RuntimeKeyGet(more), &value);
  qxplat::RuntimeKeysRelease();
}

}  // namespace
