// The OS's own calls behind the seam table (platform.h): the table starts out
// with them and ResetSeam puts them back. Each OS's layer defines every one of
// them, in the file of the layer that deals with that kind of call.
#ifndef QXCOMMON_PLATFORM_REALCALLS_H
#define QXCOMMON_PLATFORM_REALCALLS_H

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "platform/platform.h"

namespace qxplat {

std::int64_t RealTimeNow();
std::FILE* RealOpenStream(const char* osPath, const char* mode);
int RealRemoveFile(const char* osPath);
int RealRemoveDir(const char* osPath);
long RealSendDatagram(std::intptr_t socket, const void* data, std::size_t size, const void* address,
                      std::uint32_t addressSize);
bool RealSemInit(Semaphore* sem, std::uint32_t initial, std::uint32_t maximum);
bool RealPlainMutexInit(PlainMutex* mutex);
WaitResult RealSemWait(Semaphore* sem, std::uint32_t ms);
long RealReadExecutablePath(char* buffer, std::size_t size);
std::intptr_t RealOpenAppend(const char* osPath);
long RealWriteFile(std::intptr_t file, const void* data, std::size_t size);
WaitResult RealEventWait(Event* event, std::uint32_t ms);
bool RealSocketsStart();
void RealSocketsEnd();
std::intptr_t RealOpenDatagramSocket();
ThreadHandle RealThreadCreate(std::uint32_t (*entry)(void*), void* arg, bool suspended,
                              std::uint32_t* id);
std::uint64_t RealMonotonicMicroseconds();

}  // namespace qxplat

#endif  // QXCOMMON_PLATFORM_REALCALLS_H
