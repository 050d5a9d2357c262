// The seam's entries, one line each, written once:
//
//   QXPLAT_SEAM(entry, real call, result, (parameters))
//
// `entry` is the member of qxplat::Seam that the platform call goes through,
// `real call` the OS's own function behind it (each OS defines it, in its
// file of the entry's section) and `result (parameters)` their signature.
// platform.h makes the Seam's members of the list, realcalls.h declares the
// real calls, and seamtable.cpp fills the table and puts it back (ResetSeam).
// So an entry costs two edits: its line here and its real call in each OS.
//
// Included only where QXPLAT_SEAM is defined for one of those uses, and
// therefore without an include guard.
#ifndef QXPLAT_SEAM
#error "define QXPLAT_SEAM(entry, real, result, parameters) before including seamlist.h"
#endif

// The parameters keep their declarations' spelling, which clang-format would
// read as products.
// clang-format off

// Seconds since 1970-01-01 00:00 UTC, as time() answers (TimeNow).
QXPLAT_SEAM(timeNow, RealTimeNow, std::int64_t, ())
// fopen with the mode as given (the caller has already added what it needs).
QXPLAT_SEAM(openStream, RealOpenStream, std::FILE*, (const char* osPath, const char* mode))
// unlink and rmdir (RemoveFile, RemoveDir); 0 on success.
QXPLAT_SEAM(removeFile, RealRemoveFile, int, (const char* osPath))
QXPLAT_SEAM(removeDir, RealRemoveDir, int, (const char* osPath))
// sendto on a datagram socket (SendDatagram); the byte count sent,
// kSendRefused when the receiver refused (a port with no socket behind it),
// or -1 on any other failure.
QXPLAT_SEAM(sendDatagram, RealSendDatagram, long,
            (std::intptr_t socket, const void* data, std::size_t size, const void* address,
             std::uint32_t addressSize))
// Making a semaphore and a plain mutex (SemInit, PlainMutexInit); false when
// the object could not be made.
QXPLAT_SEAM(initSemaphore, RealSemInit, bool,
            (Semaphore* sem, std::uint32_t initial, std::uint32_t maximum))
QXPLAT_SEAM(initPlainMutex, RealPlainMutexInit, bool, (PlainMutex* mutex))
// Taking one unit of a semaphore, waiting at most `ms` milliseconds or, for
// kWaitForever, without limit (SemWait, SemTimedWait).
QXPLAT_SEAM(waitSemaphore, RealSemWait, WaitResult, (Semaphore* sem, std::uint32_t ms))
// Reads the executable's path into `buffer` (at most `size` bytes, no
// terminator), as readlink of /proc/self/exe (ExecutablePath); the byte
// count, or -1.
QXPLAT_SEAM(readExecutablePath, RealReadExecutablePath, long, (char* buffer, std::size_t size))
// Opens a file for appending only, creating it when missing, close-on-exec,
// without waiting on a special file and without following a link at the
// file's own name (OpenAppendFile); the OS's handle as an integer, or -1
// with the OS's error code set.
QXPLAT_SEAM(openAppend, RealOpenAppend, std::intptr_t, (const char* osPath))
// One OS write of at most `size` bytes to a handle from openAppend
// (AppendToFile); the bytes written (fewer than `size` when the OS took only
// part), or -1 with the OS's error code set.
QXPLAT_SEAM(writeFile, RealWriteFile, long,
            (std::intptr_t file, const void* data, std::size_t size))
// Waiting on an event for at most `ms` milliseconds (EventWait).
QXPLAT_SEAM(waitEvent, RealEventWait, WaitResult, (Event* event, std::uint32_t ms))
// Starting and ending one use of the sockets layer (SocketsStart,
// SocketsEnd); the start answers true when the layer started.
QXPLAT_SEAM(startSockets, RealSocketsStart, bool, ())
QXPLAT_SEAM(endSockets, RealSocketsEnd, void, ())
// A new datagram socket (OpenDatagramSocket) as an integer, or -1
// (kNoSocket) when none could be made.
QXPLAT_SEAM(openSocket, RealOpenDatagramSocket, std::intptr_t, ())
// Starting a thread (ThreadCreate); 0 (kNoThread) when none was started.
QXPLAT_SEAM(createThread, RealThreadCreate, std::uintptr_t,
            (std::uint32_t (*entry)(void*), void* arg, bool suspended, std::uint32_t* id))
// Microseconds of the monotonic clock (MonotonicMicroseconds).
QXPLAT_SEAM(monotonicNow, RealMonotonicMicroseconds, std::uint64_t, ())
// `size` bytes of memory of the library's own, every page present
// (MapMemory); null when the memory cannot be had.
QXPLAT_SEAM(mapMemory, RealMapMemory, void*, (std::size_t size))

// clang-format on
