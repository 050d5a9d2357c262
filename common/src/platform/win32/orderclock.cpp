// The order clock on Windows: the processor's time stamp counter, read with
// rdtscp, where the processor says the counter is invariant (it then runs at
// one rate on every processor, and Windows keeps the processors' counters
// together); else QueryPerformanceCounter, which the system keeps the same on
// every processor. The performance counter often counts at only 10 MHz, too
// coarse to tell apart two calls of which one happened just before the other
// on another processor; the time stamp counter counts at the processor's rate.
//
// rdtscp is not executed before the thread's earlier instructions, its loads
// included, have completed; a fence before QueryPerformanceCounter gives the
// same however the system reads the counter.
#include <windows.h>

#include <atomic>
#include <cstdint>

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#include <x86intrin.h>
#endif

#include "platform/platform.h"

namespace qxplat {
namespace {

#if defined(__x86_64__) || defined(__i386__)
bool InvariantTimeStampCounter() {
  unsigned a = 0, b = 0, c = 0, d = 0;
  if (__get_cpuid(0x80000000u, &a, &b, &c, &d) == 0 || a < 0x80000007u) return false;
  if (__get_cpuid(0x80000001u, &a, &b, &c, &d) == 0 || (d & (1u << 27)) == 0) return false;  // rdtscp
  if (__get_cpuid(0x80000007u, &a, &b, &c, &d) == 0) return false;
  return (d & (1u << 8)) != 0;  // invariant counter
}
const bool g_useCounter = InvariantTimeStampCounter();
#else
const bool g_useCounter = false;
#endif

std::uint64_t PerformanceCounter() {
  LARGE_INTEGER now;
  ::QueryPerformanceCounter(&now);
  return static_cast<std::uint64_t>(now.QuadPart);
}

std::uint64_t PerformanceFrequency() {
  LARGE_INTEGER frequency;
  ::QueryPerformanceFrequency(&frequency);
  return frequency.QuadPart > 0 ? static_cast<std::uint64_t>(frequency.QuadPart) : 1;
}

std::uint64_t ReadCounter() {
#if defined(__x86_64__) || defined(__i386__)
  unsigned processor = 0;
  return __rdtscp(&processor);
#else
  return 0;
#endif
}

// The time stamp counter's rate is learnt against the performance counter:
// both are read when the library is loaded and again later, once at least a
// millisecond has passed; until then a rate of 3 GHz is assumed.
const std::uint64_t g_loadCounter = g_useCounter ? ReadCounter() : 0;
const std::uint64_t g_loadPerformance = PerformanceCounter();
const std::uint64_t g_performanceFrequency = PerformanceFrequency();
std::atomic<std::uint64_t> g_counterPerMicrosecond{0};

}  // namespace

std::uint64_t OrderClockNow() {
  if (g_useCounter) return ReadCounter();
  OrderClockFence();
  return PerformanceCounter();
}

std::uint64_t OrderClockTicksPerMicrosecond() {
  if (!g_useCounter) {
    const std::uint64_t perMicrosecond = g_performanceFrequency / 1000000u;
    return perMicrosecond > 0 ? perMicrosecond : 1;
  }
  const std::uint64_t learnt = g_counterPerMicrosecond.load(std::memory_order_relaxed);
  if (learnt != 0) return learnt;
  const std::uint64_t performance = PerformanceCounter() - g_loadPerformance;
  const std::uint64_t counter = ReadCounter() - g_loadCounter;
  const double microseconds =
      static_cast<double>(performance) * 1e6 / static_cast<double>(g_performanceFrequency);
  if (microseconds < 1000.0) return 3000;
  const std::uint64_t rate = static_cast<std::uint64_t>(static_cast<double>(counter) / microseconds);
  if (rate == 0) return 3000;
  g_counterPerMicrosecond.store(rate, std::memory_order_relaxed);
  return rate;
}

}  // namespace qxplat
