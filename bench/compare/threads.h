// The threads of the measuring process as Linux shows them in /proc, and the
// CPUs they may run on. The comparison tells the library's own threads apart
// from the harness's by thread id: every thread that is neither the main
// thread nor one the harness started belongs to the library.
#ifndef QXCOMPARE_THREADS_H
#define QXCOMPARE_THREADS_H

#include <cstdint>
#include <string>
#include <vector>

// One thread's counters at one moment.
struct ThreadSample {
  int tid;
  std::int64_t switches;  // voluntary + involuntary context switches
  std::int64_t cpuNs;     // time it has run on a CPU
};

// What the threads that are not excluded did between two samples. A thread
// that is new in the later sample counts from zero; one that ended before it
// is not counted.
struct ThreadDelta {
  int threads = 0;
  std::int64_t switches = 0;
  std::int64_t cpuNs = 0;
};

int CurrentTid();

// Every thread of this process, from /proc/self/task.
std::vector<ThreadSample> SampleThreads();

ThreadDelta OtherThreads(const std::vector<ThreadSample>& before,
                         const std::vector<ThreadSample>& after, const std::vector<int>& excluded);

// The number of CPUs this process may run on.
int AllowedCpus();

// Restricts every thread of this process, and so every thread it starts
// later, to the first `count` CPUs it may run on now. False, with `error`
// set, when there are fewer or the kernel refuses.
bool PinToFirstCpus(int count, std::string& error);

#endif  // QXCOMPARE_THREADS_H
