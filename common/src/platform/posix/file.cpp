// Paths and streams on POSIX: every path reaches the OS with its backslashes
// turned into slashes, and every stream is opened close-on-exec.
#include <sys/stat.h>

#include <cerrno>
#include <cstring>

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

}  // namespace qxplat
