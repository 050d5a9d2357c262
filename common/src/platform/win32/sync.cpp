// Critical sections, semaphores, mutex objects and events of the Windows
// kernel. The semaphores keep their own ceiling, so a post past it is refused
// by the OS.
#include <windows.h>

#include <atomic>
#include <new>

#include "platform/platform.h"
#include "platform/realcalls.h"

namespace qxplat {
namespace {

static_assert(sizeof(CRITICAL_SECTION) <= sizeof(CriticalSection::storage),
              "CriticalSection storage too small for CRITICAL_SECTION");
static_assert(alignof(CRITICAL_SECTION) <= alignof(CriticalSection),
              "CriticalSection storage under-aligned for CRITICAL_SECTION");
static_assert(sizeof(HANDLE) <= sizeof(Semaphore::storage) &&
                  sizeof(HANDLE) <= sizeof(PlainMutex::storage),
              "a handle must fit the semaphore and mutex storage");

CRITICAL_SECTION* Native(CriticalSection* cs) {
  return std::launder(reinterpret_cast<CRITICAL_SECTION*>(cs->storage));
}

HANDLE& Handle(Semaphore* sem) { return *std::launder(reinterpret_cast<HANDLE*>(sem->storage)); }

HANDLE& Handle(PlainMutex* mutex) {
  return *std::launder(reinterpret_cast<HANDLE*>(mutex->storage));
}

WaitResult ResultOf(DWORD answer) {
  switch (answer) {
    case WAIT_OBJECT_0:
      return WaitResult::kTaken;
    case WAIT_TIMEOUT:
      return WaitResult::kTimedOut;
    case WAIT_ABANDONED:
      return WaitResult::kAbandoned;
    default:
      return WaitResult::kFailed;
  }
}

}  // namespace

void CsInit(CriticalSection* cs) {
  ::InitializeCriticalSection(new (cs->storage) CRITICAL_SECTION);
}

void CsEnter(CriticalSection* cs) { ::EnterCriticalSection(Native(cs)); }

void CsLeave(CriticalSection* cs) { ::LeaveCriticalSection(Native(cs)); }

void CsDelete(CriticalSection* cs) { ::DeleteCriticalSection(Native(cs)); }

bool RealSemInit(Semaphore* sem, std::uint32_t initial, std::uint32_t maximum) {
  if (maximum > kSemaphoreMax || initial > maximum) return false;
  HANDLE& handle = *new (sem->storage) HANDLE;
  handle =
      ::CreateSemaphoreA(nullptr, static_cast<LONG>(initial), static_cast<LONG>(maximum), nullptr);
  return handle != nullptr;
}

WaitResult RealSemWait(Semaphore* sem, std::uint32_t ms) {
  return ResultOf(::WaitForSingleObject(Handle(sem), ms == kWaitForever ? INFINITE : ms));
}

bool RealPlainMutexInit(PlainMutex* mutex) {
  HANDLE& handle = *new (mutex->storage) HANDLE;
  handle = ::CreateMutexA(nullptr, FALSE, nullptr);
  return handle != nullptr;
}

bool SemPost(Semaphore* sem, std::uint32_t count) {
  if (count == 0) return true;
  if (count > kSemaphoreMax) return false;
  return ::ReleaseSemaphore(Handle(sem), static_cast<LONG>(count), nullptr) != 0;
}

bool SemDestroy(Semaphore* sem) { return ::CloseHandle(Handle(sem)) != 0; }

WaitResult PlainMutexLock(PlainMutex* mutex) {
  return ResultOf(::WaitForSingleObject(Handle(mutex), INFINITE));
}

bool PlainMutexUnlock(PlainMutex* mutex) { return ::ReleaseMutex(Handle(mutex)) != 0; }

bool PlainMutexDestroy(PlainMutex* mutex) { return ::CloseHandle(Handle(mutex)) != 0; }

// Events as a word and an auto-reset kernel event. The word is 1 while the
// event is set: EventSet exchanges it to 1 and sets the kernel event only
// when it was 0, so setting a set event costs one atomic step and no system
// call. The waiter takes a setting by exchanging the word to 0, before and
// after each sleep on the kernel event; a kernel event left set by a setting
// the waiter already took wakes it once more, finds the word 0 and sleeps
// again for what is left of its time.
namespace {

struct NativeEvent {
  std::atomic<std::uint32_t> word;
  HANDLE handle;
};

static_assert(sizeof(NativeEvent) <= sizeof(Event::storage) &&
                  alignof(NativeEvent) <= alignof(Event),
              "Event storage cannot hold a word and a handle");

NativeEvent* Native(Event* event) {
  return std::launder(reinterpret_cast<NativeEvent*>(event->storage));
}

}  // namespace

WaitResult RealEventWait(Event* event, std::uint32_t ms) {
  NativeEvent* native = Native(event);
  if (native->word.exchange(0, std::memory_order_acquire) != 0) return WaitResult::kTaken;
  const ULONGLONG start = ::GetTickCount64();
  for (;;) {
    DWORD left = INFINITE;
    if (ms != kWaitForever) {
      const ULONGLONG spent = ::GetTickCount64() - start;
      left = spent >= ms ? 0 : static_cast<DWORD>(ms - spent);
    }
    const DWORD answer = ::WaitForSingleObject(native->handle, left);
    if (native->word.exchange(0, std::memory_order_acquire) != 0) return WaitResult::kTaken;
    if (answer == WAIT_TIMEOUT) return WaitResult::kTimedOut;
    if (answer != WAIT_OBJECT_0) return WaitResult::kFailed;
  }
}

bool EventInit(Event* event) {
  NativeEvent* native = new (event->storage) NativeEvent;
  native->word.store(0, std::memory_order_relaxed);
  native->handle = ::CreateEventA(nullptr, FALSE, FALSE, nullptr);
  return native->handle != nullptr;
}

void EventSet(Event* event) {
  NativeEvent* native = Native(event);
  if (native->word.exchange(1, std::memory_order_release) == 0) ::SetEvent(native->handle);
}

void EventDestroy(Event* event) {
  NativeEvent* native = Native(event);
  ::CloseHandle(native->handle);
  native->~NativeEvent();
}

}  // namespace qxplat
