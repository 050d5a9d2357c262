// Directories of dated log files for the tests of prune and compress: local
// dates some days from today, file ages, and the names a directory holds.
#ifndef QXTEST_TOOLS_QXLOG_DATEDFILES_H
#define QXTEST_TOOLS_QXLOG_DATEDFILES_H

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <ctime>
#include <string>
#include <vector>

namespace qxtest {

// Sets the modification time of `path` to `age` seconds ago.
inline bool SetAge(const std::string& path, std::time_t age) {
  const timespec times[2] = {{std::time(nullptr) - age, 0}, {std::time(nullptr) - age, 0}};
  return ::utimensat(AT_FDCWD, path.c_str(), times, 0) == 0;
}

// "_YYYY_MM_DD" of the local date `days` days before today (after it, for
// a negative count).
inline std::string DaysAgo(int days) {
  const std::time_t t = std::time(nullptr) - static_cast<std::time_t>(days) * 86400;
  std::tm local{};
  ::localtime_r(&t, &local);
  char text[16];
  std::strftime(text, sizeof text, "_%Y_%m_%d", &local);
  return text;
}

// The names in `dir` but . and .., sorted.
inline std::vector<std::string> Listing(const std::string& dir) {
  std::vector<std::string> names;
  DIR* d = ::opendir(dir.c_str());
  while (const dirent* e = d == nullptr ? nullptr : ::readdir(d)) {
    const std::string n = e->d_name;
    if (n != "." && n != "..") names.push_back(n);
  }
  if (d != nullptr) ::closedir(d);
  std::sort(names.begin(), names.end());
  return names;
}

// Whether the test runs within two minutes of midnight UTC, when the test
// and qxlog may see different dates.
inline bool NearMidnightUtc() { return std::time(nullptr) % 86400 > 86400 - 120; }

}  // namespace qxtest

#endif  // QXTEST_TOOLS_QXLOG_DATEDFILES_H
