// Bounded polling for thread states in tests: wait for a state with a
// generous bound instead of sleeping a guessed time.
#ifndef QXTEST_SUPPORT_POLL_H
#define QXTEST_SUPPORT_POLL_H

#include <chrono>
#include <thread>

namespace qxtest {

// Polls `done` until it answers true (true) or `bound` has passed (false).
template <class Done>
bool WaitUntil(Done done, std::chrono::milliseconds bound = std::chrono::seconds(10)) {
  const auto deadline = std::chrono::steady_clock::now() + bound;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// Watches `happened` for `window` and answers true when it stayed false. Used
// to check that a blocked thread stays blocked: a fault can only slip through
// (the thread is slow to show it), never be reported where there is none.
template <class Happened>
bool StaysFalse(Happened happened,
                std::chrono::milliseconds window = std::chrono::milliseconds(100)) {
  const auto end = std::chrono::steady_clock::now() + window;
  while (std::chrono::steady_clock::now() < end) {
    if (happened()) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return !happened();
}

// Paces a loop that tries again until another thread has made progress
// (room in a queue, a record to read): the first tries only give the
// processor away, later ones sleep a little, so that on one core the thread
// waited for gets to run instead of sharing it with a spinner. Reset after
// each success.
class Backoff {
 public:
  void Pause() {
    if (++m_tries <= kYields) {
      std::this_thread::yield();
    } else {
      std::this_thread::sleep_for(std::chrono::microseconds(m_tries <= kShortSleeps ? 20 : 200));
    }
  }
  void Reset() { m_tries = 0; }

 private:
  static constexpr int kYields = 8;
  static constexpr int kShortSleeps = 64;
  int m_tries = 0;
};

}  // namespace qxtest

#endif  // QXTEST_SUPPORT_POLL_H
