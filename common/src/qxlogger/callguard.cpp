#include "qxlogger/callguard.h"

#include <atomic>

#include "platform/platform.h"

CQxCallGuard::CQxCallGuard() : m_nested(qxplat::EnterCall() > 0) {
  // The count is in place before anything of the call is done.
  std::atomic_signal_fence(std::memory_order_seq_cst);
}

CQxCallGuard::~CQxCallGuard() {
  std::atomic_signal_fence(std::memory_order_seq_cst);
  qxplat::LeaveCall();
}
