// Semaphores and mutex objects of the Windows kernel. The semaphores keep
// their own ceiling, so a post past it is refused by the OS.
#include <windows.h>

#include <new>

#include "platform/platform.h"
#include "platform/realcalls.h"

namespace qxplat {
namespace {

// Keeps one kernel handle in each object's storage: the init calls construct it there, the waits,
// posts and unlocks read it back, and the destroy calls close it. Both kinds of wait translate the
// OS answer through ResultOf.
static_assert(sizeof(HANDLE) <= sizeof(Semaphore::storage) &&
                  sizeof(HANDLE) <= sizeof(PlainMutex::storage),
              "a handle must fit the semaphore and mutex storage");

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
    // Only a mutex gives this: its owner thread ended without unlocking. The caller now owns it
    // and must still unlock it.
    case WAIT_ABANDONED:
      return WaitResult::kAbandoned;
    default:
      return WaitResult::kFailed;
  }
}

}  // namespace

bool RealSemInit(Semaphore* sem, std::uint32_t initial, std::uint32_t maximum) {
  // A maximum of 0 passes here, but the OS refuses it, so the handle is null and the result false.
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
  // The OS refuses a release of 0, so posting nothing succeeds here without a call.
  if (count == 0) return true;
  if (count > kSemaphoreMax) return false;
  // All or nothing: at count 4 with a ceiling of 5, posting 2 adds none and returns false.
  return ::ReleaseSemaphore(Handle(sem), static_cast<LONG>(count), nullptr) != 0;
}

bool SemDestroy(Semaphore* sem) { return ::CloseHandle(Handle(sem)) != 0; }

WaitResult PlainMutexLock(PlainMutex* mutex) {
  return ResultOf(::WaitForSingleObject(Handle(mutex), INFINITE));
}

bool PlainMutexUnlock(PlainMutex* mutex) { return ::ReleaseMutex(Handle(mutex)) != 0; }

bool PlainMutexDestroy(PlainMutex* mutex) { return ::CloseHandle(Handle(mutex)) != 0; }

}  // namespace qxplat
