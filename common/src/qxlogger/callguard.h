// Knowing, on a thread, whether a logger call is already running there: a
// signal handler that calls a logger may have interrupted one.
#ifndef QXCOMMON_QXLOGGER_CALLGUARD_H
#define QXCOMMON_QXLOGGER_CALLGUARD_H

// Marks the calling thread as inside a logger call while it lives; make it on
// the call's own stack. A guard made while another lives on the same thread
// (so in a signal handler that interrupted that call) is Nested: its call
// must then neither wait for nor take anything the interrupted call may hold.
// A guard whose call a handler left by siglongjmp never ends; the next guard
// finds that call gone where the platform can tell (qxplat::EnterCall) and
// counts as nested where it cannot. Making and ending a guard is safe in a
// signal handler.
class CQxCallGuard {
 public:
  CQxCallGuard();
  ~CQxCallGuard();
  CQxCallGuard(const CQxCallGuard&) = delete;
  CQxCallGuard& operator=(const CQxCallGuard&) = delete;

  // The logger calls running on this thread before this one: 0 for a call
  // that interrupted none, 1 for a handler's call that interrupted one, and
  // so on.
  int Depth() const { return m_depth; }
  bool Nested() const { return m_depth > 0; }

 private:
  int m_depth;
};

#endif  // QXCOMMON_QXLOGGER_CALLGUARD_H
