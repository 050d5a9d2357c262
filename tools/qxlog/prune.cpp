// qxlog prune: removes the oldest dated log files of one name beyond what is
// kept, gzipped ones (qxlog compress) among them. Only regular files whose
// names match the writer's pattern for that name, or that pattern with
// ".gz", are looked at; they are found and removed relative to the directory
// itself, so no name can lead outside it. Never removed: the files in use
// (FilesInUse: today's and later ones, the newest one dated today or earlier,
// every file modified in the last minute).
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
#include "scopedfd.h"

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

const OptionSpec kOptions[] = {{'d', "dir", true},
                               {'n', "name", true},
                               {0, "keep-days", true},
                               {0, "keep-size", true},
                               {0, "dry-run", false}};

struct Options {
  std::string dir;
  std::string name;
  bool byDays = false;  // --keep-days, else --keep-size
  std::uint64_t keepDays = 0;
  std::uint64_t keepSize = 0;
  bool dryRun = false;
};

std::string ReadOptions(const ParsedArgs& parsed, Options* o) {
  const std::string refused = ReadDirAndName(parsed, &o->dir, &o->name);
  if (!refused.empty()) return refused;
  o->byDays = parsed.Has("keep-days");
  if (o->byDays == parsed.Has("keep-size")) return "give one of --keep-days and --keep-size";
  if (o->byDays && !ParseUnsigned(*parsed.Value("keep-days"), 1000000, &o->keepDays)) {
    return "--keep-days needs a count of days";
  }
  if (!o->byDays && !ParseSize(*parsed.Value("keep-size"), &o->keepSize)) {
    return "--keep-size needs a size such as 500M";
  }
  o->dryRun = parsed.Has("dry-run");
  return std::string();
}

// Which of `files` (newest first) the options remove, leaving alone those
// that `inUse` flags; `todayDays` is today's DaysFromCivil.
std::vector<bool> Picked(const std::vector<LogFile>& files, const std::vector<bool>& inUse,
                         const Options& o, std::int64_t todayDays) {
  std::vector<bool> picked(files.size(), false);
  std::uint64_t keptBytes = 0;
  bool pruning = false;  // by size: once one file is over, so is every older one
  for (std::size_t i = 0; i < files.size(); ++i) {
    const LogFile& c = files[i];
    bool remove;
    if (o.byDays) {
      remove = todayDays - DaysFromCivil(c.parsed.date) > static_cast<std::int64_t>(o.keepDays);
    } else {
      if (!pruning && keptBytes + c.size <= o.keepSize) {
        keptBytes += c.size;
        remove = false;
      } else {
        pruning = true;
        remove = true;
      }
    }
    if (inUse[i]) {
      if (!o.byDays && remove) keptBytes += c.size;
      continue;
    }
    picked[i] = remove;
  }
  return picked;
}

int Run(const Options& o) {
  const std::string dir = OsPath(o.dir);
  std::vector<LogFile> files;
  ScopedFd dirFd = OpenLogDirectory(kCommand, dir, o.name, &files);
  if (!dirFd.valid()) return kExitFailure;
  int status = kExitOk;

  const std::int64_t now = static_cast<std::int64_t>(std::time(nullptr));
  const Date today = LocalDate(now);
  const std::vector<bool> picked =
      Picked(files, FilesInUse(files, today, now), o, DaysFromCivil(today));
  const std::string shownDir = dir.empty() || dir.back() == '/' ? dir : dir + "/";
  std::uint64_t removed = 0;
  std::uint64_t removedBytes = 0;
  for (std::size_t i = 0; i < files.size(); ++i) {
    const LogFile& c = files[i];
    if (!picked[i]) continue;
    if (!o.dryRun && ::unlinkat(dirFd.get(), c.name.c_str(), 0) != 0) {
      PrintError(kCommand, "cannot remove " + shownDir + c.name + ": " + ErrnoText(errno));
      status = kExitFailure;
      continue;
    }
    ++removed;
    removedBytes += c.size;
    const std::string line = std::string(o.dryRun ? "would remove " : "removed ") + shownDir +
                             c.name + " (" + std::to_string(c.size) + " bytes)\n";
    if (!WriteAll(STDOUT_FILENO, line.data(), line.size())) status = kExitFailure;
  }
  (void)dirFd.Close();
  const std::string summary = std::string(o.dryRun ? "would remove " : "removed ") +
                              std::to_string(removed) + (removed == 1 ? " file, " : " files, ") +
                              std::to_string(removedBytes) + " bytes\n";
  if (!WriteAll(STDOUT_FILENO, summary.data(), summary.size())) status = kExitFailure;
  return status;
}

}  // namespace

int RunPrune(const std::vector<std::string>& args) {
  return RunCommand(kCommand, kUsage, kOptions, args, false, &ReadOptions, &Run);
}

}  // namespace qxlog
