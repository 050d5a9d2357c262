/*
 * Runs one platform thread through a handle and a started flag that only the owner's calls change.
 * Start passes the object itself to ThreadEntry, which calls the virtual Run; Run returning does
 * not clear m_running, so Wait or Terminate must follow before Start creates another thread.
 */
#include "qxthread.h"

namespace ZEMA {

CQxThread::CQxThread() : m_running(0), m_threadId(0), m_threadHandle(qxplat::kNoThread) {}

CQxThread::~CQxThread() { ReleaseHandle(); }

void CQxThread::ReleaseHandle() {
  if (m_threadHandle == qxplat::kNoThread) return;
  qxplat::ThreadRelease(m_threadHandle);
  m_threadHandle = qxplat::kNoThread;
}

bool CQxThread::Start(bool suspended) {
  if (m_running != 0) return true;
  return StartWith(&CQxThread::ThreadEntry, this, suspended);
}

bool CQxThread::StartWith(std::uint32_t (*entry)(void*), void* arg, bool suspended) {
  // Must precede ThreadCreate, whose result overwrites the handle.
  ReleaseHandle();
  m_threadHandle = qxplat::ThreadCreate(entry, arg, suspended, &m_threadId);
  m_running = m_threadHandle != qxplat::kNoThread ? 1 : 0;
  return m_running != 0;
}

void CQxThread::Wait() {
  if (m_running == 0) return;
  qxplat::ThreadWait(m_threadHandle);
  ReleaseHandle();
  m_running = 0;
}

void CQxThread::Terminate() {
  if (m_running == 0) return;
  qxplat::ThreadTerminate(m_threadHandle);
  m_threadHandle = qxplat::kNoThread;
  OnTerminate();
  // Cleared after OnTerminate, so a Start made inside that override answers true without creating
  // a thread.
  m_running = 0;
}

std::uint32_t CQxThread::Suspend() { return qxplat::ThreadSuspend(m_threadHandle); }

std::uint32_t CQxThread::Resume() { return qxplat::ThreadResume(m_threadHandle); }

void CQxThread::OnTerminate() {}

void CQxThread::Run() {}

std::uint32_t CQxThread::ThreadEntry(void* arg) {
  static_cast<CQxThread*>(arg)->Run();
  return 0;
}

}  // namespace ZEMA
