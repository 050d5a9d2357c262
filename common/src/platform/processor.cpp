// What depends on the processor, not on the OS: the fence that keeps a
// thread's later loads behind its last reading of the order clock, and the
// prefetch of storage about to be written.
#include <atomic>
#include <cstdint>

#include "platform/platform.h"

namespace qxplat {

void OrderClockFence() {
  // Both order clocks are read with instructions (or a system call) that
  // later loads may pass.
#if defined(__x86_64__) || defined(__i386__)
  __asm__ __volatile__("lfence" ::: "memory");
#elif defined(__aarch64__)
  __asm__ __volatile__("isb" ::: "memory");
#else
  std::atomic_thread_fence(std::memory_order_seq_cst);
#endif
}

namespace {

constexpr std::uintptr_t kLineBytes = 64;

#if defined(__x86_64__) || defined(__i386__)
// Whether the processor has prefetchw (CPUID 0x80000001, ECX bit 8): 1 or 0,
// -1 before the first look. Any thread may make the look; all find the same.
std::atomic<int> g_havePrefetchW{-1};

int LookForPrefetchW() {
  unsigned a = 0;
  unsigned b = 0;
  unsigned c = 0;
  unsigned d = 0;
  __asm__ __volatile__("cpuid" : "=a"(a), "=b"(b), "=c"(c), "=d"(d) : "a"(0x80000000u), "c"(0u));
  int have = 0;
  if (a >= 0x80000001u) {
    __asm__ __volatile__("cpuid"
                         : "=a"(a), "=b"(b), "=c"(c), "=d"(d)
                         : "a"(0x80000001u), "c"(0u));
    have = static_cast<int>((c >> 8) & 1u);
  }
  g_havePrefetchW.store(have, std::memory_order_relaxed);
  return have;
}
#endif

}  // namespace

void FetchLinesForWriting(const void* start, std::size_t bytes) {
  if (bytes == 0) return;
  const std::uintptr_t first = reinterpret_cast<std::uintptr_t>(start) & ~(kLineBytes - 1);
  const std::uintptr_t end = reinterpret_cast<std::uintptr_t>(start) + bytes;
#if defined(__x86_64__) || defined(__i386__)
  // A plain prefetch brings a line that another core holds as a shared copy,
  // and the write then still waits for that core to give it up; prefetchw
  // asks for it to be given up now.
  int have = g_havePrefetchW.load(std::memory_order_relaxed);
  if (have < 0) have = LookForPrefetchW();
  if (have != 0) {
    for (std::uintptr_t line = first; line < end; line += kLineBytes) {
      __asm__ __volatile__("prefetchw %0" : : "m"(*reinterpret_cast<const char*>(line)));
    }
    return;
  }
#endif
  for (std::uintptr_t line = first; line < end; line += kLineBytes) {
    __builtin_prefetch(reinterpret_cast<const void*>(line), 1, 3);
  }
}

}  // namespace qxplat
