// Events as one futex word: 1 when set, 0 when clear.
//
// EventSet exchanges the word to 1 and makes the wake-up system call only
// when the word was clear, so setting a set event costs one atomic step. The
// waiter takes the setting with an exchange to 0 before and after it sleeps;
// it sleeps only while the word still reads 0, so a setting between its look
// and its sleep is never missed. A wait's timeout is relative, measured by
// the kernel; after a signal or a spurious wake the wait goes on for what is
// left of it by the kernel's monotonic clock. The exchanges order the
// setter's earlier writes before the waiter's later reads, which
// ThreadSanitizer sees as it sees any atomic (the futex calls themselves
// carry no ordering).
#include <linux/futex.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <new>

#include "platform/platform.h"
#include "platform/posix/kernelclock.h"
#include "platform/realcalls.h"

namespace qxplat {
namespace {

using EventWord = std::atomic<std::uint32_t>;

static_assert(sizeof(EventWord) == sizeof(std::uint32_t) && EventWord::is_always_lock_free,
              "an event is a plain 32-bit futex word");
static_assert(sizeof(EventWord) <= sizeof(Event::storage) && alignof(EventWord) <= alignof(Event),
              "Event storage cannot hold a futex word");

EventWord* Native(Event* event) {
  return std::launder(reinterpret_cast<EventWord*>(event->storage));
}

}  // namespace

WaitResult RealEventWait(Event* event, std::uint32_t ms) {
  EventWord* word = Native(event);
  if (word->exchange(0, std::memory_order_acquire) != 0) return WaitResult::kTaken;
  const bool forever = ms == kWaitForever;
  const std::int64_t limit = static_cast<std::int64_t>(ms) * 1000000LL;
  timespec start;
  if (!forever && !KernelMonotonic(&start)) return WaitResult::kFailed;
  for (;;) {
    timespec left{};
    if (!forever) {
      timespec now;
      if (!KernelMonotonic(&now)) return WaitResult::kFailed;
      const std::int64_t spent = NanosecondsBetween(start, now);
      if (spent >= limit) return WaitResult::kTimedOut;
      left = RelativeTime(limit - spent);
    }
    const long rc = syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(word), FUTEX_WAIT_PRIVATE,
                            0u, forever ? nullptr : &left, nullptr, 0);
    if (word->exchange(0, std::memory_order_acquire) != 0) return WaitResult::kTaken;
    if (rc != 0 && errno == ETIMEDOUT) return WaitResult::kTimedOut;
    if (rc != 0 && errno != EINTR && errno != EAGAIN) return WaitResult::kFailed;
  }
}

bool EventInit(Event* event) {
  new (event->storage) EventWord(0);
  return true;
}

void EventSet(Event* event) {
  EventWord* word = Native(event);
  if (word->exchange(1, std::memory_order_release) == 0) {
    syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(word), FUTEX_WAKE_PRIVATE, 1, nullptr,
            nullptr, 0);
  }
}

void EventDestroy(Event* event) { Native(event)->~EventWord(); }

}  // namespace qxplat
