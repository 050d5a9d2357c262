// What the tests need of the OS beyond the library itself: the time zone the
// C runtime reads, thread and handle counts, the executable's path, the tick
// clock and the line end of text-mode streams. testos_posix.cpp and
// testos_win32.cpp implement it.
#ifndef QXTEST_SUPPORT_TESTOS_H
#define QXTEST_SUPPORT_TESTOS_H

#include <cstdint>
#include <cstdlib>
#include <string>

namespace qxtest {

// Rows and skips that differ by OS test this.
#if defined(_WIN32)
inline constexpr bool kOnWindows = true;
#else
inline constexpr bool kOnWindows = false;
#endif

// What a text-mode stream stores for each "\n": CR LF on Windows.
inline constexpr const char* kLineEnd = kOnWindows ? "\r\n" : "\n";
// `text` as a text-mode stream stores it.
std::string TextOnDisk(const std::string& text);
// The inverse: `disk` with each text line end read back as "\n". On Windows
// a line feed without its carriage return fails the calling test.
std::string TextFromDisk(const std::string& disk);

// Sets TZ (null removes it) and makes the C runtime read it again. Windows'
// runtime reads only the form "NAME[+|-]h[:mm]" (a fixed offset, positive
// west of UTC) and has no zone data of its own; use such zones in tests that
// run everywhere.
void SetTimeZone(const char* tz);

// Sets TZ for one scope and puts the earlier setting back afterwards.
class ScopedTimeZone {
 public:
  explicit ScopedTimeZone(const char* tz) {
    const char* old = std::getenv("TZ");
    m_hadZone = old != nullptr;
    if (m_hadZone) m_oldZone = old;
    SetTimeZone(tz);
  }
  ~ScopedTimeZone() { SetTimeZone(m_hadZone ? m_oldZone.c_str() : nullptr); }
  ScopedTimeZone(const ScopedTimeZone&) = delete;
  ScopedTimeZone& operator=(const ScopedTimeZone&) = delete;

 private:
  bool m_hadZone = false;
  std::string m_oldZone;
};

// The OS's identifier of the calling thread (gettid, GetCurrentThreadId), as
// the thread class reports it.
std::uint32_t CurrentThreadId();
// Threads of this process now.
int ThreadCount();
// Descriptors (POSIX) or handles (Windows) this process holds open now.
int OpenHandleCount();
// How many of this process's descriptors are open on the file `path`. On
// Windows only "none" is exact: it answers 1 when the file cannot be opened
// exclusively because a handle is open on it.
int OpenDescriptorsTo(const std::string& path);
// The full path of the running executable, as the OS gives it.
std::string ExecutablePath();
// Milliseconds of the clock the library's tick count reads (CLOCK_MONOTONIC,
// the system tick count), not cut to 32 bits.
std::uint64_t TickClockMillis();
// Makes a new directory with a name of its own below `parent` and answers
// its path (empty when that failed).
std::string MakeUniqueDirectory(const std::string& parent);

// Makes the file `path` append-only for as long as it lives (no write but at
// its end, no cut) where the file system and the user allow: Linux's inode
// flag, which root may set on ext4. Windows has no such attribute, so there
// it is never set.
class AppendOnlyFile {
 public:
  explicit AppendOnlyFile(const std::string& path);
  ~AppendOnlyFile();
  AppendOnlyFile(const AppendOnlyFile&) = delete;
  AppendOnlyFile& operator=(const AppendOnlyFile&) = delete;
  bool set() const { return m_set; }

 private:
  int m_fd = -1;
  bool m_set = false;
};

}  // namespace qxtest

#endif  // QXTEST_SUPPORT_TESTOS_H
