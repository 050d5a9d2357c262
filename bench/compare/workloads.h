// The workloads of the comparison. Each one runs in a child process of its
// own, through one Subject, and reports an Outcome: a plain record that the
// child hands to the parent through a pipe.
#ifndef QXCOMPARE_WORKLOADS_H
#define QXCOMPARE_WORKLOADS_H

#include <cstdint>
#include <string>

#include "subject.h"

enum class JobKind {
  kThroughput,  // every host writes its share of the entries, retrying on false
  kPaced,       // bursts of 32 timed calls, then 1 ms of sleep; no retry
  kFlood,       // timed calls back to back; no retry
  kBurst,       // 10,000 calls back to back after 200 ms idle; no retry
  kRate,        // one host at a fixed rate of entries a second, retrying on false
  kIdle,        // no host: the library is set up and left alone for the fixed-rate time
  kCrash,       // children killed while they write (crash.h); not run through Measure
  kPlainFloor,  // no library and no host loop: one thread writes stamped lines with write(2)
};

struct Job {
  JobKind kind;
  int hosts;
  int textLength;
  int rate;  // entries a second, for kRate
  // The child runs on the first `cores` CPUs it may use (0: on all of them).
  // A pinned lossless run writes Settings::pinnedEntries, times every call,
  // from the first attempt to the accepted one, for its worst call, and its
  // hosts stop after Settings::writeLimitSeconds if they are not done.
  int cores = 0;
  // Threads that spin without pause, started before the hosts and stopped
  // once Finish has returned; they compete for the same cores.
  int busyLoops = 0;
  // Run under strace (see traced.h), with Settings::tracedEntries entries.
  bool traced = false;
  // Entries each host writes in a lossless run (0: the run's entries split
  // evenly between the hosts).
  int entriesEach = 0;
  // The buffer of a plain floor run, in KiB.
  int bufferKiB = 0;
};

struct Settings {
  std::int64_t entries = 1000000;    // lossless run, all hosts together
  int pacedBursts = 1000;            // bursts of 32 per host
  std::int64_t floodCalls = 100000;  // per host
  int burstCalls = 10000;
  int burstIdleMs = 200;
  double rateSeconds = 10;
  double writeLimitSeconds = 10;  // pinned lossless runs
  std::int64_t pinnedEntries = 500000;
  std::int64_t tracedEntries = 200000;
  int kills = 3;  // crash runs a repetition
};

constexpr int kMaxHostTids = 16;

// What one run measured. Every time is taken between the moment the hosts
// are let go and the return of the subject's Finish, so it includes getting
// every accepted entry into a closed file.
struct Outcome {
  bool ran;
  char error[160];
  double seconds;              // wall time of the run
  double processCpu;           // user + system seconds of the whole process
  double libraryCpu;           // process CPU less that of the host, main and busy-loop threads
  std::int64_t maxRssKb;       // ru_maxrss of the child at the end of the run
  std::int64_t calls;          // write calls made
  std::int64_t accepted;       // calls answered true
  std::int64_t onDisk;         // lines on disk that end in the entry text; -1 if not counted
  std::uint32_t timerNs;       // median of two back-to-back clock reads in this process
  double p50, p99, p999;       // accepted-call latency in ns (latency jobs)
  double worstCallNs;          // longest wait for one entry, retries included (pinned jobs)
  double worstAttemptNs;       // longest single call, one attempt (pinned lossless jobs)
  int mainTid;                 // thread ids of the child's main thread and of its first
  int hostTids[kMaxHostTids];  // hosts (0 past the last), which tell the threads apart
  // The library's own threads (every thread other than the main thread, the
  // hosts and the busy loops) in idle and fixed-rate jobs, from /proc: how
  // many there were, and their context switches (voluntary + involuntary)
  // and CPU seconds between a sample as the hosts are let go and one just
  // before Finish, `threadSeconds` apart.
  int libraryThreads;
  double threadSeconds;
  double libraryWakeups;
  double libraryThreadCpu;
  std::int64_t bytesOnDisk;  // of the regular files below the run's directory
  // System calls in a traced run: of the library's threads (their whole
  // life), of the hosts, and of the main thread while it lets the hosts go,
  // joins them and calls Finish.
  std::int64_t libraryCalls;
  std::int64_t hostCalls;
  std::int64_t mainCalls;
  // A crash job (accepted: the entries all its children had accepted).
  int crashKills;
  double crashWorstAge;       // seconds
  std::int64_t crashMissing;  // the worst kill's accepted entries not on disk
  std::int64_t crashTorn;     // all kills together
};

// The entry text of `length` bytes that every library writes.
std::string EntryText(int length);

// Runs `job` once through `subject`, with its files below `dir`.
Outcome Measure(const Job& job, Subject& subject, const std::string& dir, const Settings& settings);

#endif  // QXCOMPARE_WORKLOADS_H
