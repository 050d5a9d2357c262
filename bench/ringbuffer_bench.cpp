// Cost of handing a 100-byte run through the ring buffer: one Write and one
// Read on the same thread, with the offsets walking round the storage so
// runs also wrap. The second case uses the logger queue's capacity.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>

#include "ringbuffer.h"

namespace {

void BM_RingBufferWriteRead(benchmark::State& state) {
  const std::int32_t capacity = static_cast<std::int32_t>(state.range(0));
  constexpr std::int32_t kRun = 100;
  CQxRingBuffer rb;
  if (!rb.Init(capacity)) {
    state.SkipWithError("Init failed");
    return;
  }
  unsigned char in[kRun];
  unsigned char out[kRun];
  std::memset(in, 0x5A, sizeof in);
  for (auto _ : state) {
    if (!rb.Write(in, kRun) || !rb.Read(out, kRun)) {
      state.SkipWithError("run refused");
      break;
    }
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * kRun);
}
BENCHMARK(BM_RingBufferWriteRead)->Arg(4096)->Arg(262144);

}  // namespace

BENCHMARK_MAIN();
