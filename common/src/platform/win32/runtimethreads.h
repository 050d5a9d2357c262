// The thread services GCC's C++ runtime asks of the system, made of Win32's
// own objects, so that the DLL needs no POSIX thread library.
//
// GCC's runtime, linked into the DLL, reaches threads through a handful of
// POSIX calls: a once word for its lazy set-ups, mutexes and one condition
// for the guards of function-local statics, the emergency pool of
// exceptions and the unwinder's table of frames, and one key for each
// thread's exception state (emulated thread-local storage). The words it
// hands over hold the POSIX library's layout: a mutex or condition word is
// pointer-sized and starts as a static initialiser (-1, -2 or -3, or 0), a
// once word is a long that starts at 0, a key is an unsigned number.
// dll/runtimehooks.cpp defines the POSIX names over these functions for the
// DLL alone; the tests call them here.
//
// Nothing here holds a system resource that outlives the DLL's image except
// the keys: a mutex or condition is a slim reader-writer lock or a condition
// variable in a record taken from a table inside the image (from the heap
// once the table is used up, given back by LockDestroy), which needs no
// teardown; a key is a fiber-local storage index, which RuntimeKeysRelease
// gives back when the DLL is unloaded.
//
// Every function answers 0 or an errno value, as the POSIX calls do.
#ifndef QXCOMMON_PLATFORM_WIN32_RUNTIMETHREADS_H
#define QXCOMMON_PLATFORM_WIN32_RUNTIMETHREADS_H

#include <cstdint>

namespace qxplat {

using RuntimeLockWord = std::intptr_t;
using RuntimeCondWord = std::intptr_t;
using RuntimeOnceWord = long;
using RuntimeKey = unsigned;

// The keys one process (or one load of the DLL) may create.
constexpr int kRuntimeKeys = 8;

// A mutex, re-entrant for the thread that holds it (the runtime's guard
// mutex is a recursive one; no runtime code locks a plain one twice). A word
// still holding a static initialiser gets its record at its first use.
int RuntimeLockInit(RuntimeLockWord* word);
int RuntimeLockDestroy(RuntimeLockWord* word);
int RuntimeLock(RuntimeLockWord* word);
// EPERM when the calling thread does not hold the lock.
int RuntimeUnlock(RuntimeLockWord* word);

// Waits on `cond`, letting go of `lock` (which the caller holds, however
// deeply) while it sleeps and holding it again as deeply before it returns.
// It may return without a broadcast, as POSIX allows.
int RuntimeCondWait(RuntimeCondWord* cond, RuntimeLockWord* lock);
int RuntimeCondBroadcast(RuntimeCondWord* cond);

// Runs `function` once for `word`: a caller that comes while it runs waits
// for its end. `function` may run Once on another word.
int RuntimeOnce(RuntimeOnceWord* word, void (*function)());

// A new key whose `destructor` (may be null) runs with a thread's value,
// when it is not null, as the thread ends, and with every thread's value
// when the keys are released. EAGAIN when all kRuntimeKeys are taken or the
// system has no index left.
int RuntimeKeyCreate(RuntimeKey* key, void (*destructor)(void*));
// A key's value on the calling thread: null for an unknown or released key.
// Neither call changes the thread's last-error value.
void* RuntimeKeyGet(RuntimeKey key);
int RuntimeKeySet(RuntimeKey key, const void* value);
// Gives back every key's index, running its destructor for every thread's
// value still set, and makes the keys unknown; later keys start afresh. For
// the DLL's unload, when no other thread uses the keys.
void RuntimeKeysRelease();

}  // namespace qxplat

#endif  // QXCOMMON_PLATFORM_WIN32_RUNTIMETHREADS_H
