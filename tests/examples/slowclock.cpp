// Preloaded into the example host by its load test: every call of time()
// first spins for QXTEST_SLOW_CLOCK_US microseconds (200 when not set). The
// log file writer reads the clock once per entry, so the logger thread falls
// behind four busy writers and the shared queue stays full, as under a slow
// disk.
#include <stdlib.h>
#include <time.h>

namespace {

long long SpinNanoseconds() {
  static const long long spin = [] {
    const char* text = getenv("QXTEST_SLOW_CLOCK_US");
    const long long us = text != nullptr ? atoll(text) : 200;
    return (us > 0 ? us : 0) * 1000;
  }();
  return spin;
}

}  // namespace

time_t time(time_t* out) noexcept {
  const long long spin = SpinNanoseconds();
  timespec start;
  clock_gettime(CLOCK_MONOTONIC, &start);
  for (;;) {
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    const long long spent = (static_cast<long long>(now.tv_sec) - start.tv_sec) * 1000000000LL +
                            (now.tv_nsec - start.tv_nsec);
    if (spent >= spin) break;
  }
  timespec real;
  clock_gettime(CLOCK_REALTIME, &real);
  if (out != nullptr) *out = real.tv_sec;
  return real.tv_sec;
}
