// The dated log files of one name that are in a directory: what prune and
// compress pick from and what the file logs of pipe and recv measure their
// entries against. Only regular files are listed; links are never followed.
#ifndef QXLOG_LOGFILES_H
#define QXLOG_LOGFILES_H

#include <cstdint>
#include <string>
#include <vector>

#include "logname.h"
#include "options.h"
#include "scopedfd.h"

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
// dated log file names of `name` (ParseLogFileName; with `withCompressed`,
// ParseStoredLogFileName), in no particular order. False, with errno set,
// when the directory cannot be read.
bool ListLogFiles(int dirFd, const std::string& name, std::vector<LogFile>* out,
                  bool withCompressed = false);

// Opens the directory `dir` (as the OS spells it) and lists its files of
// `name`, gzipped ones among them, newest first: what prune and compress
// pick from, found and changed relative to the descriptor answered. When
// the directory cannot be read, prints so as `command` and answers none.
ScopedFd OpenLogDirectory(const char* command, const std::string& dir, const std::string& name,
                          std::vector<LogFile>* files);

// The -d DIR and -n NAME of prune and compress, both needed and NAME a
// valid base name: answers what is wrong with them, or an empty text.
std::string ReadDirAndName(const ParsedArgs& parsed, std::string* dir, std::string* name);

// Orders `files` newest first: by the date in their names, then by number,
// a plain file before its gzipped copy.
void SortNewestFirst(std::vector<LogFile>* files);

// The files that prune and compress leave alone, whatever they are asked:
// those dated `today` or later, the newest file not gzipped dated today or
// earlier (the one being written, in monthly mode or without date roll-over
// even when a later-dated stray file lies beside it), and every file modified within a
// minute of clock reading `now`. `files` must be sorted newest first;
// answers one flag per file.
std::vector<bool> FilesInUse(const std::vector<LogFile>& files, const Date& today,
                             std::int64_t now);

}  // namespace qxlog

#endif  // QXLOG_LOGFILES_H
