// Knowing, on a thread, whether a logger call is already running there: a
// signal handler that calls a logger may have interrupted one.
#ifndef QXCOMMON_QXLOGGER_CALLGUARD_H
#define QXCOMMON_QXLOGGER_CALLGUARD_H

// Marks the calling thread as inside a logger call while it lives. A guard
// made while another lives on the same thread (so in a signal handler that
// interrupted that call) is Nested: its call must then neither wait for nor
// take anything the interrupted call may hold. Making and ending a guard is
// safe in a signal handler (qxplat::EnterCall).
class CQxCallGuard {
 public:
  CQxCallGuard();
  ~CQxCallGuard();
  CQxCallGuard(const CQxCallGuard&) = delete;
  CQxCallGuard& operator=(const CQxCallGuard&) = delete;

  bool Nested() const { return m_nested; }

 private:
  bool m_nested;
};

#endif  // QXCOMMON_QXLOGGER_CALLGUARD_H
