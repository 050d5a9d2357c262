/*
 * Turns a directory into LogFile records, orders them by what their names say and flags those to
 * be left alone. OpenLogDirectory chains opening, listing and sorting, and hands back the
 * descriptor that the entries' names are relative to. FilesInUse depends on that order, because it
 * takes the first file that fits as the live one.
 */
#include "logfiles.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "cli.h"

namespace qxlog {

namespace {

// A file modified this recently (seconds) is being written.
constexpr std::int64_t kRecentSeconds = 60;

}  // namespace

bool ListLogFiles(int dirFd, const std::string& name, std::vector<LogFile>* out,
                  bool withCompressed) {
  out->clear();
  // A stream of its own over the directory, so the caller's descriptor stays
  // open and at its place.
  const int fd = ::openat(dirFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  DIR* stream = ::fdopendir(fd);
  if (stream == nullptr) {
    // close may overwrite errno, and the caller is to see why fdopendir failed.
    const int error = errno;
    ::close(fd);
    errno = error;
    return false;
  }
  while (const dirent* entry = ::readdir(stream)) {
    LogFile f;
    f.name = entry->d_name;
    const bool named = withCompressed ? ParseStoredLogFileName(f.name, name, &f.parsed)
                                      : ParseLogFileName(f.name, name, &f.parsed);
    if (!named) continue;
    struct stat st {};
    // A file that vanished since readdir is skipped without an error. A link is examined itself,
    // so the S_ISREG test drops it.
    if (::fstatat(dirFd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (!S_ISREG(st.st_mode)) continue;
    f.size = static_cast<std::uint64_t>(st.st_size);
    f.modified = static_cast<std::int64_t>(st.st_mtim.tv_sec);
    f.device = static_cast<std::uint64_t>(st.st_dev);
    f.inode = static_cast<std::uint64_t>(st.st_ino);
    out->push_back(f);
  }
  ::closedir(stream);
  return true;
}

ScopedFd OpenLogDirectory(const char* command, const std::string& dir, const std::string& name,
                          std::vector<LogFile>* files) {
  ScopedFd dirFd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  // The listing runs only after a successful open, so errno belongs to whichever step failed.
  if (!dirFd.valid() || !ListLogFiles(dirFd.get(), name, files, true)) {
    PrintError(command, "cannot read the directory " + dir + ": " + ErrnoText(errno));
    return ScopedFd();
  }
  SortNewestFirst(files);
  return dirFd;
}

std::string ReadDirAndName(const ParsedArgs& parsed, std::string* dir, std::string* name) {
  const std::string* dirGiven = parsed.Value("dir");
  const std::string* nameGiven = parsed.Value("name");
  if (dirGiven == nullptr || nameGiven == nullptr) return "-d DIR and -n NAME are needed";
  std::string why;
  if (!IsValidBaseName(*nameGiven, &why)) return why;
  *dir = *dirGiven;
  *name = *nameGiven;
  return std::string();
}

void SortNewestFirst(std::vector<LogFile>* files) {
  std::sort(files->begin(), files->end(), [](const LogFile& a, const LogFile& b) {
    if (!(a.parsed.date == b.parsed.date)) return b.parsed.date < a.parsed.date;
    // Within one date, _2 precedes _1, and the unnumbered file (0) follows both.
    if (a.parsed.number != b.parsed.number) return a.parsed.number > b.parsed.number;
    return !a.parsed.compressed && b.parsed.compressed;
  });
}

std::vector<bool> FilesInUse(const std::vector<LogFile>& files, const Date& today,
                             std::int64_t now) {
  std::vector<bool> inUse(files.size(), false);
  bool liveFound = false;
  for (std::size_t i = 0; i < files.size(); ++i) {
    const LogFile& f = files[i];
    // The newest plain file dated today or earlier: no gzipped file is written.
    const bool live = !f.parsed.compressed && !(today < f.parsed.date) && !liveFound;
    liveFound = liveFound || live;
    // With today 2024-03-10 and plain files dated 03-12, 03-01 and 02-01, the first is kept for
    // its date, the second is live, and the third is free unless modified recently. With `now` at
    // 1000, a time of 941 is recent and 940 is not.
    inUse[i] = live || !(f.parsed.date < today) || f.modified > now - kRecentSeconds;
  }
  return inUse;
}

}  // namespace qxlog
