// Threads on POSIX (Linux): pthreads, with the suspension and forced end
// that the library's thread class offers on every system.
//
// Each handle points to a ThreadRecord shared by the owner and the thread.
// - Start: the thread is created with the suspend signal blocked, announces
//   its identifier, then waits at a gate (the record's condition) while its
//   suspend count is above 0, and only then unblocks the signal and calls
//   its entry function.
// - Suspend of a running thread: the owner raises the count and sends the
//   library's real-time signal to the thread. The handler acknowledges the
//   request and parks the thread while the count is above 0; the owner
//   returns once the thread has acknowledged. Resume lowers the count and, at
//   0, wakes the parked thread.
// - Terminate: the record is marked terminated and the signal parks the
//   thread for ever (a thread still at the gate parks there). Nothing
//   unwinds; the parked thread's stack and record are never reclaimed, and
//   the record stays reachable from a list of parked threads.
// - Release and end: whichever of the owner's release and the thread's end
//   comes second frees the record. A released thread that has not ended is
//   detached and frees its record when it ends; a thread that has ended is
//   joined by the release. So every thread is joined or detached exactly once.
//
// The library takes the real-time signal SIGRTMAX - 3 for this, installed
// with SA_RESTART at the first thread start. A call the OS never restarts
// after a handler (nanosleep, poll, timed waits) may answer EINTR in a thread
// that was suspended meanwhile; the library's own sleep resumes after it.
//
// The handler touches only atomics and raw futex system calls: it parks and
// acknowledges through futex words, not through sigsuspend and a semaphore.
// ThreadSanitizer runs a signal handler at the thread's next intercepted call
// and, when the handler itself makes intercepted calls while another signal
// is pending, leaves the thread with every signal blocked; a handler free of
// such calls, woken without a second signal, avoids that. The handler's
// thread-local record pointer uses the initial-exec model for the same
// reason (no __tls_get_addr call). The owner never waits for the thread while
// holding the record's lock, so a thread that takes the signal late cannot
// deadlock against it.
#include <linux/futex.h>
#include <linux/membarrier.h>
#include <pthread.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <new>

#include "platform/platform.h"
#include "platform/posix/kernelclock.h"
#include "platform/realcalls.h"

namespace qxplat {
namespace {

// Windows refuses a suspend count above this; so does this layer.
constexpr std::uint32_t kMaxSuspendCount = 127;

struct ThreadRecord {
  std::uint32_t (*entry)(void*) = nullptr;
  void* arg = nullptr;
  pthread_t thread{};

  pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
  pthread_cond_t changed = PTHREAD_COND_INITIALIZER;
  // Guarded by `lock`.
  bool announced = false;  // the thread has written its identifier
  bool pastGate = false;   // the thread has left the gate; signals reach it
  bool released = false;   // the owner has released the handle
  std::uint32_t id = 0;

  // Written under `lock`, read by the signal handler without it.
  std::atomic<std::uint32_t> suspendCount{0};
  std::atomic<bool> terminated{false};
  std::atomic<bool> finished{false};  // the entry function has returned
  std::atomic<std::uint32_t> requestGen{0};
  // Futex word the parked thread sleeps on: raised after every change of the
  // suspend count, `terminated` or `requestGen`, so a thread in the handler
  // never misses one.
  std::atomic<std::uint32_t> wakeSeq{0};

  // The last request the thread has acknowledged, and the futex word the
  // owner sleeps on: raised by each acknowledgement and by the thread's end.
  std::atomic<std::uint32_t> ackGen{0};
  std::atomic<std::uint32_t> ackSeq{0};

  ThreadRecord* nextParked = nullptr;
};

thread_local ThreadRecord* t_current __attribute__((tls_model("initial-exec"))) = nullptr;

// Records of threads parked for ever, kept reachable on purpose.
pthread_mutex_t g_parkedLock = PTHREAD_MUTEX_INITIALIZER;
ThreadRecord* g_parked = nullptr;

int SuspendSignal() { return SIGRTMAX - 3; }

static_assert(sizeof(std::atomic<std::uint32_t>) == sizeof(std::uint32_t) &&
                  std::atomic<std::uint32_t>::is_always_lock_free,
              "futex words must be plain 32-bit words");

std::uint32_t* FutexWord(std::atomic<std::uint32_t>* word) {
  return reinterpret_cast<std::uint32_t*>(word);
}

// Sleeps while `word` holds `expected`; may return early (a wake-up, a signal).
void FutexWait(std::atomic<std::uint32_t>* word, std::uint32_t expected) {
  syscall(SYS_futex, FutexWord(word), FUTEX_WAIT_PRIVATE, expected, nullptr, nullptr, 0);
}

void FutexWakeAll(std::atomic<std::uint32_t>* word) {
  syscall(SYS_futex, FutexWord(word), FUTEX_WAKE_PRIVATE, INT_MAX, nullptr, nullptr, 0);
}

// Raises a futex word and wakes everyone sleeping on it.
void Bump(std::atomic<std::uint32_t>* word) {
  word->fetch_add(1, std::memory_order_release);
  FutexWakeAll(word);
}

std::atomic<std::uint32_t> g_never{0};

[[noreturn]] void ParkForever() {
  for (;;) FutexWait(&g_never, 0);
}

// The suspend signal's handler, on the signalled thread. The signal stays
// blocked while it runs, so it never nests.
void OnSuspendSignal(int) {
  ThreadRecord* r = t_current;
  if (r == nullptr) return;
  const int savedErrno = errno;
  for (;;) {
    const std::uint32_t wake = r->wakeSeq.load(std::memory_order_acquire);
    const std::uint32_t gen = r->requestGen.load(std::memory_order_acquire);
    const bool terminated = r->terminated.load(std::memory_order_acquire);
    const bool suspended = r->suspendCount.load(std::memory_order_acquire) > 0;
    if (r->ackGen.load(std::memory_order_relaxed) != gen) {
      r->ackGen.store(gen, std::memory_order_release);
      Bump(&r->ackSeq);
    }
    if (terminated) ParkForever();
    if (!suspended) break;
    FutexWait(&r->wakeSeq, wake);
  }
  errno = savedErrno;
}

bool InstallSuspendSignal() {
  static const bool installed = [] {
    struct sigaction action {};
    action.sa_handler = &OnSuspendSignal;
    sigfillset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    return sigaction(SuspendSignal(), &action, nullptr) == 0;
  }();
  return installed;
}

void SetSuspendSignalBlocked(bool blocked, sigset_t* old) {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SuspendSignal());
  pthread_sigmask(blocked ? SIG_BLOCK : SIG_UNBLOCK, &set, old);
}

ThreadRecord* Record(ThreadHandle handle) { return reinterpret_cast<ThreadRecord*>(handle); }

void Destroy(ThreadRecord* r) {
  pthread_cond_destroy(&r->changed);
  pthread_mutex_destroy(&r->lock);
  delete r;
}

bool GenReached(std::uint32_t acked, std::uint32_t wanted) {
  return static_cast<std::int32_t>(acked - wanted) >= 0;
}

// Makes a new request of the thread; called under the record's lock. The
// signal reaches a thread that runs its own code; the wake-up reaches one that
// is still in the handler (where the signal is blocked) from an earlier
// request, so that it looks again and acknowledges this one.
std::uint32_t Signal(ThreadRecord* r) {
  const std::uint32_t gen = r->requestGen.load(std::memory_order_relaxed) + 1;
  r->requestGen.store(gen, std::memory_order_release);
  Bump(&r->wakeSeq);
  pthread_kill(r->thread, SuspendSignal());
  return gen;
}

// Returns once the thread has acknowledged request `gen` or has ended.
void WaitAcknowledged(ThreadRecord* r, std::uint32_t gen) {
  for (;;) {
    const std::uint32_t seq = r->ackSeq.load(std::memory_order_acquire);
    if (GenReached(r->ackGen.load(std::memory_order_acquire), gen) ||
        r->finished.load(std::memory_order_acquire)) {
      return;
    }
    FutexWait(&r->ackSeq, seq);
  }
}

void* Trampoline(void* arg) {
  ThreadRecord* r = static_cast<ThreadRecord*>(arg);
  t_current = r;

  pthread_mutex_lock(&r->lock);
  r->id = static_cast<std::uint32_t>(gettid());
  r->announced = true;
  pthread_cond_broadcast(&r->changed);
  while (r->suspendCount.load(std::memory_order_relaxed) > 0 &&
         !r->terminated.load(std::memory_order_relaxed)) {
    pthread_cond_wait(&r->changed, &r->lock);
  }
  if (r->terminated.load(std::memory_order_relaxed)) {
    pthread_mutex_unlock(&r->lock);
    ParkForever();
  }
  r->pastGate = true;
  pthread_mutex_unlock(&r->lock);

  SetSuspendSignalBlocked(false, nullptr);
  r->entry(r->arg);
  // From here on no signal may park the thread: a suspend request still on
  // its way is answered by `finished` instead.
  SetSuspendSignalBlocked(true, nullptr);
  t_current = nullptr;

  pthread_mutex_lock(&r->lock);
  r->finished.store(true, std::memory_order_release);
  pthread_cond_broadcast(&r->changed);
  Bump(&r->ackSeq);
  const bool freeRecord = r->released;
  pthread_mutex_unlock(&r->lock);
  if (freeRecord) Destroy(r);
  return nullptr;
}

}  // namespace

ThreadHandle RealThreadCreate(std::uint32_t (*entry)(void*), void* arg, bool suspended,
                              std::uint32_t* id) {
  if (entry == nullptr || !InstallSuspendSignal()) return kNoThread;
  ThreadRecord* r = new (std::nothrow) ThreadRecord;
  if (r == nullptr) return kNoThread;
  r->entry = entry;
  r->arg = arg;
  r->suspendCount.store(suspended ? 1u : 0u, std::memory_order_relaxed);

  // The new thread inherits the blocked signal and opens it once it has left
  // the gate, so the handler never runs before t_current is set.
  sigset_t old;
  SetSuspendSignalBlocked(true, &old);
  const int rc = pthread_create(&r->thread, nullptr, &Trampoline, r);
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  if (rc != 0) {
    Destroy(r);
    return kNoThread;
  }

  pthread_mutex_lock(&r->lock);
  while (!r->announced) pthread_cond_wait(&r->changed, &r->lock);
  const std::uint32_t threadId = r->id;
  pthread_mutex_unlock(&r->lock);
  if (id != nullptr) *id = threadId;
  return reinterpret_cast<ThreadHandle>(r);
}

void ThreadWait(ThreadHandle thread) {
  ThreadRecord* r = Record(thread);
  if (r == nullptr) return;
  pthread_mutex_lock(&r->lock);
  while (!r->finished.load(std::memory_order_relaxed) &&
         !r->terminated.load(std::memory_order_relaxed)) {
    pthread_cond_wait(&r->changed, &r->lock);
  }
  pthread_mutex_unlock(&r->lock);
}

void ThreadRelease(ThreadHandle thread) {
  ThreadRecord* r = Record(thread);
  if (r == nullptr) return;
  pthread_mutex_lock(&r->lock);
  r->released = true;
  if (r->finished.load(std::memory_order_relaxed)) {
    // The thread is past its last use of the record; join collects it.
    pthread_mutex_unlock(&r->lock);
    pthread_join(r->thread, nullptr);
    Destroy(r);
    return;
  }
  pthread_detach(r->thread);
  const bool parkedForEver = r->terminated.load(std::memory_order_relaxed);
  pthread_mutex_unlock(&r->lock);
  if (parkedForEver) {
    pthread_mutex_lock(&g_parkedLock);
    r->nextParked = g_parked;
    g_parked = r;
    pthread_mutex_unlock(&g_parkedLock);
  }
  // Otherwise the thread frees the record when it ends.
}

bool ThreadHasEnded(ThreadHandle thread) {
  const ThreadRecord* r = Record(thread);
  if (r == nullptr) return true;
  return r->finished.load(std::memory_order_acquire) ||
         r->terminated.load(std::memory_order_acquire);
}

void ThreadTerminate(ThreadHandle thread) {
  ThreadRecord* r = Record(thread);
  if (r == nullptr) return;
  bool wait = false;
  std::uint32_t gen = 0;
  pthread_mutex_lock(&r->lock);
  if (!r->finished.load(std::memory_order_relaxed)) {
    r->terminated.store(true, std::memory_order_release);
    pthread_cond_broadcast(&r->changed);
    if (r->pastGate) {
      gen = Signal(r);
      wait = true;
    }
  }
  pthread_mutex_unlock(&r->lock);
  if (wait) WaitAcknowledged(r, gen);
  ThreadRelease(thread);
}

std::uint32_t ThreadSuspend(ThreadHandle thread) {
  ThreadRecord* r = Record(thread);
  if (r == nullptr) return kNoSuspendCount;
  pthread_mutex_lock(&r->lock);
  const std::uint32_t prev = r->suspendCount.load(std::memory_order_relaxed);
  if (r->finished.load(std::memory_order_relaxed) ||
      r->terminated.load(std::memory_order_relaxed) || prev >= kMaxSuspendCount) {
    pthread_mutex_unlock(&r->lock);
    return kNoSuspendCount;
  }
  r->suspendCount.store(prev + 1, std::memory_order_release);
  const bool running = r->pastGate;
  // Only the request that stops the thread signals it; a later one waits for
  // the same acknowledgement.
  const std::uint32_t gen = !running    ? 0
                            : prev == 0 ? Signal(r)
                                        : r->requestGen.load(std::memory_order_relaxed);
  pthread_mutex_unlock(&r->lock);
  if (running) WaitAcknowledged(r, gen);
  return prev;
}

std::uint32_t ThreadResume(ThreadHandle thread) {
  ThreadRecord* r = Record(thread);
  if (r == nullptr) return kNoSuspendCount;
  pthread_mutex_lock(&r->lock);
  if (r->finished.load(std::memory_order_relaxed) ||
      r->terminated.load(std::memory_order_relaxed)) {
    pthread_mutex_unlock(&r->lock);
    return kNoSuspendCount;
  }
  const std::uint32_t prev = r->suspendCount.load(std::memory_order_relaxed);
  if (prev > 0) {
    r->suspendCount.store(prev - 1, std::memory_order_release);
    if (prev == 1) {
      if (r->pastGate) {
        Bump(&r->wakeSeq);
      } else {
        pthread_cond_broadcast(&r->changed);
      }
    }
  }
  pthread_mutex_unlock(&r->lock);
  return prev;
}

namespace {

// What the library keeps of each thread: its file logger queue (the value of
// its queue slot) and its logger calls in progress. The initial-exec model:
// the default model of a shared library may allocate memory at a thread's
// first use of a thread-local variable, which a signal handler must not do;
// this one is a plain memory access.
struct SThreadCalls {
  void* queue;
  int depth;          // logger calls counted as running on the thread
  std::uintptr_t outer;  // the frame of the outermost of them
};
__attribute__((tls_model("initial-exec"))) thread_local SThreadCalls t_calls = {nullptr, 0, 0};

// The key whose destructor tells the library a thread has ended; made when
// the library is loaded, deleted when it is unloaded (and at exit, where
// that changes nothing), so no thread's end calls into an unloaded library.
pthread_key_t g_queueKey;
std::atomic<bool> g_haveQueueKey{false};
void (*g_atThreadEnd)(void* value) = nullptr;

void OnThreadEndWithQueue(void* value) {
  // glibc has emptied the key already; the thread-local copy follows it.
  if (t_calls.queue == value) t_calls.queue = nullptr;
  if (g_atThreadEnd != nullptr) g_atThreadEnd(value);
}

__attribute__((destructor)) void EndThreadQueueSlots() {
  if (g_haveQueueKey.exchange(false)) pthread_key_delete(g_queueKey);
}

// Whether the calling thread runs on its alternate signal stack.
bool OnAlternateSignalStack() {
  stack_t current;
  return sigaltstack(nullptr, &current) == 0 && (current.ss_flags & SS_ONSTACK) != 0;
}

}  // namespace

bool StartThreadQueueSlots(void (*atThreadEnd)(void* value)) {
  g_atThreadEnd = atThreadEnd;
  if (pthread_key_create(&g_queueKey, &OnThreadEndWithQueue) != 0) return false;
  g_haveQueueKey.store(true, std::memory_order_release);
  return true;
}

void* ThreadQueueSlot() { return t_calls.queue; }

void SetThreadQueueSlot(void* value) {
  t_calls.queue = value;
  if (g_haveQueueKey.load(std::memory_order_acquire)) pthread_setspecific(g_queueKey, value);
}

std::uintptr_t ThreadToken() { return reinterpret_cast<std::uintptr_t>(&t_calls); }

namespace {

// A full fence. ThreadSanitizer takes no fences, so under it a sequentially
// consistent exchange stands in (on x86 the same barrier).
void FullFence() {
#if defined(QXPLAT_KERNELCLOCK_TSAN)
  std::atomic<int> local{0};
  local.exchange(1, std::memory_order_seq_cst);
#else
  std::atomic_thread_fence(std::memory_order_seq_cst);
#endif
}

long Membarrier(int command) { return syscall(SYS_membarrier, command, 0, 0); }

// Registers the process for membarrier's expedited barrier over its own
// threads (Linux 4.14): false where the kernel has none.
bool RegisterHeavyFences() {
  const long supported = Membarrier(MEMBARRIER_CMD_QUERY);
  if (supported < 0 || (supported & MEMBARRIER_CMD_PRIVATE_EXPEDITED) == 0) return false;
  return Membarrier(MEMBARRIER_CMD_REGISTER_PRIVATE_EXPEDITED) == 0;
}

// Whether HeavyFence reaches every running thread; without it both sides
// make full fences. Registered when the library is loaded.
std::atomic<bool> g_heavyFences{RegisterHeavyFences()};

}  // namespace

void LightFence() {
  if (g_heavyFences.load(std::memory_order_relaxed)) {
    std::atomic_signal_fence(std::memory_order_seq_cst);
  } else {
    FullFence();
  }
}

bool HeavyFence() {
  if (!g_heavyFences.load(std::memory_order_relaxed)) {
    FullFence();
    return true;
  }
  if (Membarrier(MEMBARRIER_CMD_PRIVATE_EXPEDITED) == 0) return true;
  // A copy of the process (fork) may have to register anew.
  if (errno == EPERM && RegisterHeavyFences() &&
      Membarrier(MEMBARRIER_CMD_PRIVATE_EXPEDITED) == 0) {
    return true;
  }
  // From now on the light side makes full fences; this once the pairing is
  // not sure.
  g_heavyFences.store(false, std::memory_order_relaxed);
  FullFence();
  return false;
}

int EnterCall(const void* frame) {
  SThreadCalls& calls = t_calls;
  const std::uintptr_t here = reinterpret_cast<std::uintptr_t>(frame);
  int depth = calls.depth;
  // Stacks grow down: a handler's frame lies below the frame it interrupted.
  // One at or above the outermost counted call's frame, on the same stack,
  // means that call is gone (a handler left it by siglongjmp); on an
  // alternate signal stack the frames say nothing, and the calls counted
  // stand.
  if (depth > 0 && here >= calls.outer && !OnAlternateSignalStack()) depth = 0;
  if (depth == 0) calls.outer = here;
  // A handler that interrupts this call from here on finds it counted.
  std::atomic_signal_fence(std::memory_order_seq_cst);
  calls.depth = depth + 1;
  std::atomic_signal_fence(std::memory_order_seq_cst);
  return depth;
}

void LeaveCall() {
  std::atomic_signal_fence(std::memory_order_seq_cst);
  if (t_calls.depth > 0) --t_calls.depth;
}

void BlockHostSignals() {
  sigset_t set;
  sigfillset(&set);
  // A fault is raised on the thread that caused it and cannot wait; the
  // suspend signal is the library's own.
  static const int kFaults[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGSYS, SIGABRT};
  for (const int fault : kFaults) {
    sigdelset(&set, fault);
  }
  sigdelset(&set, SuspendSignal());
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

bool CallInProcessCopy(void (*handler)()) {
  // glibc ties a handler to the shared object that registered it and drops
  // it when that object is unloaded.
  return pthread_atfork(nullptr, nullptr, handler) == 0;
}

}  // namespace qxplat
