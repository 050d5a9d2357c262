// The seam table, the same on every OS: the real calls of the OS's layer
// (realcalls.h) until a test replaces one; and the platform calls that go
// straight through it.
#include "platform/platform.h"
#include "platform/realcalls.h"

namespace qxplat {

namespace {

// The table is a local static, so it is built on the first call, even one from another file's
// static initialiser, and concurrent first calls wait until it is filled.
Seam& Table() {
  // Initialisers match members by position, which holds because platform.h makes the members from
  // this same list.
  static Seam seam{
#define QXPLAT_SEAM(entry, real, result, parameters) {&real},
#include "platform/seamlist.h"
#undef QXPLAT_SEAM
  };
  return seam;
}

}  // namespace

Seam& GetSeam() { return Table(); }

// Entries are stored one at a time, so a thread calling through the table meanwhile can meet some
// replaced entries and some real ones.
void ResetSeam() {
  Seam& s = Table();
#define QXPLAT_SEAM(entry, real, result, parameters) s.entry.store(&real);
#include "platform/seamlist.h"
#undef QXPLAT_SEAM
}

// The pointer is loaded anew at each call, so a replacement takes effect from the next call, while
// a call already under way finishes in the old function.
std::uint64_t MonotonicMicroseconds() {
  return GetSeam().monotonicNow.load(std::memory_order_acquire)();
}

std::int64_t TimeNow() { return GetSeam().timeNow.load(std::memory_order_acquire)(); }

bool SemInit(Semaphore* sem, std::uint32_t initial, std::uint32_t maximum) {
  return GetSeam().initSemaphore.load(std::memory_order_acquire)(sem, initial, maximum);
}

WaitResult SemWait(Semaphore* sem) {
  return GetSeam().waitSemaphore.load(std::memory_order_acquire)(sem, kWaitForever);
}

// Shares its entry with SemWait, so an `ms` equal to kWaitForever waits without limit here too.
WaitResult SemTimedWait(Semaphore* sem, std::uint32_t ms) {
  return GetSeam().waitSemaphore.load(std::memory_order_acquire)(sem, ms);
}

bool PlainMutexInit(PlainMutex* mutex) {
  return GetSeam().initPlainMutex.load(std::memory_order_acquire)(mutex);
}

WaitResult EventWait(Event* event, std::uint32_t ms) {
  return GetSeam().waitEvent.load(std::memory_order_acquire)(event, ms);
}

ThreadHandle ThreadCreate(std::uint32_t (*entry)(void*), void* arg, bool suspended,
                          std::uint32_t* id) {
  return GetSeam().createThread.load(std::memory_order_acquire)(entry, arg, suspended, id);
}

bool SocketsStart() { return GetSeam().startSockets.load(std::memory_order_acquire)(); }

void SocketsEnd() { GetSeam().endSockets.load(std::memory_order_acquire)(); }

SocketHandle OpenDatagramSocket() { return GetSeam().openSocket.load(std::memory_order_acquire)(); }

void* MapMemory(std::size_t size) {
  return GetSeam().mapMemory.load(std::memory_order_acquire)(size);
}

// The entry's answer is returned as it is, so callers must tell kSendRefused from -1 themselves.
long SendDatagram(SocketHandle socket, const void* data, std::size_t size,
                  const Ipv4SocketAddress& to) {
  return GetSeam().sendDatagram.load(std::memory_order_acquire)(socket, data, size, to.bytes,
                                                                sizeof to.bytes);
}

// On false the buffer holds an empty string, unless it was null or `size` was 0, when nothing is
// written.
bool ExecutablePath(char* buffer, std::size_t size) {
  if (buffer == nullptr || size == 0) return false;
  const long n = GetSeam().readExecutablePath.load(std::memory_order_acquire)(buffer, size);
  // An answer that fills the buffer may have been cut: treat it as unreadable.
  if (n <= 0 || static_cast<std::size_t>(n) >= size) {
    buffer[0] = '\0';
    return false;
  }
  // The entry writes no terminator. With `size` 16, a count of 15 puts it in buffer[15], the last
  // byte; a count of 16 was turned away above.
  buffer[n] = '\0';
  return true;
}

}  // namespace qxplat
