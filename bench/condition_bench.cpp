// A signal-wake round trip between two threads: the benchmark thread hands a
// turn to a partner, which wakes, hands it back and wakes the benchmark
// thread; one iteration is two signals and two wake-ups. CQxCondition on a
// CQxMutex beside std::condition_variable on a std::mutex.
#include <benchmark/benchmark.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include "qxcondition.h"
#include "qxmutex.h"

namespace {

void BM_QxCondition_PingPong(benchmark::State& state) {
  CQxMutex mutex;
  CQxCondition toPartner;
  CQxCondition toBench;
  int turn = 0;  // guarded by mutex: 1 the partner's, 0 the benchmark's, -1 stop
  std::thread partner([&] {
    CQxLockGuard hold(mutex);
    for (;;) {
      while (turn == 0) toPartner.Wait(mutex);
      if (turn < 0) return;
      turn = 0;
      toBench.Signal();
    }
  });
  for (auto _ : state) {
    CQxLockGuard hold(mutex);
    turn = 1;
    toPartner.Signal();
    while (turn != 0) toBench.Wait(mutex);
  }
  {
    CQxLockGuard hold(mutex);
    turn = -1;
    toPartner.Signal();
  }
  partner.join();
}
BENCHMARK(BM_QxCondition_PingPong)->UseRealTime();

void BM_StdConditionVariable_PingPong(benchmark::State& state) {
  std::mutex mutex;
  std::condition_variable toPartner;
  std::condition_variable toBench;
  int turn = 0;  // guarded by mutex, as above
  std::thread partner([&] {
    std::unique_lock<std::mutex> hold(mutex);
    for (;;) {
      toPartner.wait(hold, [&] { return turn != 0; });
      if (turn < 0) return;
      turn = 0;
      toBench.notify_one();
    }
  });
  for (auto _ : state) {
    std::unique_lock<std::mutex> hold(mutex);
    turn = 1;
    toPartner.notify_one();
    toBench.wait(hold, [&] { return turn == 0; });
  }
  {
    std::lock_guard<std::mutex> hold(mutex);
    turn = -1;
    toPartner.notify_one();
  }
  partner.join();
}
BENCHMARK(BM_StdConditionVariable_PingPong)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
