// Reading back what qxlog wrote through a file logger: the texts of the
// entries of every dated file of a name, in file-name order, without their
// stamps.
#ifndef QXTEST_TOOLS_QXLOG_LOGENTRIES_H
#define QXTEST_TOOLS_QXLOG_LOGENTRIES_H

#include <dirent.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

namespace qxtest {

// The names of the files in `dir` that start with `name`_ and end in .log.
inline std::vector<std::string> LogFiles(const std::string& dir, const std::string& name) {
  std::vector<std::string> files;
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) return files;
  while (const dirent* e = ::readdir(d)) {
    const std::string f = e->d_name;
    if (f.size() > name.size() + 5 && f.compare(0, name.size() + 1, name + "_") == 0 &&
        f.compare(f.size() - 4, 4, ".log") == 0) {
      files.push_back(f);
    }
  }
  ::closedir(d);
  std::sort(files.begin(), files.end());
  return files;
}

// The whole content of a file, read in one piece (large log files too).
inline std::string ReadWholeFile(const std::string& path) {
  std::string content;
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) return content;
  char buffer[1 << 16];
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, f)) > 0;) content.append(buffer, n);
  std::fclose(f);
  return content;
}

// Whether `line` starts with a stamp "YYYY-MM-DD hh:mm:ss ".
inline bool HasStamp(const std::string& line) {
  static const char kForm[] = "DDDD-DD-DD DD:DD:DD ";
  if (line.size() < 20) return false;
  for (std::size_t i = 0; i < 20; ++i) {
    if (kForm[i] == 'D' ? (line[i] < '0' || line[i] > '9') : line[i] != kForm[i]) return false;
  }
  return true;
}

// The entries' texts. A line without a stamp or without its line feed is a
// failure of the calling test.
inline std::vector<std::string> ReadLogEntries(const std::string& dir, const std::string& name) {
  std::vector<std::string> entries;
  for (const std::string& file : LogFiles(dir, name)) {
    const std::string content = ReadWholeFile(dir + "/" + file);
    std::size_t at = 0;
    while (at < content.size()) {
      const std::size_t end = content.find('\n', at);
      if (end == std::string::npos) {
        ADD_FAILURE() << file << ": the last line has no line feed";
        break;
      }
      const std::string line = content.substr(at, end - at);
      if (!HasStamp(line)) {
        ADD_FAILURE() << file << ": a line without a stamp: " << line.substr(0, 80);
      } else {
        entries.push_back(line.substr(20));
      }
      at = end + 1;
    }
  }
  return entries;
}

}  // namespace qxtest

#endif  // QXTEST_TOOLS_QXLOG_LOGENTRIES_H
