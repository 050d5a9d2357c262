// qxlog prune: removes the oldest dated log files of one name beyond what is
// kept, gzipped ones (qxlog compress) among them. Only regular files whose
// names match the writer's pattern for that name, or that pattern with
// ".gz", are looked at; they are found and removed relative to the directory
// itself, so no name can lead outside it. Never removed: the files in use
// (FilesInUse: today's and later ones, the newest one dated today or earlier,
// every file modified in the last minute).
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <vector>

#include "cli.h"
#include "commands.h"
#include "filelog.h"
#include "logfiles.h"
#include "logname.h"
#include "options.h"

namespace qxlog {

namespace {

const char kCommand[] = "prune";

const char kUsage[] =
    "Usage: qxlog prune -d DIR -n NAME (--keep-days N | --keep-size SIZE) [--dry-run]\n"
    "\n"
    "Removes the oldest log files NAME_YYYY_MM_DD.log and NAME_YYYY_MM_DD_K.log\n"
    "in DIR beyond what is kept, gzipped ones (the same names with .gz) among\n"
    "them, and prints each file it removed. Files are ordered by the date and\n"
    "number in their names. Never removed: the files of\n"
    "today (or of a later date), the newest file dated today or earlier (the one\n"
    "being written in monthly mode or with -m none), any file modified in the\n"
    "last minute, and anything that is not a regular file of exactly that\n"
    "pattern.\n"
    "\n"
    "  -d, --dir DIR         directory of the log files\n"
    "  -n, --name NAME       base name of the log files\n"
    "      --keep-days N     keep the files dated today and the N days before\n"
    "      --keep-size SIZE  keep the newest files while their sizes on disk add\n"
    "                        up to at most SIZE bytes (suffix K, M, G or T:\n"
    "                        powers of 1024)\n"
    "      --dry-run         print what would be removed, remove nothing\n"
    "  -h, --help            show this help\n";

}  // namespace

int RunPrune(const std::vector<std::string>& args) {
  ParsedArgs parsed;
  int status = kExitOk;
  if (!StartCommand(kCommand, kUsage,
                    {{'d', "dir", true},
                     {'n', "name", true},
                     {0, "keep-days", true},
                     {0, "keep-size", true},
                     {0, "dry-run", false}},
                    args, false, &parsed, &status)) {
    return status;
  }
  std::string error;
  const std::string* dirGiven = parsed.Value("dir");
  const std::string* name = parsed.Value("name");
  if (dirGiven == nullptr || name == nullptr) {
    return UsageError(kCommand, "-d DIR and -n NAME are needed");
  }
  if (!IsValidBaseName(*name, &error)) return UsageError(kCommand, error);
  const bool byDays = parsed.Has("keep-days");
  if (byDays == parsed.Has("keep-size")) {
    return UsageError(kCommand, "give one of --keep-days and --keep-size");
  }
  std::uint64_t keepDays = 0;
  std::uint64_t keepSize = 0;
  if (byDays && !ParseUnsigned(*parsed.Value("keep-days"), 1000000, &keepDays)) {
    return UsageError(kCommand, "--keep-days needs a count of days");
  }
  if (!byDays && !ParseSize(*parsed.Value("keep-size"), &keepSize)) {
    return UsageError(kCommand, "--keep-size needs a size such as 500M");
  }
  const bool dryRun = parsed.Has("dry-run");

  const std::string dir = OsPath(*dirGiven);
  const int dirFd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  std::vector<LogFile> files;
  if (dirFd < 0 || !ListLogFiles(dirFd, *name, &files, true)) {
    PrintError(kCommand, "cannot read the directory " + dir + ": " + ErrnoText(errno));
    if (dirFd >= 0) ::close(dirFd);
    return kExitFailure;
  }
  status = kExitOk;
  SortNewestFirst(&files);

  const std::int64_t now = static_cast<std::int64_t>(std::time(nullptr));
  const Date today = LocalDate(now);
  const std::vector<bool> inUse = FilesInUse(files, today, now);
  const std::int64_t todayDays = DaysFromCivil(today);
  const std::string shownDir = dir.empty() || dir.back() == '/' ? dir : dir + "/";
  std::uint64_t keptBytes = 0;
  bool pruning = false;  // by size: once one file is over, so is every older one
  std::uint64_t removed = 0;
  std::uint64_t removedBytes = 0;
  for (std::size_t i = 0; i < files.size(); ++i) {
    const LogFile& c = files[i];
    bool remove;
    if (byDays) {
      remove = todayDays - DaysFromCivil(c.parsed.date) > static_cast<std::int64_t>(keepDays);
    } else {
      if (!pruning && keptBytes + c.size <= keepSize) {
        keptBytes += c.size;
        remove = false;
      } else {
        pruning = true;
        remove = true;
      }
    }
    if (inUse[i]) {
      if (!byDays && remove) keptBytes += c.size;
      continue;
    }
    if (!remove) continue;
    if (!dryRun && ::unlinkat(dirFd, c.name.c_str(), 0) != 0) {
      PrintError(kCommand, "cannot remove " + shownDir + c.name + ": " + ErrnoText(errno));
      status = kExitFailure;
      continue;
    }
    ++removed;
    removedBytes += c.size;
    const std::string line = std::string(dryRun ? "would remove " : "removed ") + shownDir +
                             c.name + " (" + std::to_string(c.size) + " bytes)\n";
    if (!WriteAll(STDOUT_FILENO, line.data(), line.size())) status = kExitFailure;
  }
  ::close(dirFd);
  const std::string summary = std::string(dryRun ? "would remove " : "removed ") +
                              std::to_string(removed) + (removed == 1 ? " file, " : " files, ") +
                              std::to_string(removedBytes) + " bytes\n";
  if (!WriteAll(STDOUT_FILENO, summary.data(), summary.size())) status = kExitFailure;
  return status;
}

}  // namespace qxlog
