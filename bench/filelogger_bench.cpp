// The file logger's two costs: what an accepted WriteText of a 100-byte text
// costs the host thread that makes it (from 1 and from 4 threads at once),
// and how many such entries a second the logger thread gets onto disk, all
// flushed and closed, with hosts that retry whenever the queue is full.
// Files go below the system's temporary directory (TMPDIR).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "qxcommon.h"

namespace {

using Clock = std::chrono::steady_clock;

// A directory of this run's own under the system's temporary directory,
// removed with its log files.
class ScratchDir {
 public:
  ScratchDir() {
    const auto stamp = Clock::now().time_since_epoch().count();
    m_path = (std::filesystem::temp_directory_path() /
              ("qxbench-filelogger-" + std::to_string(stamp)))
                 .string();
    std::filesystem::create_directories(m_path);
  }
  ~ScratchDir() {
    std::error_code ignored;
    std::filesystem::remove_all(m_path, ignored);
  }
  const std::string& path() const { return m_path; }

 private:
  std::string m_path;
};

// A 100-character text: what every entry of these benchmarks carries.
const std::string& Text100() {
  static const std::string text(100, 'e');
  return text;
}

ZEMA::IQxFileLogger* OpenLogger(const std::string& dir, const char* name) {
  const SQxVersion version = kQxInterfaceVersion;
  ZEMA::IQxFileLogger* logger = QxCreateFileLogger(&version);
  if (logger != nullptr && !logger->Open(dir.c_str(), name, 0)) {
    logger->Release();
    return nullptr;
  }
  return logger;
}

// Nanoseconds of the value at fraction `q` (0..1) of sorted `samples`.
double Quantile(const std::vector<std::uint32_t>& samples, double q) {
  if (samples.empty()) return 0;
  const std::size_t at = static_cast<std::size_t>(q * static_cast<double>(samples.size() - 1));
  return samples[at];
}

// Median cost of reading the clock twice back to back: what every sample
// below carries besides the call itself.
double TimerOverheadNs() {
  std::vector<std::uint32_t> samples(200000);
  for (auto& s : samples) {
    const auto t0 = Clock::now();
    const auto t1 = Clock::now();
    s = static_cast<std::uint32_t>(std::chrono::nanoseconds(t1 - t0).count());
  }
  std::sort(samples.begin(), samples.end());
  return Quantile(samples, 0.5);
}

// Host threads each make WriteText calls of 100 characters on one logger,
// timing every call one by one: `bursts` bursts of `perBurst` calls, with
// `pauseMs` between bursts (0: back to back). Refused calls are counted, not
// timed, and not retried. Reported: median and 99th percentile of the
// accepted calls (a clock pair included; its own median is timer_ns).
void MeasureHostCalls(benchmark::State& state, int bursts, int perBurst, int pauseMs) {
  const int hosts = static_cast<int>(state.range(0));
  ScratchDir dir;
  const double timerNs = TimerOverheadNs();
  std::vector<std::uint32_t> accepted;
  std::int64_t refused = 0;
  for (auto _ : state) {
    ZEMA::IQxFileLogger* logger = OpenLogger(dir.path(), "host");
    if (logger == nullptr) {
      state.SkipWithError("no file logger");
      return;
    }
    std::vector<std::vector<std::uint32_t>> samples(static_cast<std::size_t>(hosts));
    std::vector<std::int64_t> refusals(static_cast<std::size_t>(hosts), 0);
    std::atomic<int> ready{0};
    std::vector<std::thread> threads;
    const auto start = Clock::now();
    for (int h = 0; h < hosts; ++h) {
      threads.emplace_back([&, h] {
        auto& mine = samples[static_cast<std::size_t>(h)];
        mine.reserve(static_cast<std::size_t>(bursts) * static_cast<std::size_t>(perBurst));
        const char* text = Text100().c_str();
        ready.fetch_add(1);
        while (ready.load() < hosts) {
        }
        for (int b = 0; b < bursts; ++b) {
          if (pauseMs > 0 && b > 0) std::this_thread::sleep_for(std::chrono::milliseconds(pauseMs));
          for (int i = 0; i < perBurst; ++i) {
            const auto t0 = Clock::now();
            const bool ok = logger->WriteText(text);
            const auto t1 = Clock::now();
            if (ok) {
              mine.push_back(
                  static_cast<std::uint32_t>(std::chrono::nanoseconds(t1 - t0).count()));
            } else {
              ++refusals[static_cast<std::size_t>(h)];
            }
          }
        }
      });
    }
    for (auto& t : threads) t.join();
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
    logger->Release();
    for (const auto& s : samples) accepted.insert(accepted.end(), s.begin(), s.end());
    for (std::int64_t r : refusals) refused += r;
  }
  std::sort(accepted.begin(), accepted.end());
  state.counters["median_ns"] = Quantile(accepted, 0.5);
  state.counters["p99_ns"] = Quantile(accepted, 0.99);
  state.counters["timer_ns"] = timerNs;
  state.counters["accepted"] = static_cast<double>(accepted.size());
  state.counters["refused"] = static_cast<double>(refused);
}

// Bursts that the queue can hold (all hosts together write fewer than its
// 2,400-odd 108-byte records), with pauses longer than the thread's idle
// step: nearly every call is accepted, as for a host that logs in bursts.
void BM_HostWriteText100Bursts(benchmark::State& state) {
  MeasureHostCalls(state, 100, 2000 / static_cast<int>(state.range(0)), 15);
}
BENCHMARK(BM_HostWriteText100Bursts)
    ->Arg(1)
    ->Arg(4)
    ->ArgName("hosts")
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// Calls back to back: the hosts outrun the logger thread, the queue is full
// most of the time and most calls are refused; the accepted ones are timed.
void BM_HostWriteText100Saturated(benchmark::State& state) {
  MeasureHostCalls(state, 1, 200000, 0);
}
BENCHMARK(BM_HostWriteText100Saturated)
    ->Arg(1)
    ->Arg(4)
    ->ArgName("hosts")
    ->Iterations(3)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// From the factory call to the return of the last Release: `hosts` threads
// write kEntries 100-character entries in all through one logger, each
// retrying a refused call until it is accepted; the last Release returns only
// once every entry is on disk and the file is closed. The file's size is
// checked against the entries' exact length.
void BM_LoggerThreadThroughput(benchmark::State& state) {
  const int hosts = static_cast<int>(state.range(0));
  constexpr std::int64_t kEntries = 2000000;
  const std::int64_t perHost = kEntries / hosts;
  const std::int64_t total = perHost * hosts;
  // "YYYY-MM-DD hh:mm:ss " + text + "\n".
  const std::uintmax_t lineBytes = 20 + Text100().size() + 1;
  double seconds = 0;
  std::int64_t retries = 0;
  for (auto _ : state) {
    ScratchDir dir;
    std::atomic<std::int64_t> refusals{0};
    const auto start = Clock::now();
    ZEMA::IQxFileLogger* logger = OpenLogger(dir.path(), "throughput");
    if (logger == nullptr) {
      state.SkipWithError("no file logger");
      return;
    }
    std::vector<std::thread> threads;
    for (int h = 0; h < hosts; ++h) {
      threads.emplace_back([&] {
        const char* text = Text100().c_str();
        std::int64_t mine = 0;
        for (std::int64_t i = 0; i < perHost; ++i) {
          while (!logger->WriteText(text)) {
            ++mine;
            std::this_thread::yield();
          }
        }
        refusals.fetch_add(mine);
      });
    }
    for (auto& t : threads) t.join();
    logger->Release();
    const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
    state.SetIterationTime(elapsed);
    seconds += elapsed;
    retries += refusals.load();

    std::error_code ec;
    std::uintmax_t size = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path(), ec)) {
      size += entry.file_size();
    }
    if (size != static_cast<std::uintmax_t>(total) * lineBytes) {
      state.SkipWithError("the log file does not hold every entry");
      return;
    }
  }
  state.counters["entries_per_s"] =
      static_cast<double>(total) * static_cast<double>(state.iterations()) / seconds;
  state.counters["retries"] = static_cast<double>(retries);
  state.SetItemsProcessed(total * state.iterations());
}
BENCHMARK(BM_LoggerThreadThroughput)
    ->Arg(1)
    ->Arg(4)
    ->ArgName("hosts")
    ->Iterations(1)
    ->Repetitions(5)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
