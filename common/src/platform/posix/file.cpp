// Paths, streams, files and directories on POSIX: every path reaches the OS
// with its backslashes turned into slashes, and every stream and descriptor
// is opened close-on-exec.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "platform/platform.h"

namespace qxplat {

bool ToOsPath(const char* path, char* out, std::size_t size) {
  if (path == nullptr || out == nullptr || size == 0) return false;
  std::size_t i = 0;
  for (; path[i] != '\0'; ++i) {
    if (i + 1 >= size) {
      out[0] = '\0';
      return false;
    }
    out[i] = path[i] == '\\' ? '/' : path[i];
  }
  out[i] = '\0';
  return true;
}

std::FILE* OpenStream(const char* path, const char* mode) {
  char osPath[kOsPathMax];
  char osMode[16];
  if (mode == nullptr || !ToOsPath(path, osPath, sizeof osPath)) return nullptr;
  const std::size_t modeLength = std::strlen(mode);
  if (modeLength + 2 > sizeof osMode) return nullptr;
  std::memcpy(osMode, mode, modeLength);
  osMode[modeLength] = 'e';
  osMode[modeLength + 1] = '\0';

  std::FILE* stream = GetSeam().openStream.load(std::memory_order_acquire)(osPath, osMode);
  if (stream == nullptr) return nullptr;
  // glibc opens a directory for reading; a directory is not a readable file.
  struct stat info;
  if (::fstat(::fileno(stream), &info) == 0 && S_ISDIR(info.st_mode)) {
    std::fclose(stream);
    errno = EISDIR;
    return nullptr;
  }
  return stream;
}

// --- Files and directories --------------------------------------------------

namespace {

// The OS spelling of `path` in a buffer of kOsPathMax; `ok` is false when
// the path is null or too long.
struct OsPath {
  explicit OsPath(const char* path) : ok(ToOsPath(path, text, sizeof text)) {}
  char text[kOsPathMax];
  bool ok;
};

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

int MakeDir(const char* path) {
  const OsPath os(path);
  if (!os.ok) return -1;
  return ::mkdir(os.text, 0777);
}

int RemoveDir(const char* path) {
  const OsPath os(path);
  if (!os.ok) return -1;
  return GetSeam().removeDir.load(std::memory_order_acquire)(os.text);
}

int RemoveFile(const char* path) {
  const OsPath os(path);
  if (!os.ok) return -1;
  return GetSeam().removeFile.load(std::memory_order_acquire)(os.text);
}

std::uint32_t FileAttributes(const char* path) {
  const OsPath os(path);
  struct stat info;
  if (!os.ok || ::stat(os.text, &info) != 0) return kAttrInvalid;
  return AttributesOf(info);
}

DirSearchHandle DirSearchFirst(const char* pattern, DirEntry* entry) {
  OsPath os(pattern);
  if (!os.ok || entry == nullptr) return kNoDirSearch;
  // The pattern is "<dir>/*" in the OS spelling: list <dir>.
  std::size_t length = std::strlen(os.text);
  if (length == 0 || os.text[length - 1] != '*') return kNoDirSearch;
  if (length == 1) {
    std::snprintf(os.text, sizeof os.text, ".");
  } else if (length == 2) {
    // "/*": the directory part is empty and names no directory. The root is
    // "//*".
    return kNoDirSearch;
  } else if (os.text[length - 2] == '/') {
    // The directory keeps what stands before the last separator: "//*"
    // lists "/".
    os.text[length - 2] = '\0';
  } else {
    return kNoDirSearch;
  }
  const int fd = ::open(os.text, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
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

int Rename(const char* from, const char* to, bool replace) {
  const OsPath osFrom(from);
  const OsPath osTo(to);
  if (!osFrom.ok || !osTo.ok) return -1;
  if (replace) return ::rename(osFrom.text, osTo.text) == 0 ? 0 : -1;
  if (::renameat2(AT_FDCWD, osFrom.text, AT_FDCWD, osTo.text, RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS) return -1;
  // The file system refuses the flag: a hard link fails on an existing name,
  // then the old name goes.
  if (::link(osFrom.text, osTo.text) != 0) return -1;
  if (::unlink(osFrom.text) != 0) {
    const int error = errno;
    ::unlink(osTo.text);
    errno = error;
    return -1;
  }
  return 0;
}

int Access(const char* path, int mode) {
  if (mode != 0 && mode != 2 && mode != 4 && mode != 6) {
    errno = EINVAL;
    return -1;
  }
  const OsPath os(path);
  if (!os.ok) return -1;
  // The Windows modes have the values of F_OK, W_OK and R_OK.
  return ::access(os.text, mode) == 0 ? 0 : -1;
}

bool Stat(const char* path, FileStat* out) {
  const OsPath os(path);
  struct stat info;
  if (!os.ok || out == nullptr || ::stat(os.text, &info) != 0) return false;
  out->mode = static_cast<std::uint32_t>(info.st_mode);
  out->inode = static_cast<std::uint64_t>(info.st_ino);
  out->device = static_cast<std::uint64_t>(info.st_dev);
  out->rdevice = static_cast<std::uint64_t>(info.st_rdev);
  out->links = static_cast<std::int64_t>(info.st_nlink);
  out->uid = static_cast<std::int64_t>(info.st_uid);
  out->gid = static_cast<std::int64_t>(info.st_gid);
  out->size = static_cast<std::int64_t>(info.st_size);
  out->accessTime = static_cast<std::int64_t>(info.st_atime);
  out->modifyTime = static_cast<std::int64_t>(info.st_mtime);
  out->changeTime = static_cast<std::int64_t>(info.st_ctime);
  return true;
}

char* CurrentDirectory() { return ::getcwd(nullptr, 0); }

bool SetStreamLength(std::FILE* stream, std::uint32_t length) {
  if (stream == nullptr) return false;
  const bool flushed = std::fflush(stream) == 0;
  return ::ftruncate(::fileno(stream), static_cast<off_t>(length)) == 0 && flushed;
}

}  // namespace qxplat
