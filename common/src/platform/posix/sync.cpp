// Critical sections as recursive pthread mutexes.
#include <pthread.h>

#include <new>

#include "platform/platform.h"
#include "platform/realcalls.h"

namespace qxplat {
namespace {

static_assert(sizeof(pthread_mutex_t) <= sizeof(CriticalSection::storage),
              "CriticalSection storage too small for pthread_mutex_t");
static_assert(alignof(pthread_mutex_t) <= alignof(CriticalSection),
              "CriticalSection storage under-aligned for pthread_mutex_t");

pthread_mutex_t* Native(CriticalSection* cs) {
  return std::launder(reinterpret_cast<pthread_mutex_t*>(cs->storage));
}

}  // namespace

void CsInit(CriticalSection* cs) {
  pthread_mutexattr_t attr;
  pthread_mutexattr_init(&attr);
  pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
  pthread_mutex_init(new (cs->storage) pthread_mutex_t, &attr);
  pthread_mutexattr_destroy(&attr);
}

void CsEnter(CriticalSection* cs) { pthread_mutex_lock(Native(cs)); }

void CsLeave(CriticalSection* cs) { pthread_mutex_unlock(Native(cs)); }

void CsDelete(CriticalSection* cs) { pthread_mutex_destroy(Native(cs)); }

}  // namespace qxplat

// Semaphores as unnamed sem_t, plain mutexes as default pthread mutexes.
//
// POSIX semaphores have no ceiling of their own, so each keeps the maximum
// it was made with and SemPost refuses a post that would pass it, judged by
// the count sem_getvalue shows at the call. Every wait is resumed after
// EINTR; a limited wait keeps its one deadline on CLOCK_MONOTONIC, read from
// the kernel (kernelclock.h) and handed to sem_clockwait, which the kernel
// measures on that same clock.
#include <semaphore.h>
#include <time.h>

#include <cerrno>
#include <climits>

#include "platform/posix/kernelclock.h"

#if defined(__SANITIZE_THREAD__)
#define QXPLAT_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define QXPLAT_TSAN 1
#endif
#endif
#ifdef QXPLAT_TSAN
#include <sanitizer/tsan_interface.h>
#endif

namespace qxplat {
namespace {

struct NativeSemaphore {
  sem_t sem;
  std::uint32_t maximum;
};

static_assert(sizeof(NativeSemaphore) <= sizeof(Semaphore::storage),
              "Semaphore storage too small for sem_t");
static_assert(alignof(NativeSemaphore) <= alignof(Semaphore),
              "Semaphore storage under-aligned for sem_t");
static_assert(sizeof(pthread_mutex_t) <= sizeof(PlainMutex::storage),
              "PlainMutex storage too small for pthread_mutex_t");
static_assert(alignof(pthread_mutex_t) <= alignof(PlainMutex),
              "PlainMutex storage under-aligned for pthread_mutex_t");
static_assert(kSemaphoreMax <= static_cast<std::uint32_t>(SEM_VALUE_MAX),
              "sem_t cannot count to the semaphore ceiling");

NativeSemaphore* Native(Semaphore* sem) {
  return std::launder(reinterpret_cast<NativeSemaphore*>(sem->storage));
}

pthread_mutex_t* Native(PlainMutex* mutex) {
  return std::launder(reinterpret_cast<pthread_mutex_t*>(mutex->storage));
}

// ThreadSanitizer does not intercept sem_clockwait; tell it that a unit taken
// there orders the taker after the post that made it, as sem_wait does.
void NoteTaken(sem_t* sem) {
#ifdef QXPLAT_TSAN
  __tsan_acquire(sem);
#else
  (void)sem;
#endif
}

// The moment `ms` milliseconds from now on CLOCK_MONOTONIC; false when the
// clock cannot be read.
bool MonotonicDeadline(std::uint32_t ms, timespec* deadline) {
  if (!KernelMonotonic(deadline)) return false;
  deadline->tv_sec += static_cast<time_t>(ms / 1000u);
  deadline->tv_nsec += static_cast<long>(ms % 1000u) * 1000000L;
  if (deadline->tv_nsec >= 1000000000L) {
    deadline->tv_sec += 1;
    deadline->tv_nsec -= 1000000000L;
  }
  return true;
}

WaitResult WaitWithoutLimit(sem_t* sem) {
  while (sem_wait(sem) != 0) {
    if (errno != EINTR) return WaitResult::kFailed;
  }
  return WaitResult::kTaken;
}

}  // namespace

bool RealSemInit(Semaphore* sem, std::uint32_t initial, std::uint32_t maximum) {
  if (maximum > kSemaphoreMax || initial > maximum) return false;
  NativeSemaphore* native = new (sem->storage) NativeSemaphore;
  native->maximum = maximum;
  return sem_init(&native->sem, 0, initial) == 0;
}

WaitResult RealSemWait(Semaphore* sem, std::uint32_t ms) {
  sem_t* native = &Native(sem)->sem;
  if (ms == kWaitForever) return WaitWithoutLimit(native);
  timespec deadline;
  if (!MonotonicDeadline(ms, &deadline)) return WaitResult::kFailed;
  for (;;) {
    if (sem_clockwait(native, CLOCK_MONOTONIC, &deadline) == 0) {
      NoteTaken(native);
      return WaitResult::kTaken;
    }
    if (errno == ETIMEDOUT) return WaitResult::kTimedOut;
    if (errno != EINTR) return WaitResult::kFailed;
  }
}

bool RealPlainMutexInit(PlainMutex* mutex) {
  return pthread_mutex_init(new (mutex->storage) pthread_mutex_t, nullptr) == 0;
}

bool SemPost(Semaphore* sem, std::uint32_t count) {
  NativeSemaphore* native = Native(sem);
  int value = 0;
  if (sem_getvalue(&native->sem, &value) != 0) return false;
  // sem_getvalue may answer a negative count of waiters; that counts as 0.
  const std::uint32_t now = value > 0 ? static_cast<std::uint32_t>(value) : 0u;
  if (count > native->maximum || now > native->maximum - count) return false;
  for (std::uint32_t i = 0; i < count; ++i) {
    if (sem_post(&native->sem) != 0) return false;
  }
  return true;
}

bool SemDestroy(Semaphore* sem) { return sem_destroy(&Native(sem)->sem) == 0; }

WaitResult PlainMutexLock(PlainMutex* mutex) {
  return pthread_mutex_lock(Native(mutex)) == 0 ? WaitResult::kTaken : WaitResult::kFailed;
}

bool PlainMutexUnlock(PlainMutex* mutex) { return pthread_mutex_unlock(Native(mutex)) == 0; }

bool PlainMutexDestroy(PlainMutex* mutex) { return pthread_mutex_destroy(Native(mutex)) == 0; }

}  // namespace qxplat

// Events as one futex word: 1 when set, 0 when clear.
//
// EventSet exchanges the word to 1 and makes the wake-up system call only
// when the word was clear, so setting a set event costs one atomic step. The
// waiter takes the setting with an exchange to 0 before and after it sleeps;
// it sleeps only while the word still reads 0, so a setting between its look
// and its sleep is never missed. A wait's timeout is relative, measured by
// the kernel; after a signal or a spurious wake the wait goes on for what is
// left of it by the kernel's monotonic clock. The exchanges order the setter's earlier
// writes before the waiter's later reads, which ThreadSanitizer sees as it
// sees any atomic (the futex calls themselves carry no ordering).
#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>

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
