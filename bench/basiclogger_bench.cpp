// Cost of one log file entry in the writer, to a file in a fresh temporary
// directory, with the real clock. "PlainWay" is the same text entry made the
// straightforward way (clock read and local-time conversion per entry, one
// fprintf, one ftell) for comparison; it writes the same bytes.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "qxlogger/basiclogger.h"

namespace {

namespace fs = std::filesystem;

// A fresh temporary directory, removed with its files afterwards.
class BenchDir {
 public:
  BenchDir() {
    std::string pattern = (fs::temp_directory_path() / "qxbench-XXXXXX").string();
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    if (::mkdtemp(buffer.data()) != nullptr) m_path = buffer.data();
  }
  ~BenchDir() {
    std::error_code ignored;
    if (!m_path.empty()) fs::remove_all(m_path, ignored);
  }
  const std::string& path() const { return m_path; }

 private:
  std::string m_path;
};

const std::string kText(100, 'x');

std::vector<unsigned char> Bytes100() {
  std::vector<unsigned char> bytes(100);
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<unsigned char>(i * 37);
  return bytes;
}

void BM_WriteText100(benchmark::State& state) {
  BenchDir dir;
  CBasicLogger writer;
  writer.Open(1, 1, dir.path().c_str(), "bench");
  for (auto _ : state) {
    benchmark::DoNotOptimize(writer.WriteText(kText.c_str(), 101));
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_WriteText100);

void BM_WriteBinary100(benchmark::State& state) {
  BenchDir dir;
  const std::vector<unsigned char> bytes = Bytes100();
  CBasicLogger writer;
  writer.Open(1, 1, dir.path().c_str(), "bench");
  for (auto _ : state) {
    benchmark::DoNotOptimize(writer.WriteBinary(bytes.data(), 100));
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_WriteBinary100);

// The writer's own work: the OS write of its buffer is replaced by one that
// takes the bytes and drops them, so the kernel's copy into the page cache is
// left out.
long DropWrite(std::intptr_t, const void*, std::size_t size) { return static_cast<long>(size); }

void BM_WriteText100NoDisk(benchmark::State& state) {
  BenchDir dir;
  CBasicLogger writer;
  writer.Open(1, 1, dir.path().c_str(), "bench");
  qxplat::GetSeam().writeFile.store(&DropWrite);
  for (auto _ : state) {
    benchmark::DoNotOptimize(writer.WriteText(kText.c_str(), 101));
  }
  qxplat::ResetSeam();
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_WriteText100NoDisk);

void BM_WriteBinary100NoDisk(benchmark::State& state) {
  BenchDir dir;
  const std::vector<unsigned char> bytes = Bytes100();
  CBasicLogger writer;
  writer.Open(1, 1, dir.path().c_str(), "bench");
  qxplat::GetSeam().writeFile.store(&DropWrite);
  for (auto _ : state) {
    benchmark::DoNotOptimize(writer.WriteBinary(bytes.data(), 100));
  }
  qxplat::ResetSeam();
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_WriteBinary100NoDisk);

// One million text entries per iteration, from the open to the closed file.
void BM_WriteText100OpenToClose(benchmark::State& state) {
  constexpr int kEntries = 1000000;
  BenchDir dir;
  for (auto _ : state) {
    {
      CBasicLogger writer;
      writer.Open(1, 1, dir.path().c_str(), "bench");
      for (int i = 0; i < kEntries; ++i) {
        benchmark::DoNotOptimize(writer.WriteText(kText.c_str(), 101));
      }
    }
    state.PauseTiming();
    for (const auto& entry : fs::directory_iterator(dir.path())) fs::remove(entry.path());
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kEntries);
}
BENCHMARK(BM_WriteText100OpenToClose)->Unit(benchmark::kMillisecond);

void BM_PlainWayText100(benchmark::State& state) {
  BenchDir dir;
  const std::string path = dir.path() + "/plain.log";
  std::FILE* file = std::fopen(path.c_str(), "a");
  long position = 0;
  for (auto _ : state) {
    const std::time_t now = std::time(nullptr);
    std::tm t;
    ::localtime_r(&now, &t);
    std::fprintf(file, "%04d-%02d-%02d %02d:%02d:%02d %s\n", t.tm_year + 1900, t.tm_mon + 1,
                 t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec, kText.c_str());
    position = std::ftell(file);
    benchmark::DoNotOptimize(position);
  }
  std::fclose(file);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_PlainWayText100);

}  // namespace

BENCHMARK_MAIN();
