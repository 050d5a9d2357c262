#define QX_SOURCE_FILE "qxcondition"

#include "qxcondition.h"

#include "qxassert.h"
#include "qxmutex.h"

using qxplat::WaitResult;

CQxCondition::CQxCondition() {
  const bool entry = qxplat::SemInit(&m_entrySemaphore, 1, 1);
  const bool wake = entry && qxplat::SemInit(&m_wakeSemaphore, 0, qxplat::kSemaphoreMax);
  const bool counter = wake && qxplat::PlainMutexInit(&m_counterMutex);
  if (counter) {
    m_objectsHeld = true;
    return;
  }
  if (wake) {
    const bool res = qxplat::SemDestroy(&m_wakeSemaphore);
    QX_ASSERT(res);
  }
  if (entry) {
    const bool res = qxplat::SemDestroy(&m_entrySemaphore);
    QX_ASSERT(res);
  }
  QX_ASSERT(0);
}

CQxCondition::~CQxCondition() {
  if (!m_objectsHeld) return;
  bool res = qxplat::SemDestroy(&m_entrySemaphore);
  QX_ASSERT(res);
  res = qxplat::SemDestroy(&m_wakeSemaphore);
  QX_ASSERT(res);
  res = qxplat::PlainMutexDestroy(&m_counterMutex);
  QX_ASSERT(res);
}

void CQxCondition::TakeEntry() {
  const WaitResult res = qxplat::SemWait(&m_entrySemaphore);
  QX_ASSERT_TEXT(res == WaitResult::kTaken, "res == WAIT_OBJECT_0");
}

void CQxCondition::ReleaseEntry() {
  const bool res = qxplat::SemPost(&m_entrySemaphore, 1);
  QX_ASSERT(res);
}

void CQxCondition::LockCounters() {
  const WaitResult res = qxplat::PlainMutexLock(&m_counterMutex);
  QX_ASSERT_TEXT(res == WaitResult::kTaken, "res == WAIT_OBJECT_0");
}

void CQxCondition::UnlockCounters() {
  const bool res = qxplat::PlainMutexUnlock(&m_counterMutex);
  QX_ASSERT(res);
}

void CQxCondition::EntryStep() {
  TakeEntry();
  ++m_sleeperCount;
  ReleaseEntry();
}

void CQxCondition::ExitStep(bool woken) {
  LockCounters();
  std::uint32_t wasPending = m_pendingWakeCount;
  const std::uint32_t wasStray = m_strayCount;
  if (wasPending != 0) {
    if (!woken && m_sleeperCount != 0) {
      // This waiter timed out while sleepers the batch has not chosen remain:
      // the unit it left in m_wakeSemaphore wakes one of them instead, so that
      // sleeper becomes chosen and the batch still waits for as many leavers.
      --m_sleeperCount;
      wasPending = 0;
    } else {
      // Every remaining sleeper is chosen. A waiter that timed out leaves its
      // unit behind as a stray, to be taken back when the batch ends.
      if (!woken) ++m_strayCount;
      --m_pendingWakeCount;
      if (m_pendingWakeCount == 0) {
        if (m_sleeperCount != 0) {
          ReleaseEntry();
          wasPending = 0;
        } else if (m_strayCount != 0) {
          m_strayCount = 0;
        }
      }
    }
  } else {
    ++m_strayCount;
    if (m_strayCount == qxplat::kSemaphoreMax) {
      TakeEntry();
      m_sleeperCount -= m_strayCount;
      ReleaseEntry();
      m_strayCount = 0;
    }
  }
  UnlockCounters();

  if (wasPending == 1) {
    // This waiter ended the batch with the entry still shut: take back the
    // wake-ups no waiter will use, then open the entry.
    for (std::uint32_t i = 0; i < wasStray; ++i) {
      const WaitResult res = qxplat::SemWait(&m_wakeSemaphore);
      QX_ASSERT_TEXT(res == WaitResult::kTaken, "res == WAIT_OBJECT_0");
    }
    ReleaseEntry();
  }
}

void CQxCondition::Wait(CQxMutex& mutex) {
  EntryStep();
  mutex.Unlock();
  const WaitResult res = qxplat::SemWait(&m_wakeSemaphore);
  QX_ASSERT_TEXT(res == WaitResult::kTaken, "res == WAIT_OBJECT_0");
  ExitStep(true);
  mutex.Lock();
}

bool CQxCondition::TimedWait(CQxMutex& mutex, std::uint32_t ms) {
  if (ms == 0) {
    Wait(mutex);
    return true;
  }
  EntryStep();
  mutex.Unlock();
  const WaitResult res = qxplat::SemTimedWait(&m_wakeSemaphore, ms);
  QX_ASSERT_TEXT(res != WaitResult::kFailed && res != WaitResult::kAbandoned,
                 "res != WAIT_FAILED && res != WAIT_ABANDONED");
  const bool woken = res == WaitResult::kTaken;
  ExitStep(woken);
  mutex.Lock();
  return woken;
}

void CQxCondition::Signal() { Release(false); }

void CQxCondition::Broadcast() { Release(true); }

void CQxCondition::Release(bool all) {
  std::uint32_t units = 0;
  LockCounters();
  if (m_pendingWakeCount != 0) {
    // A batch runs and holds the entry: add wake-ups for sleepers it has not
    // chosen yet.
    if (m_sleeperCount == 0) {
      UnlockCounters();
      return;
    }
    units = all ? m_sleeperCount : 1;
    m_pendingWakeCount += units;
    m_sleeperCount -= units;
  } else {
    TakeEntry();
    if (m_sleeperCount > m_strayCount) {
      if (m_strayCount != 0) {
        m_sleeperCount -= m_strayCount;
        m_strayCount = 0;
      }
      units = all ? m_sleeperCount : 1;
      m_pendingWakeCount = units;
      m_sleeperCount -= units;
      // The batch has begun and keeps the entry.
    } else {
      // Every thread counted in has strayed: nobody is left to wake.
      ReleaseEntry();
    }
  }
  UnlockCounters();
  if (units != 0) {
    const bool res = qxplat::SemPost(&m_wakeSemaphore, units);
    QX_ASSERT(res);
  }
}
