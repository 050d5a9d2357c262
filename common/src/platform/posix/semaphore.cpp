// Semaphores as unnamed sem_t, plain mutexes as default pthread mutexes.
//
// POSIX semaphores have no ceiling of their own, so each keeps the maximum
// it was made with and SemPost refuses a post that would pass it, judged by
// the count sem_getvalue shows at the call. Every wait is resumed after
// EINTR; a limited wait keeps its one deadline on CLOCK_MONOTONIC, read from
// the kernel (kernelclock.h) and handed to sem_clockwait, which the kernel
// measures on that same clock.
#include <pthread.h>
#include <semaphore.h>
#include <time.h>

#include <cerrno>
#include <climits>
#include <new>

#include "platform/platform.h"
#include "platform/posix/kernelclock.h"
#include "platform/realcalls.h"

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
