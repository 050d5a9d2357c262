// The platform contract: every function and type an operating system must
// supply to qxcommon. The rest of the library includes this header and never
// an OS header; posix/ and win32/ implement it with the same file names, and
// the build picks the folder.
//
// Paths handed to these functions use the library's own spelling (backslash
// or slash as separator); each implementation turns them into what its OS
// wants just before the system call.
#ifndef QXCOMMON_PLATFORM_PLATFORM_H
#define QXCOMMON_PLATFORM_PLATFORM_H

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <ctime>

namespace qxplat {

// ---------------------------------------------------------------------------
// Test seam (seam.cpp). The few calls that tests need to fail on purpose and
// the wall clock the loggers read go through this one table. Every entry
// starts as the real call; a test stores its own function and puts the real
// one back with ResetSeam. Entries are atomic so a test may switch them while
// a library thread is calling through them. Paths given to the path entries
// are already in the OS's spelling.
// ---------------------------------------------------------------------------
struct Seam {
  // Seconds since 1970-01-01 00:00 UTC, as time() answers.
  std::atomic<std::int64_t (*)()> timeNow;
  // fopen with the mode as given (the caller has already added what it needs).
  std::atomic<std::FILE* (*)(const char* osPath, const char* mode)> openStream;
  // fwrite of `size` bytes; answers the bytes written.
  std::atomic<std::size_t (*)(const void* data, std::size_t size, std::FILE* stream)> writeStream;
  // unlink and rmdir; 0 on success.
  std::atomic<int (*)(const char* osPath)> removeFile;
  std::atomic<int (*)(const char* osPath)> removeDir;
  // sendto on a datagram socket; the byte count sent, or -1.
  std::atomic<long (*)(std::intptr_t socket, const void* data, std::size_t size,
                       const void* address, std::uint32_t addressSize)>
      sendDatagram;
};

// The process's seam table.
Seam& GetSeam();
// Puts every entry of the seam table back to the real call.
void ResetSeam();

// ---------------------------------------------------------------------------
// Critical section (sync.cpp): a re-entrant lock owned by a thread. The object
// never moves between CsInit and CsDelete.
// ---------------------------------------------------------------------------
struct CriticalSection {
  alignas(16) unsigned char storage[64];
};
void CsInit(CriticalSection* cs);
void CsEnter(CriticalSection* cs);
void CsLeave(CriticalSection* cs);
void CsDelete(CriticalSection* cs);

// ---------------------------------------------------------------------------
// Clock and sleep (clock.cpp).
// ---------------------------------------------------------------------------
// Wall-clock seconds since 1970 UTC, read through the seam.
std::int64_t TimeNow();
// Local broken-down time of `t` into `out` (thread-safe). False when the
// platform cannot convert `t`; `out` is then untouched.
bool LocalTime(std::int64_t t, std::tm* out);
// Suspends the calling thread for at least `ms` milliseconds.
void SleepMilliseconds(std::uint32_t ms);
// Seconds since 1970 UTC of the local broken-down time in `tm` (mktime; the
// daylight flag is used as given), normalising `tm` in place. -1, with `tm`
// untouched, when it cannot convert.
std::int64_t MakeTime(std::tm* tm);
// `end` less `start` in seconds (difftime).
double DiffTime(std::int64_t end, std::int64_t start);
// The current UTC time in 100-nanosecond units since 1601-01-01 00:00 UTC.
// Reads the real clock, not the seam.
std::uint64_t SystemFileTime();
// Milliseconds of a monotonic clock since the system started, cut to 32 bits.
std::uint32_t TickCount();

// ---------------------------------------------------------------------------
// Paths and streams (file.cpp).
// ---------------------------------------------------------------------------
// The longest path, terminator included, that the OS spelling of a path may
// take.
constexpr std::size_t kOsPathMax = 4096;
// Copies `path` into `out` (`size` bytes) in the OS's spelling. False, with
// `out` empty, when `path` is null or does not fit.
bool ToOsPath(const char* path, char* out, std::size_t size);
// fopen of `path` with the runtime `mode` ("a", "rb", ...), close-on-exec,
// through the seam. A directory is never opened. Null on failure.
std::FILE* OpenStream(const char* path, const char* mode);

// ---------------------------------------------------------------------------
// The running executable (module.cpp).
// ---------------------------------------------------------------------------
// The executable's full path, zero-terminated, into `buffer` of `size` bytes.
// False (and the empty text) when it cannot be read or does not fit.
bool ExecutablePath(char* buffer, std::size_t size);
// The separator the OS uses in the paths it answers: '\\' or '/'.
char NativeSeparator();

// ---------------------------------------------------------------------------
// Sockets (socket.cpp): IPv4 datagram sockets for the UDP logger.
// ---------------------------------------------------------------------------
// An OS socket handle. kNoSocket can never be a live socket (-1 on POSIX, the
// all-bits-set invalid socket on Windows).
using SocketHandle = std::intptr_t;
constexpr SocketHandle kNoSocket = -1;
// The OS's IPv4 socket address record, held opaquely: family (16-bit), port
// and address in network byte order, then 8 zero bytes.
struct Ipv4SocketAddress {
  alignas(4) unsigned char bytes[16];
};
// Starts one use of the sockets layer; true on success. Each successful start
// is ended by one SocketsEnd. Both do nothing on POSIX.
bool SocketsStart();
void SocketsEnd();
// A new non-blocking, close-on-exec IPv4 datagram socket, or kNoSocket.
SocketHandle OpenDatagramSocket();
// Fills `out` for the dotted-decimal `address` (no name look-up) and `port`.
// An unreadable text gives the all-ones address, as the OS's parser answers.
void MakeIpv4Address(const char* address, std::uint16_t port, Ipv4SocketAddress* out);
// Sends `size` bytes as one datagram to `to`, through the seam. The byte count
// sent, or -1 on failure (also when the send would have to wait).
long SendDatagram(SocketHandle socket, const void* data, std::size_t size,
                  const Ipv4SocketAddress& to);
// Closes a socket made by OpenDatagramSocket; kNoSocket is ignored.
void CloseSocket(SocketHandle socket);

}  // namespace qxplat

#endif  // QXCOMMON_PLATFORM_PLATFORM_H
