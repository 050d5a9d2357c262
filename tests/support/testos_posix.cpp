/*
 * Answers the tests' questions about the process on Linux, largely by listing /proc/self, and
 * changes the time zone and a file's append-only flag for them.
 */
#include <dirent.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <time.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <system_error>
#include <vector>

#include "support/testos.h"

namespace qxtest {

std::string TextOnDisk(const std::string& text) { return text; }

std::string TextFromDisk(const std::string& disk) { return disk; }

void SetTimeZone(const char* tz) {
  if (tz != nullptr) {
    ::setenv("TZ", tz, 1);
  } else {
    ::unsetenv("TZ");
  }
  ::tzset();
}

std::uint32_t CurrentThreadId() { return static_cast<std::uint32_t>(::gettid()); }

namespace {

// Entries of a directory of /proc, "." and ".." not counted.
int CountEntries(const char* dir) {
  int n = 0;
  std::error_code ec;
  // A directory that cannot be opened gives 0; an error on the way ends the count early.
  for (auto it = std::filesystem::directory_iterator(dir, ec);
       !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
    ++n;
  }
  return n;
}

}  // namespace

int ThreadCount() { return CountEntries("/proc/self/task"); }

// The listing's own descriptor is counted too, so compare two readings.
int OpenHandleCount() { return CountEntries("/proc/self/fd"); }

int OpenDescriptorsTo(const std::string& path) {
  std::error_code ec;
  // The links in /proc/self/fd name resolved absolute paths, so the target is resolved before
  // comparing.
  const std::filesystem::path target = std::filesystem::weakly_canonical(path, ec);
  int n = 0;
  for (auto it = std::filesystem::directory_iterator("/proc/self/fd", ec);
       !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
    // Kept apart from `ec`: a descriptor closed since it was listed is skipped without ending the
    // loop.
    std::error_code linkError;
    const std::filesystem::path link = std::filesystem::read_symlink(it->path(), linkError);
    if (!linkError && link == target) ++n;
  }
  return n;
}

std::string ExecutablePath() {
  char buffer[4096];
  // readlink writes no terminating null, so the text is built from the length.
  const ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer);
  return n > 0 ? std::string(buffer, static_cast<std::size_t>(n)) : std::string();
}

std::uint64_t TickClockMillis() {
  timespec now;
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  // 12 s and 345,678,901 ns give 12,000 + 345 = 12,345.
  return static_cast<std::uint64_t>(now.tv_sec) * 1000u +
         static_cast<std::uint64_t>(now.tv_nsec) / 1000000u;
}

std::string MakeUniqueDirectory(const std::string& parent) {
  std::string pattern = parent + "/qxtest-XXXXXX";
  // mkdtemp writes the chosen name over the X's, so it needs a writable, null-terminated copy.
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back('\0');
  const char* made = ::mkdtemp(buffer.data());
  return made != nullptr ? std::string(made) : std::string();
}

AppendOnlyFile::AppendOnlyFile(const std::string& path) {
  m_fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  int flags = 0;
  if (m_fd >= 0 && ::ioctl(m_fd, FS_IOC_GETFLAGS, &flags) == 0) {
    // Added to the flags just read, so the file's other attributes survive.
    flags |= FS_APPEND_FL;
    m_set = ::ioctl(m_fd, FS_IOC_SETFLAGS, &flags) == 0;
  }
}

AppendOnlyFile::~AppendOnlyFile() {
  int flags = 0;
  // While the flag is set the file cannot be deleted, so it is cleared before the descriptor
  // closes.
  if (m_set && ::ioctl(m_fd, FS_IOC_GETFLAGS, &flags) == 0) {
    flags &= ~FS_APPEND_FL;
    ::ioctl(m_fd, FS_IOC_SETFLAGS, &flags);
  }
  if (m_fd >= 0) ::close(m_fd);
}

}  // namespace qxtest
