// The parts of the file, path and map calls that are the same on every OS:
// the conversion of a path to the OS's spelling and the checks made before
// the OS is asked; each OS's half of the call (realcalls.h) does the rest.
#include <cerrno>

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
  char osPath[kOsPathMax];
  if (mapping == nullptr || base == nullptr || length == nullptr ||
      !ToOsPath(path, osPath, sizeof osPath) || offset % MapGranularity() != 0) {
    return false;
  }
  return RealMapView(osPath, offset, size, mapping, base, length);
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
