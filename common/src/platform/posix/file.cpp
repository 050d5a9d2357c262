// Paths, streams, files and directories on POSIX: every path reaches the OS
// with its backslashes turned into slashes, and every stream and descriptor
// is opened close-on-exec.
#include <dirent.h>
#include <fcntl.h>
#include <sched.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "platform/platform.h"
#include "platform/realcalls.h"

namespace qxplat {

namespace {

// Whether the descriptor names a regular file; sets errno when not (EISDIR
// for a directory, ENXIO for a FIFO, device or socket).
bool IsRegularFile(int fd) {
  struct stat info;
  if (::fstat(fd, &info) != 0) return false;
  if (S_ISREG(info.st_mode)) return true;
  errno = S_ISDIR(info.st_mode) ? EISDIR : ENXIO;
  return false;
}

// Clears O_NONBLOCK again once the open is done: the descriptor then works
// as a plain open's would.
bool ClearNonBlocking(int fd) {
  const int flags = ::fcntl(fd, F_GETFL);
  return flags >= 0 && ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) == 0;
}

}  // namespace

// What fopen does with `mode` (r, w or a, then any of + b x e), with an open
// that never waits and takes only a regular file: a FIFO without a writer
// would make a read-mode fopen wait for ever, and a device or a FIFO is no
// file to read or write. A write-mode file is cut only once it is known to
// be a regular file.
std::FILE* RealOpenStream(const char* osPath, const char* mode) {
  if (osPath == nullptr || mode == nullptr) {
    errno = EINVAL;
    return nullptr;
  }
  int flags = 0;
  bool truncate = false;
  switch (mode[0]) {
    case 'r':
      break;
    case 'w':
      flags = O_CREAT;
      truncate = true;
      break;
    case 'a':
      flags = O_CREAT | O_APPEND;
      break;
    default:
      errno = EINVAL;
      return nullptr;
  }
  bool update = false;
  for (const char* m = mode + 1; *m != '\0' && *m != ','; ++m) {
    if (*m == '+') update = true;
    if (*m == 'x') flags |= O_EXCL;
    if (*m == 'e') flags |= O_CLOEXEC;
  }
  flags |= update ? O_RDWR : (mode[0] == 'r' ? O_RDONLY : O_WRONLY);
  const int fd = ::open(osPath, flags | O_NONBLOCK | O_NOCTTY, 0666);
  if (fd < 0) return nullptr;
  const char fdMode[4] = {mode[0], update ? '+' : '\0', '\0', '\0'};
  std::FILE* stream = nullptr;
  if (IsRegularFile(fd) && ClearNonBlocking(fd) && (!truncate || ::ftruncate(fd, 0) == 0)) {
    stream = ::fdopen(fd, fdMode);
  }
  if (stream == nullptr) {
    const int error = errno;
    ::close(fd);
    errno = error;
  }
  return stream;
}

// "e": glibc opens the stream close-on-exec.
const char kNoInheritMode = 'e';

// glibc's fopen opens a directory for reading, for one.
bool RealIsStreamFile(std::FILE* stream) { return IsRegularFile(::fileno(stream)); }

// --- Append-only files ------------------------------------------------------

std::intptr_t RealOpenAppend(const char* osPath) {
  // O_NONBLOCK: an open of a FIFO without a reader fails at once (ENXIO)
  // instead of waiting; OpenAppendFile refuses every special file afterwards.
  // O_NOFOLLOW: a symbolic link at the file's own name fails (ELOOP) rather
  // than send the writes, or the creation of a missing file, wherever it
  // points; links in the directory part are still followed.
  return ::open(
      osPath, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NONBLOCK | O_NOCTTY | O_NOFOLLOW, 0666);
}

bool RealKeepAppendFile(FileHandle file) {
  const int fd = static_cast<int>(file);
  return IsRegularFile(fd) && ClearNonBlocking(fd);
}

long RealWriteFile(std::intptr_t file, const void* data, std::size_t size) {
  return static_cast<long>(::write(static_cast<int>(file), data, size));
}

std::size_t AppendToFile(FileHandle file, const void* data, std::size_t size, std::int64_t* end) {
  if (end != nullptr) *end = -1;
  if (file == kNoFile || (data == nullptr && size > 0)) return 0;
  auto* const write = GetSeam().writeFile.load(std::memory_order_acquire);
  const char* at = static_cast<const char*>(data);
  std::size_t done = 0;
  while (done < size) {
    // Each call asks for at most what a single write is sure to take whole.
    const std::size_t ask = size - done < 0x40000000u ? size - done : 0x40000000u;
    const long n = write(file, at + done, ask);
    if (n > 0) {
      done += static_cast<std::size_t>(n) < ask ? static_cast<std::size_t>(n) : ask;
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      break;  // the OS refused the rest (n == 0 is taken as a refusal too)
    }
  }
  if (end != nullptr && done > 0 && done < size) {
    // Appending moves the descriptor's offset to just past the bytes written.
    const off_t offset = ::lseek(static_cast<int>(file), 0, SEEK_CUR);
    if (offset >= 0) *end = static_cast<std::int64_t>(offset);
  }
  return done;
}

bool FileSizeAndLinks(FileHandle file, std::int64_t* size, std::int64_t* links) {
  struct stat info;
  if (file == kNoFile || ::fstat(static_cast<int>(file), &info) != 0) return false;
  if (size != nullptr) *size = static_cast<std::int64_t>(info.st_size);
  if (links != nullptr) *links = static_cast<std::int64_t>(info.st_nlink);
  return true;
}

namespace {

// The last byte of the file open on `fd`, read through `osPath` while that
// names the same file; -1 when the file is empty or cannot be read so.
int LastByteThroughName(int fd, const char* osPath) {
  const int named = ::open(osPath, O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY | O_NOFOLLOW);
  if (named < 0) return -1;
  struct stat byName;
  struct stat open;
  int byte = -1;
  if (::fstat(named, &byName) == 0 && ::fstat(fd, &open) == 0 && byName.st_dev == open.st_dev &&
      byName.st_ino == open.st_ino && S_ISREG(byName.st_mode) && byName.st_size > 0) {
    unsigned char last = 0;
    ssize_t n;
    do {
      n = ::pread(named, &last, 1, byName.st_size - 1);
    } while (n < 0 && errno == EINTR);
    if (n == 1) byte = last;
  }
  ::close(named);
  return byte;
}

}  // namespace

std::size_t EndTornLastLine(FileHandle file, const char* path) {
  if (file == kNoFile) return 0;
  const int fd = static_cast<int>(file);
  std::size_t appended = 0;
  struct stat info;
  // Exclusively only while no other writer holds the file.
  if (::flock(fd, LOCK_EX | LOCK_NB) == 0 && ::fstat(fd, &info) == 0 && info.st_size > 0) {
    const OsPath os(path);
    const int last = os.ok ? LastByteThroughName(fd, os.text) : -1;
    if (last >= 0 && last != '\n') {
      appended = AppendWhole(file, kTextLineEnd, kTextLineEndSize, nullptr, 0);
    }
  }
  // Shared from here on. Another writer holds it exclusively only for its
  // check, so a refusal is given a few turns; a file system without locks
  // refuses for good, and the writer then goes unseen by the others' checks.
  for (int turn = 0; turn < 64; ++turn) {
    if (::flock(fd, LOCK_SH | LOCK_NB) == 0 || errno != EWOULDBLOCK) break;
    ::sched_yield();
  }
  return appended;
}

bool TruncateFile(FileHandle file, std::int64_t length) {
  if (file == kNoFile || length < 0) return false;
  int result;
  do {
    result = ::ftruncate(static_cast<int>(file), static_cast<off_t>(length));
  } while (result != 0 && errno == EINTR);
  return result == 0;
}

void CloseFile(FileHandle file) {
  if (file == kNoFile) return;
  // POSIX leaves the descriptor's state after an interrupted close open;
  // Linux has always released it, so close is never repeated.
  ::close(static_cast<int>(file));
}

// --- Files and directories --------------------------------------------------

namespace {

// A running listing: the open directory stream.
struct PosixDirSearch {
  DIR* dir;
};

// The attribute word of a stat result.
std::uint32_t AttributesOf(const struct stat& info) {
  return S_ISDIR(info.st_mode) ? kAttrDirectory : kAttrNormal;
}

// Fills `entry` from a directory entry of `dir`. A link is marked kAttrLink
// and described by what it points to; a dangling link counts as a file.
void FillEntry(DIR* dir, const dirent* de, DirEntry* entry) {
  std::snprintf(entry->name, sizeof entry->name, "%s", de->d_name);
  unsigned char type = de->d_type;
  struct stat info;
  if (type == DT_UNKNOWN) {
    if (::fstatat(::dirfd(dir), de->d_name, &info, AT_SYMLINK_NOFOLLOW) == 0) {
      type = S_ISLNK(info.st_mode) ? DT_LNK : (S_ISDIR(info.st_mode) ? DT_DIR : DT_REG);
    } else {
      type = DT_REG;
    }
  }
  if (type == DT_DIR) {
    entry->attributes = kAttrDirectory;
  } else if (type == DT_LNK) {
    entry->attributes =
        kAttrLink |
        (::fstatat(::dirfd(dir), de->d_name, &info, 0) == 0 ? AttributesOf(info) : kAttrNormal);
  } else {
    entry->attributes = kAttrNormal;
  }
}

// Reads the next entry of `dir` into `entry`; false at the end or on error.
bool ReadEntry(DIR* dir, DirEntry* entry) {
  errno = 0;
  const dirent* de = ::readdir(dir);
  if (de == nullptr) return false;
  FillEntry(dir, de, entry);
  return true;
}

}  // namespace

int RealMakeDir(const char* osPath) { return ::mkdir(osPath, 0777); }

int RealRemoveDir(const char* osPath) { return ::rmdir(osPath); }

int RealRemoveFile(const char* osPath) { return ::unlink(osPath); }

std::uint32_t RealFileAttributes(const char* osPath) {
  struct stat info;
  if (::stat(osPath, &info) != 0) return kAttrInvalid;
  return AttributesOf(info);
}

DirSearchHandle RealDirSearchFirst(char (&osPattern)[kOsPathMax], DirEntry* entry) {
  // The pattern is "<dir>/*" in the OS spelling: list <dir>.
  std::size_t length = std::strlen(osPattern);
  if (length == 0 || osPattern[length - 1] != '*') return kNoDirSearch;
  if (length == 1) {
    std::snprintf(osPattern, sizeof osPattern, ".");
  } else if (length == 2) {
    // "/*": the directory part is empty and names no directory. The root is
    // "//*".
    return kNoDirSearch;
  } else if (osPattern[length - 2] == '/') {
    // The directory keeps what stands before the last separator: "//*"
    // lists "/".
    osPattern[length - 2] = '\0';
  } else {
    return kNoDirSearch;
  }
  const int fd = ::open(osPattern, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return kNoDirSearch;
  DIR* dir = ::fdopendir(fd);
  if (dir == nullptr) {
    ::close(fd);
    return kNoDirSearch;
  }
  auto* search = new (std::nothrow) PosixDirSearch{dir};
  if (search == nullptr || !ReadEntry(dir, entry)) {
    delete search;
    ::closedir(dir);
    return kNoDirSearch;
  }
  return reinterpret_cast<DirSearchHandle>(search);
}

bool DirSearchNextEntry(DirSearchHandle search, DirEntry* entry) {
  if (search == kNoDirSearch || entry == nullptr) return false;
  return ReadEntry(reinterpret_cast<PosixDirSearch*>(search)->dir, entry);
}

void DirSearchEnd(DirSearchHandle search) {
  if (search == kNoDirSearch) return;
  auto* running = reinterpret_cast<PosixDirSearch*>(search);
  ::closedir(running->dir);
  delete running;
}

int RealRename(const char* osFrom, const char* osTo, bool replace) {
  if (replace) return ::rename(osFrom, osTo) == 0 ? 0 : -1;
  if (::renameat2(AT_FDCWD, osFrom, AT_FDCWD, osTo, RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS) return -1;
  // The file system refuses the flag: a hard link fails on an existing name,
  // then the old name goes.
  if (::link(osFrom, osTo) != 0) return -1;
  if (::unlink(osFrom) != 0) {
    const int error = errno;
    ::unlink(osTo);
    errno = error;
    return -1;
  }
  return 0;
}

// The Windows modes have the values of F_OK, W_OK and R_OK.
int RealAccess(const char* osPath, int mode) { return ::access(osPath, mode); }

bool RealStat(const char* osPath, FileStat* out) {
  struct stat info;
  if (::stat(osPath, &info) != 0) return false;
  CopyStat(info, out);
  return true;
}

char* CurrentDirectory() { return ::getcwd(nullptr, 0); }

bool SetStreamLength(std::FILE* stream, std::uint32_t length) {
  if (stream == nullptr) return false;
  const bool flushed = std::fflush(stream) == 0;
  return ::ftruncate(::fileno(stream), static_cast<off_t>(length)) == 0 && flushed;
}

}  // namespace qxplat
