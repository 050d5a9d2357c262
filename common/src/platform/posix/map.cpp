// Memory-mapped views on POSIX: open(O_RDWR) of an existing file, extend it
// when the view asks for more, mmap shared, then close the descriptor. POSIX
// has no mapping object; the handle is the view's mapped length, which munmap
// needs.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>

#include "platform/platform.h"
#include "platform/realcalls.h"

namespace qxplat {

std::uint32_t MapGranularity() {
  const long page = ::sysconf(_SC_PAGESIZE);
  return page > 0 ? static_cast<std::uint32_t>(page) : 4096u;
}

bool RealMapView(const char* osPath, std::uint32_t offset, std::uint32_t size, MapHandle* mapping,
                 unsigned char** base, std::size_t* length) {
  // O_NONBLOCK: the open never waits on a FIFO or a device; anything but a
  // regular file is refused just below.
  const int fd = ::open(osPath, O_RDWR | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return false;
  struct stat info;
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    ::close(fd);
    return false;
  }
  const std::uint64_t fileLength = static_cast<std::uint64_t>(info.st_size);
  std::uint64_t viewLength = size;
  if (size == 0) {
    viewLength = fileLength > offset ? fileLength - offset : 0;
  } else if (fileLength < static_cast<std::uint64_t>(offset) + size) {
    if (::ftruncate(fd, static_cast<off_t>(static_cast<std::uint64_t>(offset) + size)) != 0) {
      ::close(fd);
      return false;
    }
  }
  if (viewLength == 0 || viewLength > SIZE_MAX) {
    ::close(fd);
    return false;
  }
  void* view = ::mmap(nullptr, static_cast<std::size_t>(viewLength), PROT_READ | PROT_WRITE,
                      MAP_SHARED, fd, static_cast<off_t>(offset));
  ::close(fd);
  if (view == MAP_FAILED) return false;
  *mapping = static_cast<MapHandle>(viewLength);
  *base = static_cast<unsigned char*>(view);
  *length = static_cast<std::size_t>(viewLength);
  return true;
}

void RealUnmapView(MapHandle mapping, unsigned char* base) {
  ::munmap(base, static_cast<std::size_t>(mapping));
}

bool RealFlushView(unsigned char* base, std::size_t bytes) {
  return ::msync(base, bytes, MS_SYNC) == 0;
}

}  // namespace qxplat
