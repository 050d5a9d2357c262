// The C++ runtime's thread services over slim reader-writer locks,
// condition variables and fiber-local storage (see runtimethreads.h).
//
// Records: a mutex or condition word holds the address of its record once it
// is made. Records come first from a table in the image, whose entries start
// in the unlocked state (all zero) and are never handed out twice, so the
// static mutexes of the runtime need nothing done when the DLL unloads; past
// the table they come from the heap. Two threads that make a word's record
// at once both take one, and the one whose exchange fails gives its record
// up (a table entry is then lost, a heap record freed).
//
// Keys: each of the kRuntimeKeys entries owns a fiber-local storage index
// whose callback (one function per entry, since the callback gets only the
// value) runs the entry's destructor. The system runs the callback as a
// thread ends, and FlsFree runs it for every thread's value still set.
#include "platform/win32/runtimethreads.h"

#include <windows.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <new>
#include <utility>

namespace qxplat {
namespace {

// ---- Records ---------------------------------------------------------------

struct LockRecord {
  SRWLOCK lock;
  // The holder's thread id, 0 when free. Only the holder writes its own id,
  // so a thread reading its own id is the holder.
  std::atomic<DWORD> owner;
  // How often the holder took it; read and written by the holder alone.
  unsigned depth;
  bool fromHeap;
};

struct CondRecord {
  CONDITION_VARIABLE cond;
  bool fromHeap;
};

// The records of the runtime's own static mutexes and its one condition, and
// room to spare.
constexpr int kTableLocks = 32;
constexpr int kTableConds = 8;
LockRecord g_lockTable[kTableLocks];
CondRecord g_condTable[kTableConds];
std::atomic<int> g_locksTaken{0};
std::atomic<int> g_condsTaken{0};

// Takes the next entry of a table of `size`, or answers -1 once it is used up.
int TakeEntry(std::atomic<int>* taken, int size) {
  int n = taken->load(std::memory_order_relaxed);
  while (n < size) {
    if (taken->compare_exchange_weak(n, n + 1, std::memory_order_relaxed)) return n;
  }
  return -1;
}

// A record in its initial state, or null when the heap has no room.
template <typename Record>
Record* NewRecord(Record* table, std::atomic<int>* taken, int size) {
  const int entry = TakeEntry(taken, size);
  if (entry >= 0) return &table[entry];
  Record* record = new (std::nothrow) Record{};
  if (record != nullptr) record->fromHeap = true;
  return record;
}

template <typename Record>
void GiveUp(Record* record) {
  if (record->fromHeap) delete record;
}

// The values a word holds before its record is made: POSIX's static
// initialisers (plain, error-checking, recursive) and a zeroed word. No record
// address is one of them.
bool Unmade(std::intptr_t value) { return value == 0 || (value >= -3 && value <= -1); }

// The record of `word`, made now when the word has none, or null when none
// can be made.
template <typename Record>
Record* RecordOf(std::intptr_t* word, Record* table, std::atomic<int>* taken, int size) {
  std::intptr_t value = __atomic_load_n(word, __ATOMIC_ACQUIRE);
  if (!Unmade(value)) return reinterpret_cast<Record*>(value);
  Record* made = NewRecord(table, taken, size);
  if (made == nullptr) return nullptr;
  if (__atomic_compare_exchange_n(word, &value, reinterpret_cast<std::intptr_t>(made), false,
                                  __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE)) {
    return made;
  }
  GiveUp(made);
  return reinterpret_cast<Record*>(value);
}

LockRecord* LockOf(RuntimeLockWord* word) {
  return RecordOf(word, g_lockTable, &g_locksTaken, kTableLocks);
}

CondRecord* CondOf(RuntimeCondWord* word) {
  return RecordOf(word, g_condTable, &g_condsTaken, kTableConds);
}

void Acquire(LockRecord* record) {
  const DWORD self = ::GetCurrentThreadId();
  if (record->owner.load(std::memory_order_relaxed) == self) {
    ++record->depth;
    return;
  }
  ::AcquireSRWLockExclusive(&record->lock);
  record->owner.store(self, std::memory_order_relaxed);
  record->depth = 1;
}

int Release(LockRecord* record) {
  if (record->owner.load(std::memory_order_relaxed) != ::GetCurrentThreadId()) return EPERM;
  if (--record->depth == 0) {
    record->owner.store(0, std::memory_order_relaxed);
    ::ReleaseSRWLockExclusive(&record->lock);
  }
  return 0;
}

// Serialises every once function; re-entrant, so that one may run another.
LockRecord g_onceLock;
constexpr RuntimeOnceWord kOnceDone = 1;

// ---- Keys ------------------------------------------------------------------

struct KeyEntry {
  // The entry's fiber-local storage index plus one; 0 while it has none.
  std::atomic<DWORD> slot;
  std::atomic<void (*)(void*)> destructor;
};

KeyEntry g_keys[kRuntimeKeys];
std::atomic<int> g_keysTaken{0};

template <std::size_t N>
void WINAPI RunDestructor(void* value) {
  void (*const destructor)(void*) = g_keys[N].destructor.load(std::memory_order_acquire);
  if (value != nullptr && destructor != nullptr) destructor(value);
}

template <std::size_t... N>
constexpr std::array<PFLS_CALLBACK_FUNCTION, sizeof...(N)> Callbacks(std::index_sequence<N...>) {
  return {&RunDestructor<N>...};
}

constexpr std::array<PFLS_CALLBACK_FUNCTION, kRuntimeKeys> kCallbacks =
    Callbacks(std::make_index_sequence<kRuntimeKeys>());

// The index plus one of `key`, or 0 for an unknown key.
DWORD SlotOf(RuntimeKey key) {
  if (key >= static_cast<RuntimeKey>(kRuntimeKeys)) return 0;
  return g_keys[key].slot.load(std::memory_order_acquire);
}

}  // namespace

int RuntimeLockInit(RuntimeLockWord* word) {
  if (word == nullptr) return EINVAL;
  LockRecord* made = NewRecord(g_lockTable, &g_locksTaken, kTableLocks);
  if (made == nullptr) return ENOMEM;
  __atomic_store_n(word, reinterpret_cast<std::intptr_t>(made), __ATOMIC_RELEASE);
  return 0;
}

int RuntimeLockDestroy(RuntimeLockWord* word) {
  if (word == nullptr) return EINVAL;
  const std::intptr_t value = __atomic_load_n(word, __ATOMIC_ACQUIRE);
  if (Unmade(value)) return 0;
  LockRecord* record = reinterpret_cast<LockRecord*>(value);
  if (record->owner.load(std::memory_order_relaxed) != 0) return EBUSY;
  __atomic_store_n(word, RuntimeLockWord{-1}, __ATOMIC_RELEASE);
  GiveUp(record);
  return 0;
}

int RuntimeLock(RuntimeLockWord* word) {
  if (word == nullptr) return EINVAL;
  LockRecord* record = LockOf(word);
  if (record == nullptr) return ENOMEM;
  Acquire(record);
  return 0;
}

int RuntimeUnlock(RuntimeLockWord* word) {
  if (word == nullptr) return EINVAL;
  const std::intptr_t value = __atomic_load_n(word, __ATOMIC_ACQUIRE);
  if (Unmade(value)) return EPERM;
  return Release(reinterpret_cast<LockRecord*>(value));
}

int RuntimeCondWait(RuntimeCondWord* cond, RuntimeLockWord* lock) {
  if (cond == nullptr || lock == nullptr) return EINVAL;
  const std::intptr_t value = __atomic_load_n(lock, __ATOMIC_ACQUIRE);
  if (Unmade(value)) return EPERM;
  LockRecord* record = reinterpret_cast<LockRecord*>(value);
  const DWORD self = ::GetCurrentThreadId();
  if (record->owner.load(std::memory_order_relaxed) != self) return EPERM;
  CondRecord* waitOn = CondOf(cond);
  if (waitOn == nullptr) return ENOMEM;
  const unsigned depth = record->depth;
  record->depth = 0;
  record->owner.store(0, std::memory_order_relaxed);
  ::SleepConditionVariableSRW(&waitOn->cond, &record->lock, INFINITE, 0);
  record->owner.store(self, std::memory_order_relaxed);
  record->depth = depth;
  return 0;
}

int RuntimeCondBroadcast(RuntimeCondWord* cond) {
  if (cond == nullptr) return EINVAL;
  // A condition nobody ever waited on has no record, and nobody to wake.
  const std::intptr_t value = __atomic_load_n(cond, __ATOMIC_ACQUIRE);
  if (Unmade(value)) return 0;
  ::WakeAllConditionVariable(&reinterpret_cast<CondRecord*>(value)->cond);
  return 0;
}

int RuntimeOnce(RuntimeOnceWord* word, void (*function)()) {
  if (word == nullptr || function == nullptr) return EINVAL;
  if (__atomic_load_n(word, __ATOMIC_ACQUIRE) == kOnceDone) return 0;
  Acquire(&g_onceLock);
  if (__atomic_load_n(word, __ATOMIC_ACQUIRE) != kOnceDone) {
    function();
    __atomic_store_n(word, kOnceDone, __ATOMIC_RELEASE);
  }
  Release(&g_onceLock);
  return 0;
}

int RuntimeKeyCreate(RuntimeKey* key, void (*destructor)(void*)) {
  if (key == nullptr) return EINVAL;
  const int entry = TakeEntry(&g_keysTaken, kRuntimeKeys);
  if (entry < 0) return EAGAIN;
  g_keys[entry].destructor.store(destructor, std::memory_order_release);
  const DWORD index = ::FlsAlloc(kCallbacks[static_cast<std::size_t>(entry)]);
  if (index == FLS_OUT_OF_INDEXES) return EAGAIN;
  g_keys[entry].slot.store(index + 1, std::memory_order_release);
  *key = static_cast<RuntimeKey>(entry);
  return 0;
}

void* RuntimeKeyGet(RuntimeKey key) {
  const DWORD slot = SlotOf(key);
  if (slot == 0) return nullptr;
  const DWORD error = ::GetLastError();
  void* const value = ::FlsGetValue(slot - 1);
  ::SetLastError(error);
  return value;
}

int RuntimeKeySet(RuntimeKey key, const void* value) {
  const DWORD slot = SlotOf(key);
  if (slot == 0) return EINVAL;
  const DWORD error = ::GetLastError();
  const BOOL set = ::FlsSetValue(slot - 1, const_cast<void*>(value));
  ::SetLastError(error);
  return set ? 0 : ENOMEM;
}

void RuntimeKeysRelease() {
  const int taken = g_keysTaken.load(std::memory_order_acquire);
  for (int entry = 0; entry < taken && entry < kRuntimeKeys; ++entry) {
    const DWORD slot = g_keys[entry].slot.exchange(0, std::memory_order_acq_rel);
    // The callbacks FlsFree runs read the destructor: it goes after them.
    if (slot != 0) ::FlsFree(slot - 1);
    g_keys[entry].destructor.store(nullptr, std::memory_order_release);
  }
  g_keysTaken.store(0, std::memory_order_release);
}

}  // namespace qxplat
