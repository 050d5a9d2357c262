// The dated log files of one name that are in a directory: what prune picks
// from and what the file logs of pipe and recv measure their entries
// against. Only regular files are listed; links are never followed.
#ifndef QXLOG_LOGFILES_H
#define QXLOG_LOGFILES_H

#include <cstdint>
#include <string>
#include <vector>

#include "logname.h"

namespace qxlog {

struct LogFile {
  std::string name;  // the file's name in its directory
  LogFileName parsed;
  std::uint64_t size = 0;
  std::int64_t modified = 0;  // seconds since 1970
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
};

// Lists the regular files of the directory open on `dirFd` whose names are
// dated log file names of `name` (ParseLogFileName), in no particular
// order. False, with errno set, when the directory cannot be read.
bool ListLogFiles(int dirFd, const std::string& name, std::vector<LogFile>* out);

}  // namespace qxlog

#endif  // QXLOG_LOGFILES_H
