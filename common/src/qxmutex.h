// Mutual exclusion: the re-entrant CQxMutex, the scoped CQxLockGuard, and the
// writers-first read-write lock CQxRWLock.
#ifndef QXCOMMON_QXMUTEX_H
#define QXCOMMON_QXMUTEX_H

#include <atomic>
#include <cstdint>

#include "platform/platform.h"
#include "qxcondition.h"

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

// A read-write lock that puts writers first: any number of readers may hold
// it at once, or one writer alone; once a writer waits no new reader enters,
// and a writer that gives the lock back hands it to the next waiting writer
// before any reader. Not re-entrant; it records no owner, so Unlock gives
// back whatever hold is current. Any thread may call any operation. Never
// copied or moved.
class CQxRWLock {
 public:
  CQxRWLock() = default;
  CQxRWLock(const CQxRWLock&) = delete;
  CQxRWLock& operator=(const CQxRWLock&) = delete;

  // Returns when the caller holds the lock for reading.
  void ReadLock();
  // Returns when the caller holds the lock for writing.
  void WriteLock();
  // The same as WriteLock.
  void Lock();
  // Gives back the writer's hold if a writer holds the lock, else one
  // reader's. With nobody holding it this is a caller's error: it is reported
  // as a debug assertion and changes nothing.
  void Unlock();

  // Readers holding the lock now, read without the lock: the answer may be
  // out of date by the time the caller looks at it.
  std::uint32_t GetReaderCount() const;
  // Writers waiting inside WriteLock, read the same way.
  std::uint32_t GetWaitingWriterCount() const;

 private:
  // Guards the three fields below; the counts are atomic only so that the
  // getters may read them without it.
  CQxMutex m_mutex;
  CQxCondition m_readCondition;
  CQxCondition m_writeCondition;
  std::atomic<std::uint32_t> m_readerCount{0};
  bool m_writerActive = false;
  std::atomic<std::uint32_t> m_waitingWriterCount{0};
};

#endif  // QXCOMMON_QXMUTEX_H
