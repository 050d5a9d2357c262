#include "qxlogger/callguard.h"

#include <atomic>

#include "platform/platform.h"

// The guard itself lies in the call's frame, so its address is the frame's.
CQxCallGuard::CQxCallGuard() : m_depth(qxplat::EnterCall(this)) {
  // The count is in place before anything of the call is done.
  std::atomic_signal_fence(std::memory_order_seq_cst);
}

CQxCallGuard::~CQxCallGuard() {
  std::atomic_signal_fence(std::memory_order_seq_cst);
  qxplat::LeaveCall();
}
