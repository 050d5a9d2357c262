// The seam table: real Win32 and C runtime calls until a test replaces one.
// winsock2.h brings windows.h in the order Windows Sockets needs.
#include <direct.h>
#include <io.h>
#include <winsock2.h>

#include <cstdio>
#include <ctime>

#include "platform/platform.h"

namespace qxplat {

// The real semaphore and plain-mutex calls behind the seam (sync.cpp).
bool RealSemInit(Semaphore* sem, std::uint32_t initial, std::uint32_t maximum);
bool RealPlainMutexInit(PlainMutex* mutex);
WaitResult RealSemWait(Semaphore* sem, std::uint32_t ms);
// The real file removal (file.cpp): a directory link is removed as a link.
int RealRemoveFile(const char* osPath);

namespace {

std::int64_t RealTimeNow() { return static_cast<std::int64_t>(::_time64(nullptr)); }

std::FILE* RealOpenStream(const char* osPath, const char* mode) { return std::fopen(osPath, mode); }

std::size_t RealWriteStream(const void* data, std::size_t size, std::FILE* stream) {
  return std::fwrite(data, 1, size, stream);
}

int RealRemoveDir(const char* osPath) { return ::_rmdir(osPath); }

long RealSendDatagram(std::intptr_t socket, const void* data, std::size_t size, const void* address,
                      std::uint32_t addressSize) {
  if (size > 0x7FFFFFFFu) return -1;
  return static_cast<long>(
      ::sendto(static_cast<SOCKET>(socket), static_cast<const char*>(data), static_cast<int>(size),
               0, static_cast<const sockaddr*>(address), static_cast<int>(addressSize)));
}

// GetModuleFileNameA answers the characters written without the terminator,
// or the buffer size when the path was cut.
long RealReadExecutablePath(char* buffer, std::size_t size) {
  const DWORD n = ::GetModuleFileNameA(nullptr, buffer, static_cast<DWORD>(size));
  return n == 0 ? -1 : static_cast<long>(n);
}

Seam& Table() {
  static Seam seam{{&RealTimeNow},           {&RealOpenStream},     {&RealWriteStream},
                   {&RealRemoveFile},        {&RealRemoveDir},      {&RealSendDatagram},
                   {&RealSemInit},           {&RealPlainMutexInit}, {&RealSemWait},
                   {&RealReadExecutablePath}};
  return seam;
}

}  // namespace

Seam& GetSeam() { return Table(); }

void ResetSeam() {
  Seam& s = Table();
  s.timeNow.store(&RealTimeNow);
  s.openStream.store(&RealOpenStream);
  s.writeStream.store(&RealWriteStream);
  s.removeFile.store(&RealRemoveFile);
  s.removeDir.store(&RealRemoveDir);
  s.sendDatagram.store(&RealSendDatagram);
  s.initSemaphore.store(&RealSemInit);
  s.initPlainMutex.store(&RealPlainMutexInit);
  s.waitSemaphore.store(&RealSemWait);
  s.readExecutablePath.store(&RealReadExecutablePath);
}

}  // namespace qxplat
