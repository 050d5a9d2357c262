// Critical sections as recursive pthread mutexes.
#include <pthread.h>

#include <new>

#include "platform/platform.h"

namespace qxplat {
namespace {

// The mutex is built inside the caller's own bytes, so CsInit must run before the other calls.
static_assert(sizeof(pthread_mutex_t) <= sizeof(CriticalSection::storage),
              "CriticalSection storage too small for pthread_mutex_t");
static_assert(alignof(pthread_mutex_t) <= alignof(CriticalSection),
              "CriticalSection storage under-aligned for pthread_mutex_t");

pthread_mutex_t* Native(CriticalSection* cs) {
  // Launder yields a pointer to the mutex that placement new created in the raw bytes.
  return std::launder(reinterpret_cast<pthread_mutex_t*>(cs->storage));
}

}  // namespace

void CsInit(CriticalSection* cs) {
  pthread_mutexattr_t attr;
  pthread_mutexattr_init(&attr);
  // The owning thread can enter again without deadlock; two enters need two leaves before another
  // thread gets in.
  pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
  pthread_mutex_init(new (cs->storage) pthread_mutex_t, &attr);
  pthread_mutexattr_destroy(&attr);
}

void CsEnter(CriticalSection* cs) { pthread_mutex_lock(Native(cs)); }

void CsLeave(CriticalSection* cs) { pthread_mutex_unlock(Native(cs)); }

void CsDelete(CriticalSection* cs) { pthread_mutex_destroy(Native(cs)); }

}  // namespace qxplat
