// Threads on Windows: _beginthreadex, with suspension, resumption and the
// forced end that the kernel offers itself.
//
// Each handle points to a small record shared by the owner and the new
// thread: the thread reads its entry function and argument from it and drops
// its share when it ends; the owner drops its share when it releases the
// handle. A thread ended by ThreadTerminate never drops its share, so the
// owner frees the record once that thread is gone.
//
// While a thread of the library runs, the DLL it runs in stays loaded: a
// host that unloads the DLL with FreeLibrary while a file logger still lives
// would otherwise leave the logger thread running in unmapped code. Each
// thread holds a reference to the DLL from before it starts; it gives it back
// as it ends, with FreeLibraryAndExitThread, so that it never returns into a
// DLL its release may have unloaded. When the library's objects are linked
// into the program itself there is nothing to hold.
#include <process.h>
#include <windows.h>

#include <atomic>
#include <new>

#include "platform/platform.h"
#include "platform/realcalls.h"

namespace qxplat {
namespace {

struct ThreadRecord {
  HANDLE handle = nullptr;
  std::uint32_t (*entry)(void*) = nullptr;
  void* arg = nullptr;
  // The thread's reference to the DLL, or null. Set before the thread
  // starts; taken (exchanged for null) by the thread as it ends or by
  // ThreadTerminate, whichever comes first, which then gives it back.
  std::atomic<HMODULE> pin{nullptr};
  std::atomic<int> shares{2};  // the owner's and the thread's
};

// Any address inside the module this code was linked into.
const char g_inThisModule = 0;

// A new reference to the DLL this code runs in, or null when the code is
// part of the program's own image (or the module cannot be found).
HMODULE PinThisDll() {
  const DWORD byAddress = GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS;
  const LPCWSTR address = reinterpret_cast<LPCWSTR>(&g_inThisModule);
  HMODULE self = nullptr;
  if (!::GetModuleHandleExW(byAddress | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT, address,
                            &self) ||
      self == ::GetModuleHandleW(nullptr)) {
    return nullptr;
  }
  HMODULE pinned = nullptr;
  return ::GetModuleHandleExW(byAddress, address, &pinned) ? pinned : nullptr;
}

ThreadRecord* Record(ThreadHandle handle) { return reinterpret_cast<ThreadRecord*>(handle); }

// Whether the thread has ended. SuspendThread refuses an ended thread, but
// ResumeThread answers 0 for it; the layer answers kNoSuspendCount for both.
bool Ended(const ThreadRecord* r) { return ::WaitForSingleObject(r->handle, 0) == WAIT_OBJECT_0; }

void Drop(ThreadRecord* r) {
  if (r->shares.fetch_sub(1, std::memory_order_acq_rel) == 1) delete r;
}

unsigned __stdcall Trampoline(void* arg) {
  ThreadRecord* r = static_cast<ThreadRecord*>(arg);
  const std::uint32_t code = r->entry(r->arg);
  const HMODULE pin = r->pin.exchange(nullptr, std::memory_order_acq_rel);
  Drop(r);
  // The reference may be the DLL's last, so no code of the DLL may run on
  // this thread once it is given back: FreeLibraryAndExitThread does not
  // return. The thread then ends without the runtime's _endthreadex; the
  // system runtime (msvcrt.dll) frees its data of the thread when the
  // thread detaches from it.
  if (pin != nullptr) ::FreeLibraryAndExitThread(pin, code);
  return code;
}

}  // namespace

ThreadHandle RealThreadCreate(std::uint32_t (*entry)(void*), void* arg, bool suspended,
                              std::uint32_t* id) {
  if (entry == nullptr) return kNoThread;
  ThreadRecord* r = new (std::nothrow) ThreadRecord;
  if (r == nullptr) return kNoThread;
  r->entry = entry;
  r->arg = arg;
  r->pin.store(PinThisDll(), std::memory_order_relaxed);
  unsigned threadId = 0;
  const std::uintptr_t handle =
      ::_beginthreadex(nullptr, 0, &Trampoline, r, suspended ? CREATE_SUSPENDED : 0, &threadId);
  if (handle == 0) {
    if (const HMODULE pin = r->pin.load(std::memory_order_relaxed)) ::FreeLibrary(pin);
    delete r;
    return kNoThread;
  }
  r->handle = reinterpret_cast<HANDLE>(handle);
  if (id != nullptr) *id = static_cast<std::uint32_t>(threadId);
  return reinterpret_cast<ThreadHandle>(r);
}

void ThreadWait(ThreadHandle thread) {
  ThreadRecord* r = Record(thread);
  if (r == nullptr) return;
  ::WaitForSingleObject(r->handle, INFINITE);
}

void ThreadTerminate(ThreadHandle thread) {
  ThreadRecord* r = Record(thread);
  if (r == nullptr) return;
  // TerminateThread only begins the end; the wait makes it certain.
  ::TerminateThread(r->handle, 0);
  ::WaitForSingleObject(r->handle, INFINITE);
  // A thread ended before it gave its reference back: this caller runs in
  // the DLL too, holding a reference of its own, so the DLL stays loaded.
  if (const HMODULE pin = r->pin.exchange(nullptr, std::memory_order_acq_rel)) ::FreeLibrary(pin);
  ::CloseHandle(r->handle);
  // The thread is gone: whether or not it dropped its share, nobody else
  // can reach the record now.
  delete r;
}

void ThreadRelease(ThreadHandle thread) {
  ThreadRecord* r = Record(thread);
  if (r == nullptr) return;
  ::CloseHandle(r->handle);
  Drop(r);
}

bool ThreadHasEnded(ThreadHandle thread) {
  const ThreadRecord* r = Record(thread);
  return r == nullptr || Ended(r);
}

std::uint32_t ThreadSuspend(ThreadHandle thread) {
  ThreadRecord* r = Record(thread);
  if (r == nullptr || Ended(r)) return kNoSuspendCount;
  const DWORD previous = ::SuspendThread(r->handle);
  if (previous == static_cast<DWORD>(-1)) return kNoSuspendCount;
  if (previous == 0) {
    // SuspendThread only asks the thread to stop; reading its context
    // returns once it has.
    CONTEXT context;
    context.ContextFlags = CONTEXT_CONTROL;
    ::GetThreadContext(r->handle, &context);
  }
  return static_cast<std::uint32_t>(previous);
}

std::uint32_t ThreadResume(ThreadHandle thread) {
  ThreadRecord* r = Record(thread);
  if (r == nullptr || Ended(r)) return kNoSuspendCount;
  const DWORD previous = ::ResumeThread(r->handle);
  return previous == static_cast<DWORD>(-1) ? kNoSuspendCount
                                            : static_cast<std::uint32_t>(previous);
}

// Windows runs a console handler on a thread of its own, never on one of the
// library's: there is nothing to block.
void BlockHostSignals() {}

namespace {

// Thread-local slots of the OS's, taken when the library is loaded: the runtime's own
// thread-local variables would allocate (and open handles) at a thread's first use, and
// MinGW's take a slot of the threads runtime that is never given back. The call depth
// slot's value is the count itself; without it no call counts as interrupting another.
// The queue slot is fiber-local storage, whose callback tells the library that a thread
// with a queue has ended. Both are given back when the DLL is unloaded (DllMain below).
const DWORD g_callDepthSlot = ::TlsAlloc();
DWORD g_queueSlot = FLS_OUT_OF_INDEXES;
void (*g_atThreadEnd)(void* value) = nullptr;
// Set while the DLL is being unloaded: FlsFree then calls the callback for every thread
// that has a value, on the unloading thread, and nothing is to be done for them.
std::atomic<bool> g_unloading{false};

void NTAPI OnThreadEndWithQueue(void* value) {
  if (value == nullptr || g_unloading.load(std::memory_order_acquire)) return;
  if (g_atThreadEnd != nullptr) g_atThreadEnd(value);
}

}  // namespace

bool StartThreadQueueSlots(void (*atThreadEnd)(void* value)) {
  g_atThreadEnd = atThreadEnd;
  g_queueSlot = ::FlsAlloc(&OnThreadEndWithQueue);
  return g_queueSlot != FLS_OUT_OF_INDEXES;
}

void* ThreadQueueSlot() {
  return g_queueSlot == FLS_OUT_OF_INDEXES ? nullptr : ::FlsGetValue(g_queueSlot);
}

void SetThreadQueueSlot(void* value) {
  if (g_queueSlot != FLS_OUT_OF_INDEXES) ::FlsSetValue(g_queueSlot, value);
}

// FlushProcessWriteBuffers makes every processor that runs a thread of the
// process pass a full barrier (Windows Vista and later).
void LightFence() { std::atomic_signal_fence(std::memory_order_seq_cst); }

bool HeavyFence() {
  ::FlushProcessWriteBuffers();
  return true;
}

// Thread identifiers are unique among running threads and never 0.
std::uintptr_t ThreadToken() { return (static_cast<std::uintptr_t>(::GetCurrentThreadId()) + 1) * 4; }

// Windows runs no handler in the middle of a thread's code that could call a logger, and
// no call is left half done but by the thread's end: the frame is not needed.
int EnterCall(const void* frame) {
  static_cast<void>(frame);
  if (g_callDepthSlot == TLS_OUT_OF_INDEXES) return 0;
  const std::intptr_t depth = reinterpret_cast<std::intptr_t>(::TlsGetValue(g_callDepthSlot));
  ::TlsSetValue(g_callDepthSlot, reinterpret_cast<void*>(depth + 1));
  return static_cast<int>(depth);
}

void LeaveCall() {
  if (g_callDepthSlot == TLS_OUT_OF_INDEXES) return;
  const std::intptr_t depth = reinterpret_cast<std::intptr_t>(::TlsGetValue(g_callDepthSlot));
  if (depth > 0) ::TlsSetValue(g_callDepthSlot, reinterpret_cast<void*>(depth - 1));
}

// Windows makes no copies of a process (there is no fork).
bool CallInProcessCopy(void (*handler)()) {
  static_cast<void>(handler);
  return true;
}

}  // namespace qxplat

// The DLL's entry point (the runtime's start-up code calls it; in a program that links the
// library's objects itself it is never called). When a host unloads the DLL with
// FreeLibrary (`reserved` is null), the slots taken at load are given back, so that loading
// and unloading the DLL again and again uses no slot up; at the process's end (`reserved` is
// not null) nothing is needed. Fiber-local callbacks that FlsFree makes for other threads'
// values then do nothing.
extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved) {
  static_cast<void>(instance);
  if (reason == DLL_PROCESS_DETACH && reserved == nullptr) {
    qxplat::g_unloading.store(true, std::memory_order_release);
    if (qxplat::g_queueSlot != FLS_OUT_OF_INDEXES) ::FlsFree(qxplat::g_queueSlot);
    if (qxplat::g_callDepthSlot != TLS_OUT_OF_INDEXES) ::TlsFree(qxplat::g_callDepthSlot);
  }
  return TRUE;
}
