// Events as a word and an auto-reset kernel event. The word is 1 while the
// event is set: EventSet exchanges it to 1 and sets the kernel event only
// when it was 0, so setting a set event costs one atomic step and no system
// call. The waiter takes a setting by exchanging the word to 0, before and
// after each sleep on the kernel event; a kernel event left set by a setting
// the waiter already took wakes it once more, finds the word 0 and sleeps
// again for what is left of its time.
#include <windows.h>

#include <atomic>
#include <cstdint>
#include <new>

#include "platform/platform.h"
#include "platform/realcalls.h"

namespace qxplat {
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
