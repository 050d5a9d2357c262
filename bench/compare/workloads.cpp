// The measured bodies. The harness does the same for every library: the same
// text, the same clock (steady_clock, read around each timed call), latency
// arrays allocated and touched before the hosts start, a spin barrier that
// lets all hosts go at once, and the same retry (yield, then call again).
#include "workloads.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <system_error>
#include <thread>
#include <vector>

#include "threads.h"
#include "tracewindow.h"

namespace {

using Clock = std::chrono::steady_clock;

// Calls made back to back in one burst of a paced job. Measure also sizes the latency arrays with
// it.
constexpr int kPacedBurst = 32;

double ThreadCpuSeconds(clockid_t clock = CLOCK_THREAD_CPUTIME_ID) {
  timespec ts{};
  clock_gettime(clock, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// The CPU seconds of the given threads together.
double ThreadsCpuSeconds(std::vector<std::thread>& threads) {
  // The threads must not have been joined yet, since their CPU clocks are looked up through their
  // handles. Measure therefore takes both readings of the busy loops before it joins them.
  double sum = 0;
  for (auto& t : threads) {
    clockid_t clock{};
    if (pthread_getcpuclockid(t.native_handle(), &clock) == 0) sum += ThreadCpuSeconds(clock);
  }
  return sum;
}

double ProcessCpuSeconds(const rusage& usage) {
  const auto seconds = [](const timeval& tv) {
    return static_cast<double>(tv.tv_sec) + static_cast<double>(tv.tv_usec) * 1e-6;
  };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

std::uint32_t TimerOverheadNs() {
  std::vector<std::uint32_t> samples(100000);
  for (auto& s : samples) {
    const auto t0 = Clock::now();
    const auto t1 = Clock::now();
    s = static_cast<std::uint32_t>(std::chrono::nanoseconds(t1 - t0).count());
  }
  // The median, so that a few readings stretched by preemption do not count. nth_element puts just
  // the middle sample in its sorted place, which is enough here.
  std::nth_element(samples.begin(), samples.begin() + samples.size() / 2, samples.end());
  return samples[samples.size() / 2];
}

// The sample at quantile q (0..1) of sorted samples, by nearest rank.
double Quantile(const std::vector<std::uint32_t>& sorted, double q) {
  if (sorted.empty()) return 0;
  // The product is cut to an index: 100 samples at q 0.999 give 99.9 and so index 99, the largest.
  // The clamp below covers q = 1.
  std::size_t rank = static_cast<std::size_t>(q * static_cast<double>(sorted.size()));
  if (rank >= sorted.size()) rank = sorted.size() - 1;
  return sorted[rank];
}

// The deadline is absolute, so a sleep cut short by a signal resumes towards the same moment, and
// a deadline already past returns at once. `tv_nsec` must stay below one billion, which AddNs sees
// to.
void SleepUntil(const timespec& deadline) {
  while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &deadline, nullptr) != 0) {
  }
}

void AddNs(timespec& ts, long ns) {
  ts.tv_nsec += ns;
  // Carries whole seconds: 999999900 ns plus 200 becomes one more second and 100 ns.
  while (ts.tv_nsec >= 1000000000L) {
    ts.tv_nsec -= 1000000000L;
    ++ts.tv_sec;
  }
}

// Lines of the regular files below `dir` that end in `text` (after at least
// one byte of prefix: every library stamps its entries). Symbolic links are
// skipped, so a file is never counted twice. Answers -1 when a file cannot be
// read.
std::int64_t CountEntries(const std::string& dir, const std::string& text) {
  std::int64_t count = 0;
  std::error_code ec;
  std::vector<char> chunk(1 << 20);
  std::string line;
  for (auto it = std::filesystem::recursive_directory_iterator(dir, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    if (it->symlink_status().type() != std::filesystem::file_type::regular) continue;
    std::ifstream in(it->path(), std::ios::binary);
    if (!in) return -1;
    // Drops an unterminated last line of the previous file, which must not run into the first line
    // of this one.
    line.clear();
    for (;;) {
      in.read(chunk.data(), static_cast<std::streamsize>(chunk.size()));
      const std::size_t got = static_cast<std::size_t>(in.gcount());
      if (got == 0) break;
      std::size_t from = 0;
      while (from < got) {
        const void* nl = std::memchr(chunk.data() + from, '\n', got - from);
        const std::size_t end =
            nl == nullptr ? got
                          : static_cast<std::size_t>(static_cast<const char*>(nl) - chunk.data());
        // `line` lives across chunks, so an entry split by a chunk boundary is put together before
        // it is compared. Without a newline in the rest of the chunk the loop stops and the next
        // read appends to it.
        line.append(chunk.data() + from, end - from);
        if (nl == nullptr) break;
        // Strictly longer, so a bare `text` without any stamp is not an entry.
        if (line.size() > text.size() &&
            line.compare(line.size() - text.size(), text.size(), text) == 0) {
          ++count;
        }
        line.clear();
        from = end + 1;
      }
    }
  }
  return ec ? -1 : count;
}

std::int64_t DiskBytes(const std::string& dir) {
  std::int64_t bytes = 0;
  std::error_code ec;
  for (auto it = std::filesystem::recursive_directory_iterator(dir, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    if (it->symlink_status().type() != std::filesystem::file_type::regular) continue;
    // The length of the file, not the blocks it occupies. A file whose size cannot be read adds
    // nothing.
    const auto size = std::filesystem::file_size(it->path(), ec);
    if (!ec) bytes += static_cast<std::int64_t>(size);
  }
  return bytes;
}

void SetError(Outcome& out, const char* text) {
  std::snprintf(out.error, sizeof out.error, "%s", text);
}

// What one host thread did, written once when it ends. Hosts count on their
// own stacks while they run and each tally has a cache line of its own, so
// the harness adds no traffic between the hosts' caches.
struct alignas(64) HostTally {
  // Stored before the host reports ready, unlike the other fields, because Measure needs it while
  // the hosts still wait.
  int tid = 0;
  std::int64_t calls = 0;
  std::int64_t accepted = 0;
  std::size_t samples = 0;          // timed accepted calls stored in its array
  double cpu = 0;                   // its own CPU seconds while it ran
  std::int64_t worstNs = 0;         // longest wait for one entry, retries included
  std::int64_t worstAttemptNs = 0;  // longest single call
};

}  // namespace

std::string EntryText(int length) {
  std::string text(static_cast<std::size_t>(length), ' ');
  static const char kLetters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  for (int i = 0; i < length; ++i) {
    // The modulus leaves out the literal's terminating null, so 36 characters repeat: a length of
    // 40 ends in "abcd". The text holds no newline, which CountEntries relies on to match one
    // entry per line.
    text[static_cast<std::size_t>(i)] = kLetters[i % (sizeof kLetters - 1)];
  }
  return text;
}

namespace {

// The plain write(2) floor: no library and no host loop around each entry.
// One thread copies the stamped line (stamped once: the floor of a logger
// that reads the clock for nothing) into a buffer of `job.bufferKiB` KiB and
// writes the buffer with write(2) to a file opened O_APPEND whenever the next
// line does not fit, then at the end; the entries are counted on disk after.
Outcome MeasurePlainFloor(const Job& job, const std::string& dir, const Settings& settings) {
  Outcome out;
  // Clears the padding as well as the fields; traced runs copy an Outcome between processes as raw
  // bytes.
  std::memset(&out, 0, sizeof out);
  // The stamp supplies the prefix that CountEntries asks for. Stamp and newline add 21 bytes to
  // the text.
  const std::string line = "2027-01-03 12:00:00 " + EntryText(job.textLength) + "\n";
  std::vector<char> buffer(static_cast<std::size_t>(job.bufferKiB) * 1024);
  const std::string path = dir + "/plain.log";
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) {
    SetError(out, "the file could not be opened");
    return out;
  }
  // Continues after a short write and repeats an interrupted one. Any other failure gives up the
  // rest of the buffer, which then shows as fewer entries on disk than accepted.
  const auto flush = [&](std::size_t used) {
    std::size_t done = 0;
    while (done < used) {
      const ssize_t n = ::write(fd, buffer.data() + done, used - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      done += static_cast<std::size_t>(n);
    }
  };
  rusage before{};
  getrusage(RUSAGE_SELF, &before);
  const auto start = Clock::now();
  std::size_t used = 0;
  for (std::int64_t i = 0; i < settings.entries; ++i) {
    // The buffer must hold at least one line. With 64 KiB and 121-byte lines, 541 lines (65461
    // bytes) fit and the next one triggers the write.
    if (used + line.size() > buffer.size()) {
      flush(used);
      used = 0;
    }
    std::memcpy(buffer.data() + used, line.data(), line.size());
    used += line.size();
  }
  // Writes the partly filled buffer. This and the close come before the end time is read, so they
  // belong to the measured seconds.
  flush(used);
  ::close(fd);
  const auto end = Clock::now();
  rusage after{};
  getrusage(RUSAGE_SELF, &after);
  out.ran = true;
  out.seconds = std::chrono::duration<double>(end - start).count();
  out.processCpu = ProcessCpuSeconds(after) - ProcessCpuSeconds(before);
  out.maxRssKb = after.ru_maxrss;
  out.calls = settings.entries;
  out.accepted = settings.entries;
  out.onDisk = CountEntries(dir, EntryText(job.textLength));
  out.bytesOnDisk = DiskBytes(dir);
  return out;
}

}  // namespace

// Prepares everything that costs time first: arrays, the library's setup, busy loops, and hosts
// parked at a barrier. It then reads the clocks, releases the hosts, joins them, lets the subject
// finish and reads the clocks again. The library's CPU is what remains of the process's after the
// harness's own threads are taken off. Files are examined last, outside the measured span.
Outcome Measure(const Job& job, Subject& subject, const std::string& dir,
                const Settings& settings) {
  if (job.kind == JobKind::kPlainFloor) return MeasurePlainFloor(job, dir, settings);
  Outcome out;
  std::memset(&out, 0, sizeof out);
  // Stays -1 for a subject that writes no files, which keeps "not counted" apart from "no
  // entries".
  out.onDisk = -1;
  out.timerNs = TimerOverheadNs();

  const std::string text = EntryText(job.textLength);
  const int hosts = job.hosts;
  const bool timed = job.kind == JobKind::kPaced || job.kind == JobKind::kFlood;
  // Pinned throughput jobs keep just the worst times and need no sample array; paced and flood
  // jobs store a sample per accepted call.
  const bool timeEachCall = job.kind == JobKind::kThroughput && job.cores > 0;
  // Must match the number of calls the host loop makes, because timedCall stores without checking
  // the bound. 100 paced bursts need 3200 slots per host.
  const std::int64_t timedCalls =
      job.kind == JobKind::kPaced ? static_cast<std::int64_t>(settings.pacedBursts) * kPacedBurst
                                  : settings.floodCalls;
  // Allocated and zeroed (so touched) before anything is measured.
  std::vector<std::vector<std::uint32_t>> samples(static_cast<std::size_t>(hosts));
  if (timed) {
    for (auto& s : samples) s.assign(static_cast<std::size_t>(timedCalls), 0);
  }
  std::vector<HostTally> tallies(static_cast<std::size_t>(hosts));

  // No thread has been started yet, so returning here leaves nothing to join.
  if (!subject.Setup(dir)) {
    SetError(out, "the library could not be set up");
    return out;
  }
  // The pause comes before the first clock reading, so it is in neither the seconds nor the CPU
  // figures.
  if (job.kind == JobKind::kBurst) {
    std::this_thread::sleep_for(std::chrono::milliseconds(settings.burstIdleMs));
  }

  const char* entry = text.c_str();
  std::atomic<int> ready{0};
  std::atomic<bool> go{false};
  auto host = [&](int h) {
    std::uint32_t* mine = timed ? samples[static_cast<std::size_t>(h)].data() : nullptr;
    std::int64_t calls = 0;
    std::int64_t accepted = 0;
    std::size_t stored = 0;
    std::int64_t worstNs = 0;
    std::int64_t worstAttemptNs = 0;
    tallies[static_cast<std::size_t>(h)].tid = CurrentTid();
    // Raised after the thread id is stored, so once Measure sees the full count it can read the id
    // of every host.
    ready.fetch_add(1);
    // Spins instead of sleeping, so no wakeup delay separates the hosts' starts. The acquire pairs
    // with the release store of `go`.
    while (!go.load(std::memory_order_acquire)) {
    }
    // Read after the barrier, to keep the spinning out of the host's own CPU time.
    const double cpu0 = ThreadCpuSeconds();
    auto timedCall = [&] {
      const auto t0 = Clock::now();
      const bool ok = subject.Write(entry);
      const auto t1 = Clock::now();
      ++calls;
      if (ok) {
        ++accepted;
        // A refused call is counted but leaves no sample, and the entry is not tried again.
        mine[stored++] = static_cast<std::uint32_t>(std::chrono::nanoseconds(t1 - t0).count());
      }
    };
    auto losslessCall = [&] {
      // `calls` counts attempts: an entry refused twice adds three calls and one accepted entry.
      ++calls;
      while (!subject.Write(entry)) {
        ++calls;
        std::this_thread::yield();
      }
      ++accepted;
    };
    switch (job.kind) {
      case JobKind::kThroughput: {
        // A fixed count per host wins; otherwise the total for the kind of run is divided among
        // the hosts. The division drops the remainder: 1000 entries over 3 hosts are 333 each, 999
        // in all.
        const std::int64_t mineCount = job.entriesEach > 0 ? job.entriesEach
                                       : (job.traced      ? settings.tracedEntries
                                          : job.cores > 0 ? settings.pinnedEntries
                                                          : settings.entries) /
                                             hosts;
        if (!timeEachCall) {
          for (std::int64_t i = 0; i < mineCount; ++i) losslessCall();
          break;
        }
        const auto limit =
            Clock::now() + std::chrono::duration_cast<Clock::duration>(
                               std::chrono::duration<double>(settings.writeLimitSeconds));
        // Each call is timed on its own, and each entry from its first call
        // to the one that was accepted.
        for (std::int64_t i = 0; i < mineCount; ++i) {
          const auto first = Clock::now();
          auto t0 = first;
          auto t1 = first;
          for (;;) {
            ++calls;
            const bool ok = subject.Write(entry);
            t1 = Clock::now();
            worstAttemptNs =
                std::max<std::int64_t>(worstAttemptNs, std::chrono::nanoseconds(t1 - t0).count());
            if (ok) break;
            std::this_thread::yield();
            // Restarts the attempt's clock after the yield, while `first` keeps running. A refused
            // call of 5 us, a yield of 20 us and an accepted call of 3 us give a worst attempt of
            // 5 us and a worst entry of 28 us.
            t0 = Clock::now();
          }
          ++accepted;
          worstNs = std::max<std::int64_t>(worstNs, std::chrono::nanoseconds(t1 - first).count());
          // Looked at after an accepted entry, so a host never abandons one midway and has written
          // at least one when it stops early.
          if (t1 >= limit) break;
        }
        break;
      }
      case JobKind::kPaced:
        for (int b = 0; b < settings.pacedBursts; ++b) {
          // The pause lies between bursts, outside the timed calls.
          if (b > 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
          for (int i = 0; i < kPacedBurst; ++i) timedCall();
        }
        break;
      case JobKind::kFlood:
        for (std::int64_t i = 0; i < settings.floodCalls; ++i) timedCall();
        break;
      case JobKind::kBurst:
        for (int i = 0; i < settings.burstCalls; ++i) {
          ++calls;
          // No retry here: refused entries show as the gap between `calls` and `accepted`.
          if (subject.Write(entry)) ++accepted;
        }
        break;
      case JobKind::kIdle:
      case JobKind::kCrash:
      case JobKind::kPlainFloor:
        break;
      case JobKind::kRate: {
        // A rate of 1000 gives a period of 1000000 ns, and 10 seconds of it give 10000 entries.
        // The rate must not be zero.
        const long period = 1000000000L / job.rate;
        const std::int64_t count =
            static_cast<std::int64_t>(static_cast<double>(job.rate) * settings.rateSeconds);
        timespec deadline{};
        clock_gettime(CLOCK_MONOTONIC, &deadline);
        for (std::int64_t i = 0; i < count; ++i) {
          SleepUntil(deadline);
          losslessCall();
          // Advances from the previous deadline, not from the present time, so a slow call does
          // not shift the schedule; the following calls go out without sleeping until it has
          // caught up.
          AddNs(deadline, period);
        }
        break;
      }
    }
    HostTally& tally = tallies[static_cast<std::size_t>(h)];
    // Includes what the library does inside Write on this thread, so that work counts as the
    // host's and not in `libraryCpu`.
    tally.cpu = ThreadCpuSeconds() - cpu0;
    tally.calls = calls;
    tally.accepted = accepted;
    tally.samples = stored;
    tally.worstNs = worstNs;
    tally.worstAttemptNs = worstAttemptNs;
  };

  std::atomic<bool> stopBusy{false};
  std::atomic<int> busyReady{0};
  std::vector<int> busyTids(static_cast<std::size_t>(job.busyLoops), 0);
  std::vector<std::thread> busy;
  for (int b = 0; b < job.busyLoops; ++b) {
    busy.emplace_back([&, b] {
      // The vector already has its full size, so the loops can write their ids without it moving.
      busyTids[static_cast<std::size_t>(b)] = CurrentTid();
      busyReady.fetch_add(1);
      while (!stopBusy.load(std::memory_order_relaxed)) {
      }
    });
  }
  while (busyReady.load() < job.busyLoops) std::this_thread::yield();

  std::vector<std::thread> threads;
  threads.reserve(static_cast<std::size_t>(hosts));
  for (int h = 0; h < hosts; ++h) threads.emplace_back(host, h);
  while (ready.load() < hosts) std::this_thread::yield();

  out.mainTid = CurrentTid();
  std::vector<int> harnessTids{out.mainTid};
  for (int h = 0; h < hosts; ++h) {
    const int tid = tallies[static_cast<std::size_t>(h)].tid;
    harnessTids.push_back(tid);
    // The outcome has room for `kMaxHostTids` ids; `harnessTids` takes all of them.
    if (h < kMaxHostTids) out.hostTids[h] = tid;
  }
  harnessTids.insert(harnessTids.end(), busyTids.begin(), busyTids.end());
  // /proc is read only where the run's length is fixed, so that the reads
  // never lengthen a timed run.
  const bool sampleThreads = job.kind == JobKind::kIdle || job.kind == JobKind::kRate;
  std::vector<ThreadSample> threads0;
  if (sampleThreads) threads0 = SampleThreads();
  const auto sampled0 = Clock::now();

  rusage before{};
  // The process's CPU is read first here and last after the run, so its span encloses those of the
  // threads that are subtracted from it.
  getrusage(RUSAGE_SELF, &before);
  const double busy0 = ThreadsCpuSeconds(busy);
  const double main0 = ThreadCpuSeconds();
  const auto start = Clock::now();
  // Marked before the hosts are released, so the main thread's setup calls stay outside the window
  // while its joins and Finish fall inside.
  if (job.traced) MarkTraceWindowStart();
  go.store(true, std::memory_order_release);
  if (job.kind == JobKind::kIdle) {
    // The hosts return at once in an idle job, so this sleep on the main thread sets the length of
    // the run.
    std::this_thread::sleep_for(std::chrono::duration<double>(settings.rateSeconds));
  }
  for (auto& t : threads) t.join();
  if (sampleThreads) {
    // Sampled before Finish, because a thread that has ended by the second sample would not be
    // counted.
    const ThreadDelta library = OtherThreads(threads0, SampleThreads(), harnessTids);
    // A span of its own, from sample to sample; `seconds` starts later and also covers Finish.
    out.threadSeconds = std::chrono::duration<double>(Clock::now() - sampled0).count();
    out.libraryThreads = library.threads;
    out.libraryWakeups = static_cast<double>(library.switches);
    out.libraryThreadCpu = static_cast<double>(library.cpuNs) * 1e-9;
  }
  // Inside the timed span, so a library that queues entries is also charged for getting them out.
  subject.Finish();
  if (job.traced) MarkTraceWindowEnd();
  const auto end = Clock::now();
  const double main1 = ThreadCpuSeconds();
  const double busy1 = ThreadsCpuSeconds(busy);
  rusage after{};
  getrusage(RUSAGE_SELF, &after);
  // The busy loops keep the load up until the last clock is read, and are joined only then.
  stopBusy.store(true, std::memory_order_relaxed);
  for (auto& t : busy) t.join();

  out.ran = true;
  out.seconds = std::chrono::duration<double>(end - start).count();
  out.processCpu = ProcessCpuSeconds(after) - ProcessCpuSeconds(before);
  // The hosts' shares come off in the loop below. With 5.0 s for the process, 0.1 for the main
  // thread, 2.0 for the busy loops and 1.2 for each of two hosts, 0.5 s is left for the library.
  out.libraryCpu = out.processCpu - (main1 - main0) - (busy1 - busy0);
  for (const auto& t : tallies) {
    out.libraryCpu -= t.cpu;
    out.calls += t.calls;
    out.accepted += t.accepted;
    out.worstCallNs = std::max(out.worstCallNs, static_cast<double>(t.worstNs));
    out.worstAttemptNs = std::max(out.worstAttemptNs, static_cast<double>(t.worstAttemptNs));
  }
  // The peak over the process's whole life, not the growth during the run.
  out.maxRssKb = after.ru_maxrss;

  if (timed) {
    std::vector<std::uint32_t> all;
    all.reserve(static_cast<std::size_t>(out.accepted));
    for (int h = 0; h < hosts; ++h) {
      const auto& s = samples[static_cast<std::size_t>(h)];
      // Takes just the filled part of each array; the zeros left by refused calls would pull the
      // quantiles down.
      all.insert(
          all.end(), s.begin(),
          s.begin() + static_cast<std::ptrdiff_t>(tallies[static_cast<std::size_t>(h)].samples));
    }
    std::sort(all.begin(), all.end());
    out.p50 = Quantile(all, 0.5);
    out.p99 = Quantile(all, 0.99);
    out.p999 = Quantile(all, 0.999);
  }
  if (subject.WritesFiles()) {
    // Counted after Finish, against the same text the hosts wrote.
    out.onDisk = CountEntries(dir, text);
    out.bytesOnDisk = DiskBytes(dir);
  }
  return out;
}
