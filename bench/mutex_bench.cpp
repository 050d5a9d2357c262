// Cost of an uncontended CQxMutex Lock/Unlock pair, bare and through a guard,
// and of a re-entrant second level.
#include <benchmark/benchmark.h>

#include "qxmutex.h"

namespace {

void BM_MutexLockUnlock(benchmark::State& state) {
  CQxMutex mutex;
  for (auto _ : state) {
    mutex.Lock();
    mutex.Unlock();
  }
}
BENCHMARK(BM_MutexLockUnlock);

void BM_MutexGuard(benchmark::State& state) {
  CQxMutex mutex;
  for (auto _ : state) {
    CQxLockGuard hold(mutex);
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_MutexGuard);

void BM_MutexReentrantLevel(benchmark::State& state) {
  CQxMutex mutex;
  mutex.Lock();
  for (auto _ : state) {
    mutex.Lock();
    mutex.Unlock();
  }
  mutex.Unlock();
}
BENCHMARK(BM_MutexReentrantLevel);

}  // namespace

BENCHMARK_MAIN();
