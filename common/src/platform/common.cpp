// What the file, path and map calls do alike on every OS:
// the conversion of a path to the OS's spelling and the checks made before
// the OS is asked, and those made of what it opened; each OS's half of the
// call (realcalls.h) does the rest.
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/platform.h"
#include "platform/realcalls.h"

namespace qxplat {

bool ToOsPath(const char* path, char* out, std::size_t size) {
  if (path == nullptr || out == nullptr || size == 0) return false;
  // Either separator becomes the one the OS uses.
  const char separator = NativeSeparator();
  std::size_t i = 0;
  for (; path[i] != '\0'; ++i) {
    if (i + 1 >= size) {
      out[0] = '\0';
      return false;
    }
    out[i] = path[i] == '\\' || path[i] == '/' ? separator : path[i];
  }
  out[i] = '\0';
  return true;
}

std::FILE* OpenStream(const char* path, const char* mode) {
  const OsPath os(path);
  char osMode[16];
  if (mode == nullptr || !os.ok) return nullptr;
  const std::size_t modeLength = std::strlen(mode);
  if (modeLength + 2 > sizeof osMode) return nullptr;
  std::memcpy(osMode, mode, modeLength);
  osMode[modeLength] = kNoInheritMode;
  osMode[modeLength + 1] = '\0';
  std::FILE* stream = GetSeam().openStream.load(std::memory_order_acquire)(os.text, osMode);
  if (stream == nullptr) return nullptr;
  // Whatever the seam opened, only a file on a disk is handed out.
  if (!RealIsStreamFile(stream)) {
    const int error = errno;
    std::fclose(stream);
    errno = error;
    return nullptr;
  }
  return stream;
}

FileHandle OpenAppendFile(const char* path) {
  const OsPath os(path);
  if (!os.ok) return kNoFile;
  const std::intptr_t opened = GetSeam().openAppend.load(std::memory_order_acquire)(os.text);
  // Neither OS hands out a negative handle for a file: kNoFile, or any
  // other negative answer, is a failure.
  if (opened < 0) return kNoFile;
  if (!RealKeepAppendFile(opened)) {
    const int error = errno;
    CloseFile(opened);
    errno = error;
    return kNoFile;
  }
  return opened;
}

int MakeDir(const char* path) {
  const OsPath os(path);
  if (!os.ok) return -1;
  return RealMakeDir(os.text);
}

std::uint32_t FileAttributes(const char* path) {
  const OsPath os(path);
  if (!os.ok) return kAttrInvalid;
  return RealFileAttributes(os.text);
}

DirSearchHandle DirSearchFirst(const char* pattern, DirEntry* entry) {
  OsPath os(pattern);
  if (!os.ok || entry == nullptr) return kNoDirSearch;
  return RealDirSearchFirst(os.text, entry);
}

int Rename(const char* from, const char* to, bool replace) {
  const OsPath osFrom(from);
  const OsPath osTo(to);
  if (!osFrom.ok || !osTo.ok) return -1;
  return RealRename(osFrom.text, osTo.text, replace);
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

int Access(const char* path, int mode) {
  if (mode != 0 && mode != 2 && mode != 4 && mode != 6) {
    errno = EINVAL;
    return -1;
  }
  const OsPath os(path);
  if (!os.ok) return -1;
  return RealAccess(os.text, mode) == 0 ? 0 : -1;
}

bool Stat(const char* path, FileStat* out) {
  const OsPath os(path);
  return os.ok && out != nullptr && RealStat(os.text, out);
}

bool MapView(const char* path, std::uint32_t offset, std::uint32_t size, MapHandle* mapping,
             unsigned char** base, std::size_t* length) {
  const OsPath os(path);
  if (mapping == nullptr || base == nullptr || length == nullptr || !os.ok ||
      offset % MapGranularity() != 0) {
    return false;
  }
  return RealMapView(os.text, offset, size, mapping, base, length);
}

void UnmapView(MapHandle mapping, unsigned char* base) {
  if (mapping == kNoMap || base == nullptr) return;
  RealUnmapView(mapping, base);
}

bool FlushView(unsigned char* base, std::size_t bytes) {
  if (base == nullptr) return false;
  return RealFlushView(base, bytes);
}

}  // namespace qxplat
