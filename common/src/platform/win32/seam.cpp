// The real Win32 and C runtime calls behind the seam table (seamtable.cpp)
// that no other file of this layer deals with.
// winsock2.h brings windows.h in the order Windows Sockets needs.
#include <direct.h>
#include <io.h>
#include <winsock2.h>

#include <cstdio>
#include <ctime>

#include "platform/platform.h"
#include "platform/realcalls.h"

namespace qxplat {

std::int64_t RealTimeNow() { return static_cast<std::int64_t>(::_time64(nullptr)); }

std::FILE* RealOpenStream(const char* osPath, const char* mode) { return std::fopen(osPath, mode); }

std::size_t RealWriteStream(const void* data, std::size_t size, std::FILE* stream) {
  return std::fwrite(data, 1, size, stream);
}

int RealRemoveDir(const char* osPath) { return ::_rmdir(osPath); }

long RealSendDatagram(std::intptr_t socket, const void* data, std::size_t size, const void* address,
                      std::uint32_t addressSize) {
  if (size > 0x7FFFFFFFu) return -1;
  const int sent =
      ::sendto(static_cast<SOCKET>(socket), static_cast<const char*>(data), static_cast<int>(size),
               0, static_cast<const sockaddr*>(address), static_cast<int>(addressSize));
  if (sent != SOCKET_ERROR) return static_cast<long>(sent);
  // Windows reports a datagram's port-unreachable answer on the next send
  // as a reset; Wine passes on the POSIX refusal.
  const int error = ::WSAGetLastError();
  return error == WSAECONNRESET || error == WSAECONNREFUSED ? kSendRefused : -1;
}

// Opens for appending: writes go to the file's end (see RealWriteFile), and
// the handle may also cut the file (TruncateFile) and read its size. Not
// inheritable; other handles may read and write the file meanwhile, as with
// the runtime's streams. A reparse point at the file's own name (a symbolic
// link, a junction) is opened as itself, never followed, and refused; those
// in the directory part are followed.
std::intptr_t RealOpenAppend(const char* osPath) {
  const HANDLE file = ::CreateFileA(osPath, GENERIC_WRITE | FILE_READ_ATTRIBUTES,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS,
                                    FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (file == INVALID_HANDLE_VALUE) return reinterpret_cast<std::intptr_t>(file);
  BY_HANDLE_FILE_INFORMATION info;
  if (!::GetFileInformationByHandle(file, &info) ||
      (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
    ::CloseHandle(file);
    ::SetLastError(ERROR_CANT_ACCESS_FILE);
    return reinterpret_cast<std::intptr_t>(INVALID_HANDLE_VALUE);
  }
  return reinterpret_cast<std::intptr_t>(file);
}

// One write at the file's end at that moment: the offset 0xFFFFFFFF:FFFFFFFF
// asks the OS to append, also when other writers append meanwhile.
long RealWriteFile(std::intptr_t file, const void* data, std::size_t size) {
  OVERLAPPED atEnd{};
  atEnd.Offset = 0xFFFFFFFFu;
  atEnd.OffsetHigh = 0xFFFFFFFFu;
  DWORD written = 0;
  const DWORD ask = size > 0x40000000u ? 0x40000000u : static_cast<DWORD>(size);
  if (!::WriteFile(reinterpret_cast<HANDLE>(file), data, ask, &written, &atEnd)) return -1;
  return static_cast<long>(written);
}

}  // namespace qxplat
