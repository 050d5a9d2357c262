#include "qxlogger/callguard.h"

#include <atomic>

#include "platform/platform.h"

namespace {

// Logger calls running on this thread: the interrupted ones and the current
// one. A handler that interrupts a change of it puts it back before it
// returns, so the interrupted thread never sees the handler's change.
QXPLAT_SIGNAL_SAFE_TLS thread_local int t_callDepth = 0;

}  // namespace

CQxCallGuard::CQxCallGuard() : m_nested(t_callDepth++ > 0) {
  // The count is in place before anything of the call is done.
  std::atomic_signal_fence(std::memory_order_seq_cst);
}

CQxCallGuard::~CQxCallGuard() {
  std::atomic_signal_fence(std::memory_order_seq_cst);
  --t_callDepth;
}
