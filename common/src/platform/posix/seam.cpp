// The real POSIX calls behind the seam table (seamtable.cpp) that no other
// file of this layer deals with.
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <ctime>

#include "platform/platform.h"
#include "platform/realcalls.h"

namespace qxplat {

std::int64_t RealTimeNow() { return static_cast<std::int64_t>(::time(nullptr)); }

std::size_t RealWriteStream(const void* data, std::size_t size, std::FILE* stream) {
  return std::fwrite(data, 1, size, stream);
}

int RealRemoveFile(const char* osPath) { return ::unlink(osPath); }

int RealRemoveDir(const char* osPath) { return ::rmdir(osPath); }

long RealSendDatagram(std::intptr_t socket, const void* data, std::size_t size, const void* address,
                      std::uint32_t addressSize) {
  const ssize_t sent =
      ::sendto(static_cast<int>(socket), data, size, 0, static_cast<const sockaddr*>(address),
               static_cast<socklen_t>(addressSize));
  if (sent < 0) return errno == ECONNREFUSED ? kSendRefused : -1;
  return static_cast<long>(sent);
}

long RealReadExecutablePath(char* buffer, std::size_t size) {
  return static_cast<long>(::readlink("/proc/self/exe", buffer, size));
}

std::intptr_t RealOpenAppend(const char* osPath) {
  // O_NONBLOCK: an open of a FIFO without a reader fails at once (ENXIO)
  // instead of waiting; OpenAppendFile refuses every special file afterwards.
  // O_NOFOLLOW: a symbolic link at the file's own name fails (ELOOP) rather
  // than send the writes, or the creation of a missing file, wherever it
  // points; links in the directory part are still followed.
  return ::open(
      osPath, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NONBLOCK | O_NOCTTY | O_NOFOLLOW, 0666);
}

long RealWriteFile(std::intptr_t file, const void* data, std::size_t size) {
  return static_cast<long>(::write(static_cast<int>(file), data, size));
}

}  // namespace qxplat
