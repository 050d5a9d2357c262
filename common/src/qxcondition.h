// CQxCondition: a condition variable that works in wake-up batches over two
// semaphores and a plain mutex of the platform.
#ifndef QXCOMMON_QXCONDITION_H
#define QXCOMMON_QXCONDITION_H

#include <cstdint>

#include "platform/platform.h"

class CQxMutex;

// Lets a thread that holds a CQxMutex give it up, sleep until woken, and have
// it again. A Signal or Broadcast that finds sleepers starts a batch: the
// entry is shut, the wake-ups are handed out, and the entry opens again only
// once every thread woken in the batch has left, so a thread that begins to
// wait during a batch is never woken by it. A wait may also return without a
// wake-up meant for it; callers test their own condition again in a loop.
//
// Any threads may wait, signal and broadcast at once. If the platform objects
// cannot be made, construction reports it as a debug assertion and the
// condition must not be used. Never copied or moved.
class CQxCondition {
 public:
  CQxCondition();
  ~CQxCondition();
  CQxCondition(const CQxCondition&) = delete;
  CQxCondition& operator=(const CQxCondition&) = delete;

  // Gives up one level of `mutex` (which the caller holds exactly once),
  // sleeps until woken, and returns holding it again.
  void Wait(CQxMutex& mutex);
  // As Wait, but gives up after `ms` milliseconds: true when woken, false when
  // the time ran out. 0 means no limit: the call is Wait and answers true.
  bool TimedWait(CQxMutex& mutex, std::uint32_t ms);
  // Wakes one waiting thread that no batch has chosen yet, if there is one.
  // The caller may hold the users' mutex or not.
  void Signal();
  // Wakes every waiting thread that no batch has chosen yet.
  void Broadcast();

 private:
  void EntryStep();
  void ExitStep(bool woken);
  void Release(bool all);
  void TakeEntry();
  void ReleaseEntry();
  void LockCounters();
  void UnlockCounters();

  // Every waiter passes it to be counted in (ceiling 1); a batch holds it from
  // its start to its end.
  qxplat::Semaphore m_entrySemaphore{};
  // The waiters sleep on it; a batch posts one unit per thread it wakes.
  qxplat::Semaphore m_wakeSemaphore{};
  // Guards the three counters below.
  qxplat::PlainMutex m_counterMutex{};
  // Waiters that left without a wake-up meant for them and are still counted
  // in m_sleeperCount.
  std::uint32_t m_strayCount = 0;
  // Waiters counted in and not yet chosen by a batch (strays included until
  // deducted). Grows in the entry step under m_entrySemaphore; every other
  // change is made under m_counterMutex while m_entrySemaphore is held.
  std::uint32_t m_sleeperCount = 0;
  // Wake-ups of the running batch not yet taken up; non-zero exactly while a
  // batch runs.
  std::uint32_t m_pendingWakeCount = 0;
  // The three platform objects were made and are owned by this condition.
  bool m_objectsHeld = false;
};

#endif  // QXCOMMON_QXCONDITION_H
