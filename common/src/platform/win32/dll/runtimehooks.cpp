// Linked into qxcommon.dll alone: the POSIX thread calls that GCC's C++
// runtime (libstdc++'s static guards and exception pool, libgcc's unwinder
// and emulated thread-local storage) makes, met by the library's own Win32
// layer (runtimethreads.h), so that the linker takes nothing from the POSIX
// thread library. That library would take a thread-local storage index at
// every load and never give it back: a host that loads and unloads the DLL
// over and over would run out of them. These are every call the runtime
// makes; one more would pull the library in again, whose definitions of these
// same names the linker then refuses.
//
// The library's code is built with the stack protector and, optimised, with
// _FORTIFY_SOURCE; the guard value and the two failure calls they need are
// here too, in place of those of GCC's libssp, whose guard is set up at load
// with CryptAcquireContext, an ADVAPI32 call that loads more DLLs while the
// loader lock is held. The guard is set as MSVC's startup sets its cookie,
// from the clocks, the process and thread ids and the stack's address. The
// checked copies of _FORTIFY_SOURCE (__memcpy_chk and the like) still come
// from libssp.
//
// A TLS callback sets the guard when the DLL is loaded, before any of its
// other code runs (the loader runs TLS callbacks before the entry point), and
// gives back the runtime's keys when the DLL is unloaded (FreeLibrary), not
// when the process ends: then the other threads are gone and their values
// with the process. This file is built without the stack protector: the
// callback changes the guard that a protected function of its own would
// check on its way out.
//
// The test programs link the library's objects with the POSIX thread library
// that std::thread needs, and not this file.
#include <pthread.h>
#include <windows.h>

#include <cstdint>
#include <type_traits>

#include "platform/win32/runtimethreads.h"

static_assert(std::is_same_v<pthread_mutex_t, qxplat::RuntimeLockWord> &&
                  std::is_same_v<pthread_cond_t, qxplat::RuntimeCondWord> &&
                  std::is_same_v<pthread_once_t, qxplat::RuntimeOnceWord> &&
                  std::is_same_v<pthread_key_t, qxplat::RuntimeKey>,
              "the runtime's thread words are not the layer's");

extern "C" {

int pthread_mutex_init(pthread_mutex_t* m, const pthread_mutexattr_t*) {
  return qxplat::RuntimeLockInit(m);
}
int pthread_mutex_destroy(pthread_mutex_t* m) { return qxplat::RuntimeLockDestroy(m); }
int pthread_mutex_lock(pthread_mutex_t* m) { return qxplat::RuntimeLock(m); }
int pthread_mutex_unlock(pthread_mutex_t* m) { return qxplat::RuntimeUnlock(m); }
int pthread_cond_wait(pthread_cond_t* cv, pthread_mutex_t* external_mutex) {
  return qxplat::RuntimeCondWait(cv, external_mutex);
}
int pthread_cond_broadcast(pthread_cond_t* cv) { return qxplat::RuntimeCondBroadcast(cv); }
int pthread_once(pthread_once_t* o, void (*func)(void)) { return qxplat::RuntimeOnce(o, func); }
int pthread_key_create(pthread_key_t* key, void (*dest)(void*)) {
  return qxplat::RuntimeKeyCreate(key, dest);
}
void* pthread_getspecific(pthread_key_t key) { return qxplat::RuntimeKeyGet(key); }
int pthread_setspecific(pthread_key_t key, const void* value) {
  return qxplat::RuntimeKeySet(key, value);
}

// A nonzero guard whose low bytes stop string copies, until the load sets
// one of its own.
void* __stack_chk_guard = reinterpret_cast<void*>(std::uintptr_t{0xff0a0000u});

// A protected function found its guard overwritten, or a checked copy its
// buffer too small: the stack or the heap is corrupt, and nothing more of the
// process may run. The exit code is the one Windows gives such a process.
[[noreturn]] void __stack_chk_fail() {
  ::TerminateProcess(::GetCurrentProcess(), STATUS_STACK_BUFFER_OVERRUN);
  __builtin_unreachable();
}

[[noreturn]] void __chk_fail() { __stack_chk_fail(); }

}  // extern "C"

namespace {

void SetStackGuard() {
  FILETIME now;
  ::GetSystemTimeAsFileTime(&now);
  LARGE_INTEGER counter;
  ::QueryPerformanceCounter(&counter);
  std::uint64_t mixed = (std::uint64_t{now.dwHighDateTime} << 32) ^ now.dwLowDateTime;
  mixed ^= static_cast<std::uint64_t>(counter.QuadPart);
  mixed ^= static_cast<std::uint64_t>(::GetCurrentProcessId()) << 16;
  mixed ^= ::GetCurrentThreadId();
  mixed ^= ::GetTickCount64() << 24;
  mixed ^= reinterpret_cast<std::uintptr_t>(&counter);
  std::uintptr_t guard = static_cast<std::uintptr_t>(mixed ^ (mixed >> 32));
  if (guard == 0) guard = 0xff0a0000u;
  __stack_chk_guard = reinterpret_cast<void*>(guard);
}

void NTAPI OnDllEvent(PVOID, DWORD reason, PVOID processEnds) {
  if (reason == DLL_PROCESS_ATTACH) SetStackGuard();
  if (reason == DLL_PROCESS_DETACH && processEnds == nullptr) qxplat::RuntimeKeysRelease();
}

}  // namespace

// The loader runs every callback listed between the runtime's .CRT$XLA and
// .CRT$XLZ; the linker orders the sections by name.
extern "C" {
__attribute__((section(".CRT$XLF"), used)) PIMAGE_TLS_CALLBACK qxcommon_runtime_tls_callback =
    &OnDllEvent;
}
