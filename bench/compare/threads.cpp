/*
 * Reads per-thread counters out of /proc and sets CPU affinity for the process. SampleThreads
 * lists the thread ids and has ReadSample fill in one sample for each; OtherThreads then subtracts
 * two such lists and leaves out the ids the caller names. PinToFirstCpus uses the same listing to
 * reach threads that are already running. Nothing is kept between calls, so a caller holds the
 * earlier sample itself.
 */
#include "threads.h"

#include <dirent.h>
#include <sched.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// The value after `key` in a /proc status file, or -1.
std::int64_t StatusField(const char* path, const char* key) {
  FILE* file = std::fopen(path, "r");
  if (file == nullptr) return -1;
  char line[256];
  std::int64_t value = -1;
  // The key is matched from the start of the line, so "voluntary_ctxt_switches:" does not hit the
  // "nonvoluntary_ctxt_switches:" line. strtoll skips the tab that follows the colon.
  const std::size_t keyLength = std::strlen(key);
  while (std::fgets(line, sizeof line, file) != nullptr) {
    if (std::strncmp(line, key, keyLength) == 0) {
      value = std::strtoll(line + keyLength, nullptr, 10);
      break;
    }
  }
  std::fclose(file);
  return value;
}

// A thread can end between the directory listing and these reads; its files are then gone and the
// answer is false. The sample is filled only after all three values were read, so it is never half
// set.
bool ReadSample(int tid, ThreadSample& sample) {
  char path[96];
  std::snprintf(path, sizeof path, "/proc/self/task/%d/status", tid);
  const std::int64_t voluntary = StatusField(path, "voluntary_ctxt_switches:");
  const std::int64_t involuntary = StatusField(path, "nonvoluntary_ctxt_switches:");
  if (voluntary < 0 || involuntary < 0) return false;
  // schedstat's first field is the thread's run time in nanoseconds.
  std::snprintf(path, sizeof path, "/proc/self/task/%d/schedstat", tid);
  FILE* file = std::fopen(path, "r");
  if (file == nullptr) return false;
  long long runNs = -1;
  const bool read = std::fscanf(file, "%lld", &runNs) == 1;
  std::fclose(file);
  if (!read) return false;
  sample.tid = tid;
  sample.switches = voluntary + involuntary;
  sample.cpuNs = runNs;
  return true;
}

}  // namespace

// The kernel's thread id, the same number that names the thread's directory in /proc/self/task, so
// it can be compared with ThreadSample::tid.
int CurrentTid() { return static_cast<int>(::syscall(SYS_gettid)); }

std::vector<ThreadSample> SampleThreads() {
  std::vector<ThreadSample> samples;
  DIR* dir = ::opendir("/proc/self/task");
  if (dir == nullptr) return samples;
  while (const dirent* entry = ::readdir(dir)) {
    // atoi gives 0 for "." and "..", which the tid > 0 test drops.
    const int tid = std::atoi(entry->d_name);
    ThreadSample sample{};
    if (tid > 0 && ReadSample(tid, sample)) samples.push_back(sample);
  }
  ::closedir(dir);
  return samples;
}

ThreadDelta OtherThreads(const std::vector<ThreadSample>& before,
                         const std::vector<ThreadSample>& after, const std::vector<int>& excluded) {
  ThreadDelta delta;
  for (const ThreadSample& now : after) {
    if (std::find(excluded.begin(), excluded.end(), now.tid) != excluded.end()) continue;
    // A thread missing from the earlier list keeps these zeros. With thread 7 at 10 switches
    // before, and 7 at 25 and 9 at 4 after, the delta is 2 threads and 15 + 4 = 19 switches.
    ThreadSample then{now.tid, 0, 0};
    for (const ThreadSample& b : before) {
      if (b.tid == now.tid) then = b;
    }
    ++delta.threads;
    delta.switches += now.switches - then.switches;
    delta.cpuNs += now.cpuNs - then.cpuNs;
  }
  return delta;
}

// Answers 0 when the kernel does not give the set.
int AllowedCpus() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (::sched_getaffinity(0, sizeof set, &set) != 0) return 0;
  return CPU_COUNT(&set);
}

bool PinToFirstCpus(int count, std::string& error) {
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  if (::sched_getaffinity(0, sizeof allowed, &allowed) != 0) {
    error = "sched_getaffinity failed";
    return false;
  }
  cpu_set_t chosen;
  CPU_ZERO(&chosen);
  int taken = 0;
  // Takes the lowest numbers that are allowed, not CPUs 0 to count - 1: from an allowed set of {2,
  // 3, 6, 7} and a count of 2 it chooses {2, 3}.
  for (int cpu = 0; cpu < CPU_SETSIZE && taken < count; ++cpu) {
    if (CPU_ISSET(cpu, &allowed)) {
      CPU_SET(cpu, &chosen);
      ++taken;
    }
  }
  if (taken < count) {
    error = "fewer CPUs allowed than asked for";
    return false;
  }
  // Threads that exist already (a library may start one when it is loaded)
  // are restricted one by one; the calling thread's set is what new threads
  // inherit.
  for (const ThreadSample& thread : SampleThreads()) {
    if (::sched_setaffinity(thread.tid, sizeof chosen, &chosen) != 0) {
      error = "sched_setaffinity failed";
      return false;
    }
  }
  // Needed even after the loop, because SampleThreads answers an empty list when /proc/self/task
  // cannot be opened.
  if (::sched_setaffinity(0, sizeof chosen, &chosen) != 0) {
    error = "sched_setaffinity failed";
    return false;
  }
  return true;
}
