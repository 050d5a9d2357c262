// Forwards CQxMutex to the platform's critical section and builds the read-write lock from a
// reader count, a waiting-writer count and a writer flag. m_mutex is held only while these are
// checked or changed, not for as long as a caller holds the lock. Waiters therefore recheck the
// state in a loop, and Unlock picks which side to wake.
#define QX_SOURCE_FILE "qxmutex"

#include "qxmutex.h"

#include "qxassert.h"

CQxMutex::CQxMutex() { qxplat::CsInit(&m_section); }

CQxMutex::~CQxMutex() { qxplat::CsDelete(&m_section); }

void CQxMutex::Lock() { qxplat::CsEnter(&m_section); }

void CQxMutex::Unlock() { qxplat::CsLeave(&m_section); }

void CQxRWLock::ReadLock() {
  CQxLockGuard guard(m_mutex);
  while (m_writerActive || m_waitingWriterCount.load(std::memory_order_relaxed) > 0) {
    m_readCondition.Wait(m_mutex);
  }
  m_readerCount.fetch_add(1, std::memory_order_relaxed);
}

void CQxRWLock::WriteLock() {
  CQxLockGuard guard(m_mutex);
  // Counted before the wait, so readers that arrive from here on block in ReadLock and cannot
  // starve this writer.
  m_waitingWriterCount.fetch_add(1, std::memory_order_relaxed);
  while (m_writerActive || m_readerCount.load(std::memory_order_relaxed) > 0) {
    m_writeCondition.Wait(m_mutex);
  }
  m_waitingWriterCount.fetch_sub(1, std::memory_order_relaxed);
  m_writerActive = true;
}

void CQxRWLock::Lock() { WriteLock(); }

void CQxRWLock::Unlock() {
  CQxLockGuard guard(m_mutex);
  if (m_writerActive) {
    QX_ASSERT_TEXT(m_readerCount.load(std::memory_order_relaxed) == 0, "m_readerCount == 0");
    m_writerActive = false;
    if (m_waitingWriterCount.load(std::memory_order_relaxed) > 0) {
      m_writeCondition.Signal();
    } else {
      m_readCondition.Broadcast();
    }
    return;
  }
  const std::uint32_t readers = m_readerCount.load(std::memory_order_relaxed);
  QX_ASSERT_TEXT(readers > 0, "m_readerCount > 0");
  if (readers == 0) return;
  m_readerCount.store(readers - 1, std::memory_order_relaxed);
  // Only the last reader wakes a writer: with 3 readers, the first two calls leave 2 and 1 and
  // signal nobody.
  if (readers == 1 && m_waitingWriterCount.load(std::memory_order_relaxed) > 0) {
    m_writeCondition.Signal();
  }
}

std::uint32_t CQxRWLock::GetReaderCount() const {
  return m_readerCount.load(std::memory_order_relaxed);
}

std::uint32_t CQxRWLock::GetWaitingWriterCount() const {
  return m_waitingWriterCount.load(std::memory_order_relaxed);
}
