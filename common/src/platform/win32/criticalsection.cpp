// Critical sections of the Windows kernel.
#include <windows.h>

#include <new>

#include "platform/platform.h"

namespace qxplat {
namespace {

// Builds each kernel critical section inside the caller's own storage, so CsInit must come before
// the other calls and CsDelete last, and the storage must not be moved or copied in between.
static_assert(sizeof(CRITICAL_SECTION) <= sizeof(CriticalSection::storage),
              "CriticalSection storage too small for CRITICAL_SECTION");
static_assert(alignof(CRITICAL_SECTION) <= alignof(CriticalSection),
              "CriticalSection storage under-aligned for CRITICAL_SECTION");

CRITICAL_SECTION* Native(CriticalSection* cs) {
  // std::launder gives a valid pointer to the object CsInit constructed in these bytes.
  return std::launder(reinterpret_cast<CRITICAL_SECTION*>(cs->storage));
}

}  // namespace

void CsInit(CriticalSection* cs) {
  ::InitializeCriticalSection(new (cs->storage) CRITICAL_SECTION);
}

void CsEnter(CriticalSection* cs) { ::EnterCriticalSection(Native(cs)); }

void CsLeave(CriticalSection* cs) { ::LeaveCriticalSection(Native(cs)); }

void CsDelete(CriticalSection* cs) { ::DeleteCriticalSection(Native(cs)); }

}  // namespace qxplat
