// The fence that keeps a thread's later loads behind its last reading of the
// order clock. It depends on the processor, not on the OS: both clocks are
// read with instructions (or a system call) that later loads may pass.
#include <atomic>

#include "platform/platform.h"

namespace qxplat {

void OrderClockFence() {
#if defined(__x86_64__) || defined(__i386__)
  __asm__ __volatile__("lfence" ::: "memory");
#elif defined(__aarch64__)
  __asm__ __volatile__("isb" ::: "memory");
#else
  std::atomic_thread_fence(std::memory_order_seq_cst);
#endif
}

}  // namespace qxplat
