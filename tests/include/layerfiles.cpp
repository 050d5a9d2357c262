/*
 * Reads back what a file logger left on disk, for tests to compare. The files of one log name are
 * found and sorted, then split into lines, and each line is returned without its stamp. A line
 * that breaks the format becomes a test failure on the spot and is left out of the result.
 */
#include "layerfiles.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "support/tempdir.h"
#include "support/testos.h"

namespace qxtest {

namespace {

// "YYYY-MM-DD hh:mm:ss " with digits where digits belong.
bool IsStamp(const std::string& line) {
  // A 'd' stands for any digit and the rest for itself. sizeof counts the terminator, so the stamp
  // is 20 characters.
  static const char kPattern[] = "dddd-dd-dd dd:dd:dd ";
  if (line.size() < sizeof kPattern - 1) return false;
  for (std::size_t i = 0; i + 1 < sizeof kPattern; ++i) {
    const bool digit = line[i] >= '0' && line[i] <= '9';
    if (kPattern[i] == 'd' ? !digit : line[i] != kPattern[i]) return false;
  }
  return true;
}

}  // namespace

std::vector<std::string> LogFilesOf(const std::string& dir, const std::string& name) {
  std::vector<std::string> paths;
  std::error_code error;
  // With the error argument a missing directory gives an empty list instead of an exception.
  for (const auto& entry : std::filesystem::directory_iterator(dir, error)) {
    const std::string file = entry.path().filename().string();
    // At least one character must stand between "_" and ".log": for "app", "app_.log" has 8
    // characters and is passed over.
    if (file.size() > name.size() + 5 && file.compare(0, name.size() + 1, name + "_") == 0 &&
        file.compare(file.size() - 4, 4, ".log") == 0) {
      paths.push_back(entry.path().string());
    }
  }
  // Directory order is unspecified; sorting puts dated names in order of their dates.
  std::sort(paths.begin(), paths.end());
  return paths;
}

std::vector<std::string> EntriesOf(const std::string& dir, const std::string& name) {
  std::vector<std::string> entries;
  for (const std::string& path : LogFilesOf(dir, name)) {
    const std::string content = TextFromDisk(ReadFile(path));
    std::size_t at = 0;
    while (at < content.size()) {
      const std::size_t end = content.find('\n', at);
      if (end == std::string::npos) {
        ADD_FAILURE() << path << ": the last line has no line end";
        break;
      }
      const std::string line = content.substr(at, end - at);
      if (!IsStamp(line)) {
        ADD_FAILURE() << path << ": a line without a stamp: " << line.substr(0, 60);
      } else {
        entries.push_back(line.substr(20));
      }
      at = end + 1;
    }
  }
  return entries;
}

}  // namespace qxtest
