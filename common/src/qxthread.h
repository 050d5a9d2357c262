// The thread base class: an object that owns one platform thread.
#ifndef QXCOMMON_QXTHREAD_H
#define QXCOMMON_QXTHREAD_H

#include <cstdint>

#include "platform/platform.h"

namespace ZEMA {

// A derived class puts the thread's work into Run and, where it needs a stop
// request, into OnTerminate. Start, StartWith, Wait, Terminate, Suspend,
// Resume and destruction are called by the owner, one call at a time. The
// object does not end or wait for its thread on destruction: the owner ends
// it first (Wait after Run has returned, or Terminate), since the thread
// works on the object.
//
// Handles: Wait releases the handle of the thread it collected and Terminate
// releases the handle of the thread it ended; a handle still held when a new
// thread is started or the object is destroyed is released then. A released
// handle is dropped at once, so no handle is released twice and Suspend and
// Resume afterwards answer 0xFFFFFFFF.
class CQxThread {
 public:
  CQxThread();
  virtual ~CQxThread();
  CQxThread(const CQxThread&) = delete;
  CQxThread& operator=(const CQxThread&) = delete;

  // Starts a thread that runs Run, waiting before Run until resumed when
  // `suspended`. True when a thread was started, and also, without starting
  // another, while a started thread has been neither waited for nor ended.
  // False when the platform could start no thread.
  bool Start(bool suspended);
  // Starts a thread that runs entry(arg) instead of Run, whatever state the
  // object is in. True when a thread was started.
  bool StartWith(std::uint32_t (*entry)(void*), void* arg, bool suspended);
  // Returns once the started thread has ended (no time limit); at once when
  // no thread is started.
  void Wait();
  // Ends the started thread at once, wherever it is, then calls OnTerminate
  // on the calling thread. Nothing happens when no thread is started. The
  // ended thread unwinds nothing and keeps any lock it held.
  void Terminate();
  // The thread's suspend count before the call, or 0xFFFFFFFF when there is
  // no thread to suspend. Returns once a running thread has stopped.
  std::uint32_t Suspend();
  // The suspend count before the call, or 0xFFFFFFFF when there is no thread.
  // The thread runs again when the count reaches 0.
  std::uint32_t Resume();

 protected:
  // Called by Terminate after the thread has been ended; does nothing here.
  virtual void OnTerminate();
  // The thread's body, on the new thread; does nothing here.
  virtual void Run();
  // Entry function of every thread Start creates: runs Run on `arg` (the
  // object) and answers the exit code 0.
  static std::uint32_t ThreadEntry(void* arg);

  // Owner's fields, not guarded (see the class comment).
  std::uint32_t m_running;  // 1 from a successful start until Wait or Terminate
  std::uint32_t m_threadId;
  qxplat::ThreadHandle m_threadHandle;

 private:
  void ReleaseHandle();
};

}  // namespace ZEMA

#endif  // QXCOMMON_QXTHREAD_H
