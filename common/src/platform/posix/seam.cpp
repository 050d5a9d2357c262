// The seam table: real POSIX calls until a test replaces one.
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <ctime>

#include "platform/platform.h"

namespace qxplat {

// The real stream open behind the seam (file.cpp): fopen's modes, without
// waiting on a special file.
std::FILE* RealOpenStream(const char* osPath, const char* mode);

// The real semaphore and plain-mutex calls behind the seam (sync.cpp).
bool RealSemInit(Semaphore* sem, std::uint32_t initial, std::uint32_t maximum);
bool RealPlainMutexInit(PlainMutex* mutex);
WaitResult RealSemWait(Semaphore* sem, std::uint32_t ms);
WaitResult RealEventWait(Event* event, std::uint32_t ms);
// The real sockets calls (socket.cpp) and thread start (thread.cpp).
bool RealSocketsStart();
void RealSocketsEnd();
std::intptr_t RealOpenDatagramSocket();
ThreadHandle RealThreadCreate(std::uint32_t (*entry)(void*), void* arg, bool suspended,
                              std::uint32_t* id);

namespace {

std::int64_t RealTimeNow() { return static_cast<std::int64_t>(::time(nullptr)); }

std::size_t RealWriteStream(const void* data, std::size_t size, std::FILE* stream) {
  return std::fwrite(data, 1, size, stream);
}

int RealRemoveFile(const char* osPath) { return ::unlink(osPath); }

int RealRemoveDir(const char* osPath) { return ::rmdir(osPath); }

long RealSendDatagram(std::intptr_t socket, const void* data, std::size_t size, const void* address,
                      std::uint32_t addressSize) {
  return static_cast<long>(::sendto(static_cast<int>(socket), data, size, 0,
                                    static_cast<const sockaddr*>(address),
                                    static_cast<socklen_t>(addressSize)));
}

long RealReadExecutablePath(char* buffer, std::size_t size) {
  return static_cast<long>(::readlink("/proc/self/exe", buffer, size));
}

std::intptr_t RealOpenAppend(const char* osPath) {
  // O_NONBLOCK: an open of a FIFO without a reader fails at once (ENXIO)
  // instead of waiting; OpenAppendFile refuses every special file afterwards.
  return ::open(osPath, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NONBLOCK | O_NOCTTY, 0666);
}

long RealWriteFile(std::intptr_t file, const void* data, std::size_t size) {
  return static_cast<long>(::write(static_cast<int>(file), data, size));
}

Seam& Table() {
  static Seam seam{{&RealTimeNow},
                   {&RealOpenStream},
                   {&RealWriteStream},
                   {&RealRemoveFile},
                   {&RealRemoveDir},
                   {&RealSendDatagram},
                   {&RealSemInit},
                   {&RealPlainMutexInit},
                   {&RealSemWait},
                   {&RealReadExecutablePath},
                   {&RealOpenAppend},
                   {&RealWriteFile},
                   {&RealEventWait},
                   {&RealSocketsStart},
                   {&RealSocketsEnd},
                   {&RealOpenDatagramSocket},
                   {&RealThreadCreate}};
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
  s.openAppend.store(&RealOpenAppend);
  s.writeFile.store(&RealWriteFile);
  s.waitEvent.store(&RealEventWait);
  s.startSockets.store(&RealSocketsStart);
  s.endSockets.store(&RealSocketsEnd);
  s.openSocket.store(&RealOpenDatagramSocket);
  s.createThread.store(&RealThreadCreate);
}

}  // namespace qxplat
