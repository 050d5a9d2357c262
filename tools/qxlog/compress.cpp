// qxlog compress: gzips the closed dated log files of one name that are older
// than a number of days. Each file X becomes X.gz by way of X.gz.tmp: the
// gzipped bytes are written there (behind what an X.gz already there holds)
// and flushed to the disk, the temporary file is renamed to X.gz and the
// directory flushed, and only then is X removed, if it is still as it was
// read. A crash at any point leaves X, or a whole X.gz, or both (and perhaps
// a temporary file, which the next run replaces); a copy of X at the end of
// X.gz that a stopped run left is replaced, never doubled. Files are found,
// opened without waiting, written and removed relative to the directory
// itself, so no name can lead outside it or hold a run up; the files in use
// (FilesInUse) are never touched.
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
    "leaves X or a whole X.gz. An X.gz that is there already (a writer made X\n"
    "again after an earlier run) keeps what it holds: X goes behind it as\n"
    "another gzip member, which gzip -d and zcat read on; an X.gz that is not a\n"
    "regular file of whole gzip data is left alone, and so is X (status 1). X\n"
    "is removed only as it was read: a file that changes before it would be\n"
    "removed is kept (status 1), and the next run puts what it holds then into\n"
    "X.gz. The gzipped file keeps the file's mode, owner (where allowed) and\n"
    "modification time. Never compressed, as prune never\n"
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

// What a gzip file holds: its size, and where its last member starts, with
// that member's uncompressed size and CRC-32.
struct GzipMembers {
  std::uint64_t size = 0;
  std::uint64_t lastStart = 0;
  std::uint64_t lastSize = 0;
  std::uint32_t lastCrc = 0;
};

// Reads the gzip file open on `fd` from its start to its end, one member
// after another. False, with `error` set, when it is not whole gzip data:
// damage, bytes behind the last member, a member cut short, no member.
bool ScanGzip(int fd, GzipMembers* out, std::string* error) {
  z_stream z{};
  if (inflateInit2(&z, 15 + 16) != Z_OK) {
    *error = "cannot start zlib";
    return false;
  }
  std::vector<unsigned char> input(kChunk);
  std::vector<unsigned char> output(kChunk);
  std::uint64_t offset = 0;  // compressed bytes taken
  std::uint64_t start = 0;   // of the member being read
  std::uint64_t size = 0;
  uLong crc = crc32(0, nullptr, 0);
  bool inMember = false;
  bool any = false;
  bool ok = true;
  while (ok) {
    const ssize_t n = ::read(fd, input.data(), input.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      *error = "cannot read it: " + ErrnoText(errno);
      ok = false;
      break;
    }
    if (n == 0) break;
    z.next_in = input.data();
    z.avail_in = static_cast<uInt>(n);
    while (ok && z.avail_in > 0) {
      if (!inMember) {
        inflateReset(&z);
        start = offset;
        size = 0;
        crc = crc32(0, nullptr, 0);
        inMember = true;
      }
      z.next_out = output.data();
      z.avail_out = static_cast<uInt>(output.size());
      const uInt had = z.avail_in;
      const int rc = inflate(&z, Z_NO_FLUSH);
      const uInt made = static_cast<uInt>(output.size()) - z.avail_out;
      crc = crc32(crc, output.data(), made);
      size += made;
      offset += had - z.avail_in;
      if (rc == Z_STREAM_END) {
        inMember = false;
        any = true;
        out->lastStart = start;
        out->lastSize = size;
        out->lastCrc = static_cast<std::uint32_t>(crc);
      } else if (rc != Z_OK || (had == z.avail_in && made == 0)) {
        *error = std::string(z.msg != nullptr ? z.msg : "damaged") +
                 " in the gzip member at byte " + std::to_string(start);
        ok = false;
      }
    }
  }
  inflateEnd(&z);
  if (!ok) return false;
  if (inMember) {
    *error = "it ends inside the gzip member at byte " + std::to_string(start);
    return false;
  }
  if (!any) {
    *error = "it holds no gzip member";
    return false;
  }
  out->size = offset;
  return true;
}

// The CRC-32 of the first `length` bytes of the file open on `fd`. False sets
// `error`.
bool CrcOfStart(int fd, std::uint64_t length, std::uint32_t* crc, std::string* error) {
  std::vector<unsigned char> buffer(kChunk);
  uLong c = crc32(0, nullptr, 0);
  std::uint64_t at = 0;
  while (at < length) {
    const std::size_t want =
        length - at < buffer.size() ? static_cast<std::size_t>(length - at) : buffer.size();
    const ssize_t n = ::pread(fd, buffer.data(), want, static_cast<off_t>(at));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      *error = n < 0 ? "cannot read: " + ErrnoText(errno) : std::string("it is shorter than read");
      return false;
    }
    c = crc32(c, buffer.data(), static_cast<uInt>(n));
    at += static_cast<std::uint64_t>(n);
  }
  *crc = static_cast<std::uint32_t>(c);
  return true;
}

// Copies the first `length` bytes of the file open on `from` to `to`. False
// sets `error`.
bool CopyStart(int from, int to, std::uint64_t length, std::string* error) {
  std::vector<unsigned char> buffer(kChunk);
  std::uint64_t at = 0;
  while (at < length) {
    const std::size_t want =
        length - at < buffer.size() ? static_cast<std::size_t>(length - at) : buffer.size();
    const ssize_t n = ::pread(from, buffer.data(), want, static_cast<off_t>(at));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0 || !WriteAll(to, buffer.data(), static_cast<std::size_t>(n))) {
      *error = n <= 0 ? "cannot read the gzipped file" : "cannot write: " + ErrnoText(errno);
      return false;
    }
    at += static_cast<std::uint64_t>(n);
  }
  return true;
}

// Whether the file read through `fd` (fstat `before`) has changed since, or
// its name `name` in the directory open on `dirFd` now names another file.
bool ChangedSince(int dirFd, const std::string& name, int fd, const struct stat& before) {
  struct stat now {};
  struct stat named {};
  return ::fstat(fd, &now) != 0 || now.st_size != before.st_size ||
         now.st_mtim.tv_sec != before.st_mtim.tv_sec ||
         now.st_mtim.tv_nsec != before.st_mtim.tv_nsec ||
         ::fstatat(dirFd, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0 ||
         named.st_dev != before.st_dev || named.st_ino != before.st_ino;
}

// How a file X went into X.gz.
enum class Outcome {
  kMade,   // X.gz holds X alone
  kAdded,  // X went behind the entries X.gz held already
  kHeld,   // X.gz held X already (a run that did not get to remove X)
};

struct Compressed {
  Outcome outcome = Outcome::kMade;
  std::uint64_t gzSize = 0;   // of X.gz afterwards
  std::uint64_t gzAdded = 0;  // bytes of X.gz that hold X
};

// Opens `name` in the directory `dirFd` for reading without waiting (a FIFO
// put there would hold a blocking open for good) and without following a
// link; -1 with errno set on failure.
int OpenWithoutWaiting(int dirFd, const std::string& name) {
  const int fd =
      ::openat(dirFd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd >= 0) {
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0) (void)::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  }
  return fd;
}

// Gzips the file `listed.name` of the directory open on `dirFd` (shown as
// `shownDir`) into its name with ".gz" as the file comment says. A file that
// is no longer the one listed, that changes before it would be removed, or
// that stands beside an X.gz that is not whole gzip data, is left alone.
// False sets `error`.
bool CompressFile(int dirFd, const std::string& shownDir, const LogFile& listed, Compressed* result,
                  std::string* error) {
  const std::string name = listed.name;
  const std::string gz = name + ".gz";
  const std::string tmp = gz + ".tmp";
  const std::string shownName = shownDir + name;
  const std::string shownGz = shownDir + gz;
  const std::string shownTmp = shownDir + tmp;
  Step("opening");
  ScopedFd in(OpenWithoutWaiting(dirFd, name));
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

  // An X.gz that is there already (a writer made X again after an earlier
  // run removed it) keeps what it holds: X goes behind it as another member.
  // Its last member may be a copy of X's start, left by a run that stopped
  // before it removed X; then that member is replaced by X whole, or, when
  // it is all of X, X only goes.
  ScopedFd held;
  GzipMembers members;
  std::uint64_t keep = 0;  // bytes of X.gz that stay in front of X
  bool heldAlready = false;
  struct stat gzStat {};
  if (::fstatat(dirFd, gz.c_str(), &gzStat, AT_SYMLINK_NOFOLLOW) == 0) {
    if (!S_ISREG(gzStat.st_mode)) {
      *error = shownGz + " is not a regular file; " + name + " is left as it is";
      return false;
    }
    held = ScopedFd(OpenWithoutWaiting(dirFd, gz));
    struct stat opened {};
    if (!held.valid() || ::fstat(held.get(), &opened) != 0 || !S_ISREG(opened.st_mode)) {
      *error = "cannot read " + shownGz +
               (held.valid() ? ": it is not a regular file" : ": " + ErrnoText(errno)) + "; " +
               name + " is left as it is";
      return false;
    }
    std::string why;
    if (!ScanGzip(held.get(), &members, &why)) {
      *error = shownGz + " is not whole gzip data (" + why + "); " + name + " is left as it is";
      return false;
    }
    keep = members.size;
    const std::uint64_t size = static_cast<std::uint64_t>(before.st_size);
    std::uint32_t crc = 0;
    if (members.lastSize <= size) {
      if (!CrcOfStart(in.get(), members.lastSize, &crc, &why)) {
        *error = shownName + ": " + why;
        return false;
      }
      if (crc == members.lastCrc) {
        keep = members.lastStart;
        heldAlready = members.lastSize == size;
      }
    }
  } else if (errno != ENOENT) {
    *error =
        "cannot look at " + shownGz + ": " + ErrnoText(errno) + "; " + name + " is left as it is";
    return false;
  }

  struct stat written {};
  if (!heldAlready) {
    // A temporary file left by a run that was stopped is replaced. Only a
    // regular file is removed: the lock on the directory keeps other runs
    // out.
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
    // The unfinished temporary file goes; the descriptors close by scope.
    auto fail = [&](const std::string& why) {
      *error = why;
      (void)::unlinkat(dirFd, tmp.c_str(), 0);
      return false;
    };
    std::string why;
    if (keep > 0 && !CopyStart(held.get(), out.get(), keep, &why)) {
      return fail(shownGz + ": " + why);
    }
    if (!Deflate(in.get(), out.get(), name, static_cast<std::int64_t>(before.st_mtim.tv_sec),
                 &why)) {
      return fail(shownName + ": " + why);
    }
    Step("written");
    if (ChangedSince(dirFd, name, in.get(), before)) {
      return fail(shownName + " changed while it was compressed; left as it is");
    }
    // The copy is no more open to others than the file; its owner stays where
    // the process may keep it, and its time stays the file's.
    (void)::fchown(out.get(), before.st_uid, before.st_gid);
    const timespec times[2] = {before.st_atim, before.st_mtim};
    if (::fchmod(out.get(), before.st_mode & 07777) != 0 || ::futimens(out.get(), times) != 0 ||
        ::fsync(out.get()) != 0 || ::fstat(out.get(), &written) != 0) {
      return fail("cannot finish " + shownTmp + ": " + ErrnoText(errno));
    }
    // The copy is whole only once its close succeeded.
    const int closed = out.Close();
    const int closeError = errno;
    if (closed != 0) return fail("cannot finish " + shownTmp + ": " + ErrnoText(closeError));
    Step("synced");
    // Lines appended while the copy was made safe would go with X.
    if (ChangedSince(dirFd, name, in.get(), before)) {
      return fail(shownName + " changed while it was compressed; left as it is");
    }
    if (::renameat(dirFd, tmp.c_str(), dirFd, gz.c_str()) != 0) {
      return fail("cannot rename " + shownTmp + " to " + gz + ": " + ErrnoText(errno));
    }
    // The new name must be on the disk before the old file may go.
    if (::fsync(dirFd) != 0) {
      *error = "cannot flush the directory after making " + shownGz + ": " + ErrnoText(errno) +
               "; " + name + " is kept";
      return false;
    }
    Step("renamed");
  }
  // X goes only as it was read: what a writer appended meanwhile stays in it,
  // and the next run replaces the copy at the end of X.gz with X whole.
  if (ChangedSince(dirFd, name, in.get(), before)) {
    *error = shownName + " changed after " + gz + " was made; it is kept, and the next run puts " +
             "what it holds then into " + gz;
    return false;
  }
  if (::unlinkat(dirFd, name.c_str(), 0) != 0) {
    *error = "made " + shownGz + " but cannot remove " + name + ": " + ErrnoText(errno);
    return false;
  }
  (void)::fsync(dirFd);
  Step("removed");
  if (heldAlready) {
    result->outcome = Outcome::kHeld;
    result->gzSize = members.size;
    result->gzAdded = members.size - members.lastStart;
  } else {
    result->outcome = keep > 0 ? Outcome::kAdded : Outcome::kMade;
    result->gzSize = static_cast<std::uint64_t>(written.st_size);
    result->gzAdded = result->gzSize - keep;
  }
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
      Compressed done;
      std::string error;
      if (!CompressFile(dirFd.get(), shownDir, f, &done, &error)) {
        PrintError(kCommand, error);
        status = kExitFailure;
        continue;
      }
      gzBytes += done.gzAdded;
      const std::string sizes = " (" + std::to_string(f.size) + " bytes)";
      if (done.outcome == Outcome::kHeld) {
        line = "removed " + shownDir + f.name + sizes + ": " + f.name + ".gz (" +
               std::to_string(done.gzSize) + " bytes) holds it already\n";
      } else {
        line = "compressed " + shownDir + f.name + sizes + " into " + f.name + ".gz (" +
               std::to_string(done.gzSize) + " bytes" +
               (done.outcome == Outcome::kAdded ? ", behind the entries it held" : "") + ")\n";
      }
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
