// Date and clock behaviour that only POSIX shows: a sleep interrupted by
// signals.
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>

#include "datetime.h"

namespace {

std::atomic<int> g_signals{0};
void CountSignal(int) { g_signals.fetch_add(1, std::memory_order_relaxed); }

// Signals keep interrupting the sleeping thread; the sleep must still last
// its whole time.
TEST(ClockTest, SleepResumesAfterSignals) {
  struct sigaction action = {};
  action.sa_handler = CountSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = 0;
  struct sigaction previous = {};
  ASSERT_EQ(sigaction(SIGUSR1, &action, &previous), 0);
  g_signals.store(0);

  std::atomic<bool> started{false};
  std::atomic<bool> done{false};
  std::atomic<std::uint32_t> elapsed{0};
  std::thread sleeper([&] {
    started.store(true);
    const std::uint32_t t0 = GetTicks();
    SleepMs(300);
    elapsed.store(GetTicks() - t0);
    done.store(true);
  });
  while (!started.load()) std::this_thread::yield();
  for (int sent = 0; !done.load() && sent < 6000; ++sent) {
    pthread_kill(sleeper.native_handle(), SIGUSR1);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  sleeper.join();
  sigaction(SIGUSR1, &previous, nullptr);

  EXPECT_GE(g_signals.load(), 2);
  EXPECT_GE(elapsed.load(), 300u);
}

}  // namespace
