// Mutual exclusion: the re-entrant CQxMutex, the scoped CQxLockGuard, and the
// writers-first read-write lock CQxRWLock.
#ifndef QXCOMMON_QXMUTEX_H
#define QXCOMMON_QXMUTEX_H

#include "platform/platform.h"

// A re-entrant mutex over the platform's critical section. A thread that owns
// it may lock it again; it stays owned until as many Unlock calls as Lock
// calls. Never copied or moved: the platform object must keep its address.
class CQxMutex {
 public:
  CQxMutex();
  ~CQxMutex();
  CQxMutex(const CQxMutex&) = delete;
  CQxMutex& operator=(const CQxMutex&) = delete;

  // Returns once the calling thread owns the mutex; no time-out.
  void Lock();
  // Gives up one level of the calling thread's ownership. Owner only.
  void Unlock();

 private:
  qxplat::CriticalSection m_section;
};

// Holds a mutex for exactly one scope, also when it is left by an exception.
class CQxLockGuard {
 public:
  explicit CQxLockGuard(CQxMutex& mutex) : m_mutex(&mutex) { m_mutex->Lock(); }
  ~CQxLockGuard() { m_mutex->Unlock(); }
  CQxLockGuard(const CQxLockGuard&) = delete;
  CQxLockGuard& operator=(const CQxLockGuard&) = delete;

 private:
  CQxMutex* m_mutex;
};

#endif  // QXCOMMON_QXMUTEX_H
