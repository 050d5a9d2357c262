// Changes of the library's seam (qxplat::GetSeam()) for one scope, each put
// back as it found its entry when the scope ends: a function stored in an
// entry, calls that fail, a clock the test sets, and a disk that fills up.
// Tests change the seam only through these. Entries the test did not
// hand to one of these stay as they are. Header only and without GoogleTest,
// so the fuzz targets use it too.
#ifndef QXTEST_SUPPORT_SEAM_H
#define QXTEST_SUPPORT_SEAM_H

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <type_traits>

#include "platform/platform.h"

namespace qxtest {

// SeamSwap<&qxplat::Seam::entry>: stores `function` in the entry while it
// lives; a null function leaves the entry as it is.
template <auto Entry, class = decltype(Entry)>
class SeamSwap;

template <auto Entry, class Function>
class SeamSwap<Entry, std::atomic<Function> qxplat::Seam::*> {
 public:
  explicit SeamSwap(Function function)
      : m_before((qxplat::GetSeam().*Entry).load()), m_swapped(function != nullptr) {
    if (m_swapped) (qxplat::GetSeam().*Entry).store(function);
  }
  ~SeamSwap() {
    if (m_swapped) (qxplat::GetSeam().*Entry).store(m_before);
  }
  SeamSwap(const SeamSwap&) = delete;
  SeamSwap& operator=(const SeamSwap&) = delete;

  // What the entry held before: the real call, unless another change of the
  // same entry was in force.
  Function Before() const { return m_before; }

 private:
  const Function m_before;
  const bool m_swapped;
};

// A count of calls that means every call from the first one that fails on.
inline constexpr int kEveryCall = INT_MAX;

// SeamFault<&qxplat::Seam::entry>: while it lives, `count` calls through the
// entry from the `first` (calls counted from 1, from the fault's making) fail:
// each answers `answer` at once, with errno set to `error` unless that is 0.
// Every other call goes on to the function the entry held before. Calls may
// come from any thread; one fault per entry at a time.
template <auto Entry, class = decltype(Entry)>
class SeamFault;

template <auto Entry, class Result, class... Args>
class SeamFault<Entry, std::atomic<Result (*)(Args...)> qxplat::Seam::*> {
  static_assert(!std::is_void<Result>::value, "a call that answers nothing cannot fail");

 public:
  explicit SeamFault(Result answer, int error = 0, int first = 1, int count = kEveryCall) {
    // A second fault of the same entry would take this one's place.
    if (s_live.exchange(true)) std::abort();
    s_answer = answer;
    s_error = error;
    s_first = first;
    s_count = count;
    s_calls.store(0);
    s_before.store((qxplat::GetSeam().*Entry).load());
    (qxplat::GetSeam().*Entry).store(&Call);
  }
  ~SeamFault() {
    (qxplat::GetSeam().*Entry).store(s_before.load());
    s_live.store(false);
  }
  SeamFault(const SeamFault&) = delete;
  SeamFault& operator=(const SeamFault&) = delete;

  // The calls made through the entry since the fault was made, failed or not.
  int Calls() const { return s_calls.load(); }

 private:
  static Result Call(Args... args) {
    const int n = s_calls.fetch_add(1) + 1;
    if (n >= s_first && n - s_first < s_count) {
      if (s_error != 0) errno = s_error;
      return s_answer;
    }
    return s_before.load()(args...);
  }

  // Written before the entry is stored, so every call sees them.
  static inline Result s_answer{};
  static inline int s_error = 0;
  static inline int s_first = 1;
  static inline int s_count = 0;
  static inline std::atomic<int> s_calls{0};
  static inline std::atomic<Result (*)(Args...)> s_before{nullptr};
  static inline std::atomic<bool> s_live{false};
};

// The seam's wall clock (timeNow) while it lives: every reading answers the
// time last given, in seconds since 1970-01-01 00:00 UTC. One at a time.
class SeamClock {
 public:
  explicit SeamClock(std::int64_t now) : m_before(qxplat::GetSeam().timeNow.load()) {
    s_now.store(now);
    qxplat::GetSeam().timeNow.store(&Read);
  }
  ~SeamClock() { qxplat::GetSeam().timeNow.store(m_before); }
  SeamClock(const SeamClock&) = delete;
  SeamClock& operator=(const SeamClock&) = delete;

  // Any thread may set or read the clock while the library reads it.
  void Set(std::int64_t now) { s_now.store(now); }
  std::int64_t Now() const { return s_now.load(); }

 private:
  static std::int64_t Read() { return s_now.load(); }

  static inline std::atomic<std::int64_t> s_now{0};
  std::int64_t (*const m_before)();
};

// The seam's OS write (writeFile) on a disk that fills up, while it lives:
// the writes take `room` bytes in all, through the function the entry held
// before (a write asking for more than is left is given what is left), and
// from then on every write is refused with ENOSPC, as on a full disk;
// kNoLimit takes every write whole. The room may be changed at any time, from
// any thread. One at a time.
class SeamDiskFull {
 public:
  static constexpr long long kNoLimit = -1;

  explicit SeamDiskFull(long long room = kNoLimit) : m_before(qxplat::GetSeam().writeFile.load()) {
    // A second fake disk would take this one's place.
    if (s_live.exchange(true)) std::abort();
    s_room.store(room);
    s_before.store(m_before);
    qxplat::GetSeam().writeFile.store(&Write);
  }
  ~SeamDiskFull() {
    qxplat::GetSeam().writeFile.store(m_before);
    s_live.store(false);
  }
  SeamDiskFull(const SeamDiskFull&) = delete;
  SeamDiskFull& operator=(const SeamDiskFull&) = delete;

  // Bytes the disk still takes (kNoLimit: any number).
  void SetRoom(long long room) { s_room.store(room); }
  long long Room() const { return s_room.load(); }

  using WriteFunction = long (*)(std::intptr_t, const void*, std::size_t);
  // The write the disk goes on to: the real one, unless another change of
  // the entry was in force.
  WriteFunction Before() const { return m_before; }

 private:
  static long Write(std::intptr_t file, const void* data, std::size_t size) {
    const long long room = s_room.load();
    if (room == 0) {
      errno = ENOSPC;
      return -1;
    }
    const std::size_t ask = room > 0 && static_cast<unsigned long long>(room) < size
                                ? static_cast<std::size_t>(room)
                                : size;
    const long n = s_before.load()(file, data, ask);
    if (n > 0 && room > 0) s_room.fetch_sub(n);
    return n;
  }

  static inline std::atomic<long long> s_room{kNoLimit};
  static inline std::atomic<WriteFunction> s_before{nullptr};
  static inline std::atomic<bool> s_live{false};
  const WriteFunction m_before;
};

}  // namespace qxtest

#endif  // QXTEST_SUPPORT_SEAM_H
