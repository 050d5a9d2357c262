// Cost of taking and giving back a read hold with nobody else on the lock:
// CQxRWLock (a mutex and, on this path, no condition) beside
// std::shared_mutex. The write hold is measured the same way.
#include <benchmark/benchmark.h>

#include <shared_mutex>

#include "qxmutex.h"

namespace {

void BM_QxRWLock_ReadUncontended(benchmark::State& state) {
  CQxRWLock lock;
  for (auto _ : state) {
    lock.ReadLock();
    lock.Unlock();
  }
}
BENCHMARK(BM_QxRWLock_ReadUncontended);

void BM_StdSharedMutex_ReadUncontended(benchmark::State& state) {
  std::shared_mutex lock;
  for (auto _ : state) {
    lock.lock_shared();
    lock.unlock_shared();
  }
}
BENCHMARK(BM_StdSharedMutex_ReadUncontended);

void BM_QxRWLock_WriteUncontended(benchmark::State& state) {
  CQxRWLock lock;
  for (auto _ : state) {
    lock.WriteLock();
    lock.Unlock();
  }
}
BENCHMARK(BM_QxRWLock_WriteUncontended);

void BM_StdSharedMutex_WriteUncontended(benchmark::State& state) {
  std::shared_mutex lock;
  for (auto _ : state) {
    lock.lock();
    lock.unlock();
  }
}
BENCHMARK(BM_StdSharedMutex_WriteUncontended);

}  // namespace

BENCHMARK_MAIN();
