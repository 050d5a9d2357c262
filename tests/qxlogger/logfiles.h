// Helpers shared by the file logging tests: a fixed clock, reading log
// entries back from disk, and watching the process's threads and open files.
#ifndef QXTEST_QXLOGGER_LOGFILES_H
#define QXTEST_QXLOGGER_LOGFILES_H

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <functional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/platform.h"
#include "support/seam.h"
#include "support/tempdir.h"
#include "support/testos.h"

namespace qxtest {

// 2025-03-09 14:05:09 UTC: every entry written while a FixedClock lives
// carries this stamp, and plain files are named ..._2025_03_09.log.
constexpr std::int64_t kFixedNow = 1741529109;
inline const char* const kFixedStamp = "2025-03-09 14:05:09 ";
inline const char* const kFixedDate = "_2025_03_09";

// Runs the process in UTC and stops the writers' clock at kFixedNow; the
// seam's clock is put back as it was found, the rest of the seam left alone.
class FixedClock {
 public:
  FixedClock() = default;
  FixedClock(const FixedClock&) = delete;
  FixedClock& operator=(const FixedClock&) = delete;

 private:
  static std::int64_t Now() { return kFixedNow; }
  // The zone is set before the clock changes.
  static std::int64_t (*InUtc())() {
    SetTimeZone("UTC");
    return &Now;
  }

  const SeamSwap<&qxplat::Seam::timeNow> m_clock{InUtc()};
};

// Makes `path` a sparse file of `size` bytes (at least the line end's) that
// ends in a line end, as a log file of that size does: what stands for a big
// log file without taking its room.
inline bool MakeBigLogFile(const std::string& path, std::uintmax_t size) {
  std::error_code error;
  if (!WriteFile(path, "")) return false;
  std::filesystem::resize_file(path, size - std::char_traits<char>::length(kLineEnd), error);
  if (error) return false;
  std::FILE* file = std::fopen(path.c_str(), "ab");
  if (file == nullptr) return false;
  const bool put = std::fputs(kLineEnd, file) >= 0;
  return std::fclose(file) == 0 && put;
}

// The plain log file of `name` in `dir` on the fixed date.
inline std::string LogPath(const std::string& dir, const std::string& name) {
  return dir + "/" + name + kFixedDate + ".log";
}

// The entries of a log file in order, each without its stamp. A line that
// does not start with the fixed stamp or is not ended by the text-mode line
// end (kLineEnd) is a failure of the calling test.
inline std::vector<std::string> ReadEntries(const std::string& path) {
  const std::string content = ReadFile(path);
  std::vector<std::string> entries;
  const std::string stamp = kFixedStamp;
  const std::string lineEnd = kLineEnd;
  std::size_t at = 0;
  while (at < content.size()) {
    const std::size_t end = content.find(lineEnd, at);
    if (end == std::string::npos) {
      ADD_FAILURE() << path << ": last line has no line end";
      break;
    }
    if (content.compare(at, stamp.size(), stamp) != 0) {
      ADD_FAILURE() << path << ": line without stamp: " << content.substr(at, end - at);
    } else {
      entries.push_back(content.substr(at + stamp.size(), end - at - stamp.size()));
    }
    at = end + lineEnd.size();
  }
  return entries;
}

// Every regular file below `dir`, recursively.
inline std::vector<std::string> FilesBelow(const std::string& dir) {
  std::vector<std::string> files;
  std::error_code ec;
  for (auto it = std::filesystem::recursive_directory_iterator(dir, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    if (it->is_regular_file()) files.push_back(it->path().string());
  }
  return files;
}

// Polls `done` every millisecond until it holds or `limit` has passed;
// answers its last value.
inline bool WaitFor(const std::function<bool()>& done,
                    std::chrono::milliseconds limit = std::chrono::seconds(20)) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return done();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// Threads of this process with no logger thread running, taken after one
// thread has been started and joined: a sanitizer's runtime starts a helper
// thread of its own with the first thread, which must not count as ours. A
// joined thread may stay listed for a moment, so the count is read until it
// holds still for 10 ms.
inline int BaselineThreadCount() {
  std::thread([] {}).join();
  int count = ThreadCount();
  for (int i = 0; i < 100; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    const int now = ThreadCount();
    if (now == count) break;
    count = now;
  }
  return count;
}

// Whether the process comes to have exactly `count` threads within a few
// seconds (a thread that has ended may stay listed for a moment).
inline bool ThreadCountBecomes(int count) {
  return WaitFor([count] { return ThreadCount() == count; }, std::chrono::seconds(5));
}

// True when the tests run under a sanitizer; load tests then do less work.
inline bool UnderSanitizer() {
  const char* value = std::getenv("QXTEST_SANITIZE");
  return value != nullptr && value[0] != '\0';
}

// True under ThreadSanitizer, which holds a signal back while a handler of
// the same thread runs.
inline bool UnderThreadSanitizer() {
  const char* value = std::getenv("QXTEST_SANITIZE");
  return value != nullptr && std::strstr(value, "thread") != nullptr;
}

// Counts the logger thread's idle sleeps (the seam's waitEvent, which only
// the logger thread calls) while it lives, so a test can wait until the
// thread has lain down instead of sleeping in the hope that it did.
class IdleSleeps {
 public:
  IdleSleeps() = default;
  IdleSleeps(const IdleSleeps&) = delete;
  IdleSleeps& operator=(const IdleSleeps&) = delete;

  // The sleeps the thread began since the counter was made.
  int Count() const { return s_sleeps.load(); }

 private:
  using Wait = qxplat::WaitResult (*)(qxplat::Event*, std::uint32_t);

  // The wait the counter goes on to is known before the entry changes.
  static Wait Remember() {
    s_sleeps.store(0);
    s_before.store(qxplat::GetSeam().waitEvent.load());
    return &Sleep;
  }
  static qxplat::WaitResult Sleep(qxplat::Event* event, std::uint32_t ms) {
    s_sleeps.fetch_add(1);
    return s_before.load()(event, ms);
  }

  static inline std::atomic<int> s_sleeps{0};
  static inline std::atomic<Wait> s_before{nullptr};
  const SeamSwap<&qxplat::Seam::waitEvent> m_swap{Remember()};
};

}  // namespace qxtest

#endif  // QXTEST_QXLOGGER_LOGFILES_H
