// qxlog compress: gzips the closed dated log files of one name that are older
// than a number of days. Each file X becomes X.gz by way of X.gz.tmp: the
// gzipped bytes are written there and flushed to the disk, the temporary
// file is renamed to X.gz and the directory flushed, and only then is X
// removed. A crash at any point leaves X, or a whole X.gz, or both (and
// perhaps a temporary file, which the next run replaces). Files are found,
// written and removed relative to the directory itself, so no name can lead
// outside it; the files in use (FilesInUse) are never touched.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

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

const char kCommand[] = "compress";

const char kUsage[] =
    "Usage: qxlog compress -d DIR -n NAME --older-than DAYS [--dry-run]\n"
    "\n"
    "Gzips the log files NAME_YYYY_MM_DD.log and NAME_YYYY_MM_DD_K.log in DIR\n"
    "that are dated more than DAYS days before today into NAME_..._K.log.gz,\n"
    "and prints each file it compressed. Each file is written to X.gz.tmp,\n"
    "flushed to the disk and renamed to X.gz before X is removed, so a crash\n"
    "leaves X or a whole X.gz. The gzipped file keeps the file's mode, owner\n"
    "(where allowed) and modification time. Never compressed, as prune never\n"
    "removes them: the files of today (or of a later date), the newest file\n"
    "dated today or earlier, any file modified in the last minute, and\n"
    "anything that is not a regular file of exactly that pattern. prune counts\n"
    "and removes the gzipped files too.\n"
    "\n"
    "  -d, --dir DIR          directory of the log files\n"
    "  -n, --name NAME        base name of the log files\n"
    "      --older-than DAYS  compress the files dated more than DAYS days\n"
    "                         before today (0: every day before today)\n"
    "      --dry-run          print what would be compressed, change nothing\n"
    "  -h, --help             show this help\n";

const OptionSpec kOptions[] = {
    {'d', "dir", true}, {'n', "name", true}, {0, "older-than", true}, {0, "dry-run", false}};

constexpr std::size_t kChunk = 1u << 20;

CompressStepHook g_stepHook = nullptr;

void Step(const char* step) {
  if (g_stepHook != nullptr) g_stepHook(step);
}

// Reads all of `in` and writes it gzipped to `out`, with `name` and `mtime`
// in the gzip header. False sets `error`.
bool Deflate(int in, int out, const std::string& name, std::int64_t mtime, std::string* error) {
  z_stream z{};
  if (deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
    *error = "cannot start zlib";
    return false;
  }
  std::vector<unsigned char> header(name.begin(), name.end());
  header.push_back(0);
  gz_header head{};
  head.name = header.data();
  head.time = static_cast<uLong>(mtime > 0 ? mtime : 0);
  head.os = 3;  // Unix
  (void)deflateSetHeader(&z, &head);
  std::vector<unsigned char> input(kChunk);
  std::vector<unsigned char> output(kChunk);
  bool ok = true;
  bool end = false;
  while (ok && !end) {
    const ssize_t n = ::read(in, input.data(), input.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      *error = "cannot read: " + ErrnoText(errno);
      ok = false;
      break;
    }
    end = n == 0;
    z.next_in = input.data();
    z.avail_in = static_cast<uInt>(n);
    int rc = Z_OK;
    do {
      z.next_out = output.data();
      z.avail_out = static_cast<uInt>(output.size());
      rc = deflate(&z, end ? Z_FINISH : Z_NO_FLUSH);
      const std::size_t made = output.size() - z.avail_out;
      if (rc == Z_STREAM_ERROR || !WriteAll(out, output.data(), made)) {
        *error = rc == Z_STREAM_ERROR ? "zlib failed" : "cannot write: " + ErrnoText(errno);
        ok = false;
        break;
      }
    } while (z.avail_out == 0 || (end && rc != Z_STREAM_END));
  }
  deflateEnd(&z);
  return ok;
}

// Gzips the file `listed.name` of the directory open on `dirFd` (shown as
// `shownDir`) into its name with ".gz" as the file comment says. A file that
// is no longer the one listed, or that changes while it is read, is left
// alone. False sets `error`; `gzSize` gets the size of the gzipped file.
bool CompressFile(int dirFd, const std::string& shownDir, const LogFile& listed,
                  std::uint64_t* gzSize, std::string* error) {
  const std::string name = listed.name;
  const std::string gz = name + ".gz";
  const std::string tmp = gz + ".tmp";
  const std::string shownName = shownDir + name;
  const std::string shownTmp = shownDir + tmp;
  ScopedFd in(::openat(dirFd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (!in.valid()) {
    *error = "cannot open " + shownName + ": " + ErrnoText(errno);
    return false;
  }
  struct stat before {};
  if (::fstat(in.get(), &before) != 0 || !S_ISREG(before.st_mode) ||
      static_cast<std::uint64_t>(before.st_ino) != listed.inode ||
      static_cast<std::uint64_t>(before.st_dev) != listed.device) {
    *error = shownName + " was replaced meanwhile; left as it is";
    return false;
  }
  // A temporary file left by a run that was stopped is replaced. Only a
  // regular file is removed: the lock on the directory keeps other runs out.
  struct stat old {};
  if (::fstatat(dirFd, tmp.c_str(), &old, AT_SYMLINK_NOFOLLOW) == 0) {
    if (!S_ISREG(old.st_mode) || ::unlinkat(dirFd, tmp.c_str(), 0) != 0) {
      *error = "cannot replace " + shownTmp +
               (S_ISREG(old.st_mode) ? ": " + ErrnoText(errno) : ": it is not a regular file");
      return false;
    }
  }
  ScopedFd out(
      ::openat(dirFd, tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!out.valid()) {
    *error = "cannot make " + shownTmp + ": " + ErrnoText(errno);
    return false;
  }
  // The unfinished temporary file goes; both descriptors close by scope.
  auto fail = [&](const std::string& why) {
    *error = why;
    (void)::unlinkat(dirFd, tmp.c_str(), 0);
    return false;
  };
  std::string why;
  if (!Deflate(in.get(), out.get(), name, static_cast<std::int64_t>(before.st_mtim.tv_sec), &why)) {
    return fail(shownName + ": " + why);
  }
  Step("written");
  struct stat after {};
  if (::fstat(in.get(), &after) != 0 || after.st_size != before.st_size ||
      after.st_mtim.tv_sec != before.st_mtim.tv_sec ||
      after.st_mtim.tv_nsec != before.st_mtim.tv_nsec) {
    return fail(shownName + " changed while it was compressed; left as it is");
  }
  // The copy is no more open to others than the file; its owner stays where
  // the process may keep it, and its time stays the file's.
  (void)::fchown(out.get(), before.st_uid, before.st_gid);
  const timespec times[2] = {before.st_atim, before.st_mtim};
  struct stat written {};
  if (::fchmod(out.get(), before.st_mode & 07777) != 0 || ::futimens(out.get(), times) != 0 ||
      ::fsync(out.get()) != 0 || ::fstat(out.get(), &written) != 0) {
    return fail("cannot finish " + shownTmp + ": " + ErrnoText(errno));
  }
  // The copy is whole only once its close succeeded.
  const int closed = out.Close();
  const int closeError = errno;
  (void)in.Close();
  if (closed != 0) return fail("cannot finish " + shownTmp + ": " + ErrnoText(closeError));
  Step("synced");
  if (::renameat(dirFd, tmp.c_str(), dirFd, gz.c_str()) != 0) {
    return fail("cannot rename " + shownTmp + " to " + gz + ": " + ErrnoText(errno));
  }
  // The new name must be on the disk before the old file may go.
  if (::fsync(dirFd) != 0) {
    *error = "cannot flush the directory after making " + shownDir + gz + ": " + ErrnoText(errno) +
             "; " + name + " is kept";
    return false;
  }
  Step("renamed");
  if (::unlinkat(dirFd, name.c_str(), 0) != 0) {
    *error = "made " + shownDir + gz + " but cannot remove " + name + ": " + ErrnoText(errno);
    return false;
  }
  (void)::fsync(dirFd);
  Step("removed");
  *gzSize = static_cast<std::uint64_t>(written.st_size);
  return true;
}

struct Options {
  std::string dir;
  std::string name;
  std::uint64_t olderThan = 0;  // days
  bool dryRun = false;
};

std::string ReadOptions(const ParsedArgs& parsed, Options* o) {
  const std::string refused = ReadDirAndName(parsed, &o->dir, &o->name);
  if (!refused.empty()) return refused;
  const std::string* olderText = parsed.Value("older-than");
  if (olderText == nullptr) return "--older-than DAYS is needed";
  if (!ParseUnsigned(*olderText, 1000000, &o->olderThan)) {
    return "--older-than needs a count of days";
  }
  o->dryRun = parsed.Has("dry-run");
  return std::string();
}

int Run(const Options& o) {
  const std::string dir = OsPath(o.dir);
  const std::string shownDir = dir.empty() || dir.back() == '/' ? dir : dir + "/";
  std::vector<LogFile> files;
  ScopedFd dirFd = OpenLogDirectory(kCommand, dir, o.name, &files);
  if (!dirFd.valid()) return kExitFailure;
  // One run at a time in a directory, so that a temporary file found there
  // is one a stopped run left.
  if (!o.dryRun && ::flock(dirFd.get(), LOCK_EX | LOCK_NB) != 0) {
    PrintError(kCommand, errno == EWOULDBLOCK
                             ? "another qxlog compress is at work in " + dir
                             : "cannot lock the directory " + dir + ": " + ErrnoText(errno));
    return kExitFailure;
  }
  const std::int64_t now = static_cast<std::int64_t>(std::time(nullptr));
  const Date today = LocalDate(now);
  const std::int64_t todayDays = DaysFromCivil(today);
  const std::vector<bool> inUse = FilesInUse(files, today, now);

  int status = kExitOk;
  std::uint64_t count = 0;
  std::uint64_t bytes = 0;
  std::uint64_t gzBytes = 0;
  // Oldest first, so that a run stopped part-way has gzipped the oldest.
  for (std::size_t k = files.size(); k-- > 0;) {
    const LogFile& f = files[k];
    if (f.parsed.compressed || inUse[k]) continue;
    if (todayDays - DaysFromCivil(f.parsed.date) <= static_cast<std::int64_t>(o.olderThan)) {
      continue;
    }
    std::string line;
    if (o.dryRun) {
      line = "would compress " + shownDir + f.name + " (" + std::to_string(f.size) + " bytes)\n";
    } else {
      std::uint64_t gzSize = 0;
      std::string error;
      if (!CompressFile(dirFd.get(), shownDir, f, &gzSize, &error)) {
        PrintError(kCommand, error);
        status = kExitFailure;
        continue;
      }
      gzBytes += gzSize;
      line = "compressed " + shownDir + f.name + " (" + std::to_string(f.size) + " bytes) into " +
             f.name + ".gz (" + std::to_string(gzSize) + " bytes)\n";
    }
    ++count;
    bytes += f.size;
    if (!WriteAll(STDOUT_FILENO, line.data(), line.size())) status = kExitFailure;
  }
  // The lock goes with the descriptor, before the summary is written.
  (void)dirFd.Close();
  const std::string noun = count == 1 ? " file, " : " files, ";
  const std::string summary =
      o.dryRun
          ? "would compress " + std::to_string(count) + noun + std::to_string(bytes) + " bytes\n"
          : "compressed " + std::to_string(count) + noun + std::to_string(bytes) + " bytes into " +
                std::to_string(gzBytes) + " bytes\n";
  if (!WriteAll(STDOUT_FILENO, summary.data(), summary.size())) status = kExitFailure;
  return status;
}

}  // namespace

void SetCompressStepHook(CompressStepHook hook) { g_stepHook = hook; }

int RunCompress(const std::vector<std::string>& args) {
  return RunCommand(kCommand, kUsage, kOptions, args, false, &ReadOptions, &Run);
}

}  // namespace qxlog
