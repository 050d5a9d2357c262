// The platform contract: every function and type an operating system must
// supply to qxcommon. The rest of the library includes this header and never
// an OS header; posix/ and win32/ implement it with the same file names, and
// the build picks the folder. What is the same on every OS lies beside this
// header: the seam table (seamtable.cpp), the path conversion, the checks
// made before the OS is asked and those of what it opened (common.cpp), and
// appends of whole entries (appendwhole.cpp).
//
// posix/ is written for Linux with glibc, not for every POSIX system: beside
// POSIX calls it uses the kernel's futex and clock system calls (events, the
// suspension of threads, the monotonic clock), gettid, renameat2,
// sem_clockwait and /proc/self/exe. Another POSIX system needs its own
// folder, or another way to each of those.
//
// Paths handed to these functions use the library's own spelling (backslash
// or slash as separator); the layer turns them into its OS's spelling
// (ToOsPath) just before the system call.
#ifndef QXCOMMON_PLATFORM_PLATFORM_H
#define QXCOMMON_PLATFORM_PLATFORM_H

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <ctime>

namespace qxplat {

struct Semaphore;
struct PlainMutex;
struct Event;
enum class WaitResult : int;

// ---------------------------------------------------------------------------
// Test seam (seamtable.cpp). The few calls that tests need to fail on purpose and
// the wall clock the loggers read go through this one table. Every entry
// starts as the real call; a test stores its own function and puts the real
// one back with ResetSeam. Entries are atomic so a test may switch them while
// a library thread is calling through them. Paths given to the path entries
// are already in the OS's spelling. The entries are listed once, with what
// each does, in seamlist.h. The calls of the sections below that do nothing
// but go through an entry are defined once, in seamtable.cpp; the real calls
// behind the entries are each OS's own (realcalls.h), each in the OS's file
// of the section its call belongs to.
// ---------------------------------------------------------------------------
struct Seam {
#define QXPLAT_SEAM(entry, real, result, parameters) std::atomic<result(*) parameters> entry;
#include "platform/seamlist.h"
#undef QXPLAT_SEAM
};

// The process's seam table.
Seam& GetSeam();
// Puts every entry of the seam table back to the real call.
void ResetSeam();

// ---------------------------------------------------------------------------
// Critical section (criticalsection.cpp): a re-entrant lock owned by a
// thread. The object never moves between CsInit and CsDelete.
// ---------------------------------------------------------------------------
struct CriticalSection {
  alignas(16) unsigned char storage[64];
};
void CsInit(CriticalSection* cs);
void CsEnter(CriticalSection* cs);
void CsLeave(CriticalSection* cs);
void CsDelete(CriticalSection* cs);

// ---------------------------------------------------------------------------
// Semaphores and plain mutexes (semaphore.cpp): what the condition variable
// is built from. An object never moves between its init and its destroy; one
// whose init failed is neither used nor destroyed.
//
// Every wait answers in one shape on every OS: kTaken when a unit (or the
// mutex) was taken, kTimedOut when the time ran out, kAbandoned when a mutex
// was taken over from an owner that ended without releasing it (never on
// POSIX), kFailed when the OS refused the wait.
// ---------------------------------------------------------------------------
enum class WaitResult : int { kTaken, kTimedOut, kAbandoned, kFailed };
// A wait time that means no limit.
constexpr std::uint32_t kWaitForever = 0xFFFFFFFFu;
// The highest ceiling a semaphore may be given.
constexpr std::uint32_t kSemaphoreMax = 0x7FFFFFFFu;

// A counting semaphore with a ceiling.
struct Semaphore {
  alignas(16) unsigned char storage[48];
};
// A mutual exclusion lock that is not re-entrant.
struct PlainMutex {
  alignas(16) unsigned char storage[64];
};

// Makes `sem` usable with `initial` units and a ceiling of `maximum`
// (initial <= maximum <= kSemaphoreMax), through the seam. False when it
// cannot be made.
bool SemInit(Semaphore* sem, std::uint32_t initial, std::uint32_t maximum);
// Takes one unit, waiting as long as needed (through the seam).
WaitResult SemWait(Semaphore* sem);
// Takes one unit, waiting at most `ms` milliseconds; kWaitForever waits
// without limit. The time is measured once, from the call, by the kernel's
// monotonic clock, which neither a change of the wall clock nor a clock fake
// in the process's C library moves. Through the seam.
WaitResult SemTimedWait(Semaphore* sem, std::uint32_t ms);
// Adds `count` units. False, adding none, when that would pass the ceiling
// (checked against the count seen at the call: exact while no other thread
// posts to the same semaphore at that moment).
bool SemPost(Semaphore* sem, std::uint32_t count);
// Frees what SemInit took; false when the OS refuses (waiters remain).
bool SemDestroy(Semaphore* sem);

// Makes `mutex` usable and free, through the seam. False when it cannot be
// made.
bool PlainMutexInit(PlainMutex* mutex);
// Returns once the caller owns `mutex`; no time limit.
WaitResult PlainMutexLock(PlainMutex* mutex);
// Gives up the caller's ownership. Owner only.
bool PlainMutexUnlock(PlainMutex* mutex);
// Frees what PlainMutexInit took; false when the OS refuses (it is owned).
bool PlainMutexDestroy(PlainMutex* mutex);

// ---------------------------------------------------------------------------
// Events (event.cpp): a wake-up signal that one thread waits on with a time
// limit and any thread may set, for a thread that sleeps while it has nothing
// to do. Auto-reset: the wait that finds the event set, or is woken by it,
// clears it; setting an event that is already set changes nothing. Setting
// never waits and costs a system call at most when the event was clear. The
// object never moves between EventInit and EventDestroy; one whose init
// failed is neither used nor destroyed.
// ---------------------------------------------------------------------------
struct Event {
  alignas(8) unsigned char storage[16];
};
// Makes `event` usable and clear. False when it cannot be made.
bool EventInit(Event* event);
// Sets the event, waking its waiter if one is waiting.
void EventSet(Event* event);
// Waits until the event is set or `ms` milliseconds have passed (measured as
// SemTimedWait measures them), through the seam, and clears it: kTaken when
// it was set, kTimedOut when the time ran out, kFailed when the OS refused
// the wait. One waiter at a time.
WaitResult EventWait(Event* event, std::uint32_t ms);
// Frees what EventInit took. Nobody waits on it or sets it any more.
void EventDestroy(Event* event);

// ---------------------------------------------------------------------------
// Threads (thread.cpp). A thread handle names one thread the library started.
// It stays valid until ThreadRelease or ThreadTerminate releases it; each
// handle is released exactly once, and a released handle is never used again.
// ---------------------------------------------------------------------------
using ThreadHandle = std::uintptr_t;
constexpr ThreadHandle kNoThread = 0;
// What ThreadSuspend and ThreadResume answer when there is no thread to act
// on (no handle, or a thread that has ended).
constexpr std::uint32_t kNoSuspendCount = 0xFFFFFFFFu;
// Starts a thread that calls entry(arg), through the seam. A thread started
// `suspended` has a suspend count of 1 and waits before calling `entry` until
// its count is 0. Writes the thread's identifier to `id` (if given) before
// answering. Answers kNoThread, and writes nothing, when no thread could be
// started.
ThreadHandle ThreadCreate(std::uint32_t (*entry)(void*), void* arg, bool suspended,
                          std::uint32_t* id);
// Returns once the thread has ended; at once when it has already ended or was
// ended by ThreadTerminate. No time limit.
void ThreadWait(ThreadHandle thread);
// Ends the thread at once, wherever it is (also when suspended or not yet
// started): when this returns, the thread runs no further code of its own
// and none of its frames is unwound. Then releases the handle.
void ThreadTerminate(ThreadHandle thread);
// Releases the handle. A thread that has not ended runs on by itself.
void ThreadRelease(ThreadHandle thread);
// Whether a thread's end waits for a lock that a module's entry point holds
// while it runs (Windows' loader lock, under which DllMain runs): code that
// may run there must not wait for a thread's end (ThreadWait), only for the
// thread's own word that its work is done.
#if defined(_WIN32)
inline constexpr bool kThreadEndNeedsLoaderLock = true;
#else
inline constexpr bool kThreadEndNeedsLoaderLock = false;
#endif
// Whether the thread has ended; never waits. For a handle neither released
// nor ended by ThreadTerminate. A Windows process that exits ends its other
// threads before it calls the modules' entry points, so code there that
// waits for a thread's own word looks here too.
bool ThreadHasEnded(ThreadHandle thread);
// Raises the thread's suspend count and, when that stops a running thread,
// returns only once the thread has stopped. Answers the count before the call.
std::uint32_t ThreadSuspend(ThreadHandle thread);
// Lowers the suspend count (not below 0); at 0 the thread runs again. Answers
// the count before the call.
std::uint32_t ThreadResume(ThreadHandle thread);
// Keeps the host's signal handlers off the calling thread: blocks every
// signal that can be blocked, but the one the thread calls above use and
// those a fault raises. A thread of the library calls it first, so that no
// handler runs in the middle of the library's own work (a write, a time
// conversion). Does nothing where the OS runs no such handlers on a thread.
void BlockHostSignals();

// Counts the logger calls running on the calling thread, so that a call can
// tell whether it interrupted another (as a signal handler's call does):
// EnterCall answers the count of calls running before it and adds one,
// LeaveCall takes one away. `frame` is an address in the caller's own stack
// frame. A call that a handler left by siglongjmp never takes its count away;
// EnterCall tells such an abandoned call from one it interrupted where it
// can: on POSIX, a call whose frame lies at or above the outermost running
// call's frame, on the same stack, finds that call gone and counts from 0
// again (a handler's frame lies below the frame it interrupted, or on an
// alternate signal stack, where nothing is concluded and the call counts as
// nested). Safe in a signal handler: neither allocates memory, takes a lock
// nor opens a handle, also at a thread's first call.
int EnterCall(const void* frame);
void LeaveCall();

// Asymmetric fences (thread.cpp): a thread that makes LightFence between a
// store and a later load, and another that makes HeavyFence between a store
// and a later load, never both miss the other's store. LightFence is meant
// for the side that runs often and costs it next to nothing where the OS can
// make every running thread of the process pass a full barrier on demand
// (Linux's membarrier, Windows' FlushProcessWriteBuffers; elsewhere it is a
// full fence). HeavyFence makes that demand, a system call that briefly
// interrupts the process's running threads; it answers false when the OS
// refused, and the pairing then does not hold for that once. Both are safe
// in a signal handler.
void LightFence();
bool HeavyFence();

// ---------------------------------------------------------------------------
// Each thread's own slot for its file logger queue (thread.cpp).
// ---------------------------------------------------------------------------
// Makes the slots and sets the call made when a thread ends whose slot holds
// a value: atThreadEnd(value), on the ending thread, after which the slot is
// empty. Called once, when the library is loaded; when the library is
// unloaded the slots go with it, and no thread's end calls into it any more.
// False when the OS gave no slot: every thread's slot then stays empty.
bool StartThreadQueueSlots(void (*atThreadEnd)(void* value));
// The calling thread's value: null until set. Safe in a signal handler.
void* ThreadQueueSlot();
// Sets the calling thread's value, so that its end calls atThreadEnd with it
// (a null value calls nothing). Safe in a signal handler on POSIX when the
// library was loaded before the host made 32 keys of its own (glibc keeps
// the first 32 in the thread itself and allocates nothing for them).
void SetThreadQueueSlot(void* value);
// A number that no other thread running at the same time has, never below 4
// (so that 0 to 3 can mean "no thread"). Safe in a signal handler.
std::uintptr_t ThreadToken();

// ---------------------------------------------------------------------------
// Copies of the process (thread.cpp). On an OS where a process can copy
// itself (fork), only the copying thread goes on in the copy, and whatever
// another thread held or was changing at that moment stays as it was.
// ---------------------------------------------------------------------------
// Has `handler` called in every copy the process makes of itself from now on,
// on the copy's one thread, before the copying call returns there; handlers
// run in the order in which they were registered, and cannot be removed
// (a library that is unloaded takes its handlers with it). False when it
// could not be registered. Where the OS makes no such copies it does nothing
// and answers true.
bool CallInProcessCopy(void (*handler)());

// ---------------------------------------------------------------------------
// Clock and sleep (clock.cpp).
// ---------------------------------------------------------------------------
// Wall-clock seconds since 1970 UTC, read through the seam.
std::int64_t TimeNow();
// Local broken-down time of `t` into `out` (thread-safe). False when the
// platform cannot convert `t`; `out` is then untouched.
bool LocalTime(std::int64_t t, std::tm* out);
// Suspends the calling thread for at least `ms` milliseconds, as the kernel's
// monotonic clock measures them (not moved by a clock fake in the process's
// C library).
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
// Microseconds of a monotonic clock, not cut, through the seam: the kernel's
// own, read without the C library, so that a clock fake in the process (one
// that hosts use to test their date handling) does not move the library's
// timing.
std::uint64_t MonotonicMicroseconds();
// The order clock (orderclock.cpp): a monotonic count that is the same on
// every processor (on POSIX the kernel's monotonic clock in nanoseconds, on
// Windows the invariant time stamp counter or else the performance counter)
// and that no clock fake in the process moves. The reading is not taken
// before the calling thread's earlier loads have completed; where the OS
// reads the clock in user space it costs some 20 ns, elsewhere a system call.
// Safe in a signal handler.
std::uint64_t OrderClockNow();
// How many counts of the order clock make a microsecond (1,000 on POSIX).
std::uint64_t OrderClockTicksPerMicrosecond();
// Keeps the calling thread's later loads from being made before its last
// OrderClockNow reading was taken (x86: lfence; Arm: isb; elsewhere a full
// fence).
void OrderClockFence();
// Asks the processor to fetch the cache lines of `bytes` bytes at `start`
// for writing (x86's prefetchw where the processor has it, Arm's prefetch
// for store), so that a write soon after finds them in the caller's cache
// instead of waiting then for another core to give them up. Reads and
// changes nothing; safe in a signal handler.
void FetchLinesForWriting(const void* start, std::size_t bytes);
// Gives the processor to another runnable thread, if there is one.
void YieldThread();
// Tells the processor that the caller is spinning on a value another thread
// will change (a pause of a few tens of nanoseconds); returns at once where
// the processor has no such hint.
void SpinPause();

// ---------------------------------------------------------------------------
// Memory of the library's own (memory.cpp).
// ---------------------------------------------------------------------------
// `size` bytes (a multiple of MemoryPageSize()) of zeroed, readable and
// writable memory, page-aligned, with every page present already, so that
// using it never faults, through the seam. Takes no lock and allocates
// nothing through the C runtime, so a signal handler may call it. Null when
// the memory cannot be had.
void* MapMemory(std::size_t size);
// Gives back memory that MapMemory answered, with the size it was asked.
void UnmapMemory(void* memory, std::size_t size);
// The size of the OS's memory pages.
std::size_t MemoryPageSize();

// ---------------------------------------------------------------------------
// Paths and streams (file.cpp; the path conversion in common.cpp).
// ---------------------------------------------------------------------------
// The longest path, terminator included, that the OS spelling of a path may
// take.
constexpr std::size_t kOsPathMax = 4096;
// The line end of a text file on this OS, as a text-mode stream stores each
// "\n": CR LF on Windows, LF elsewhere. Whoever writes text files with
// plain OS writes (the log file writer) puts it in place of each "\n"
// itself, so that its count of a file's bytes is what reaches the disk.
#if defined(_WIN32)
inline constexpr char kTextLineEnd[] = "\r\n";
#else
inline constexpr char kTextLineEnd[] = "\n";
#endif
inline constexpr std::size_t kTextLineEndSize = sizeof kTextLineEnd - 1;
// Copies `path` into `out` (`size` bytes) in the OS's spelling. False, with
// `out` empty, when `path` is null or does not fit.
bool ToOsPath(const char* path, char* out, std::size_t size);
// fopen of `path` with the runtime `mode` ("a", "rb", ...), close-on-exec,
// through the seam. Only a regular file is opened, and the open never waits:
// a directory, a FIFO, a device or a socket fails as a file that cannot be
// read or written does. Null on failure.
std::FILE* OpenStream(const char* path, const char* mode);

// ---------------------------------------------------------------------------
// Append-only files (file.cpp): what the log file writer writes through, with
// its own buffer and no runtime stream, so nothing of it is ever written by
// the runtime behind the library's back (at exit, or in a forked child).
// ---------------------------------------------------------------------------
// An open file; kNoFile names none.
using FileHandle = std::intptr_t;
constexpr FileHandle kNoFile = -1;
// Opens the file `path` for appending only (every write goes to the file's
// end at that moment, also with other writers of the file), creating it when
// missing, close-on-exec, through the seam. As OpenStream, only a regular
// file is opened and the open never waits. A symbolic link (on Windows any
// reparse point) at the file's own name is never followed: it fails as a
// file that cannot be opened, and neither it nor what it names changes.
// Links in the directory part are followed. kNoFile on failure.
FileHandle OpenAppendFile(const char* path);
// Appends `size` bytes with as many OS writes (through the seam) as it takes,
// going on after a short or interrupted write. Answers the bytes written:
// fewer than `size` only when the OS refused the rest (a full disk, an I/O
// error). `end`, when given, receives the offset in the file just past the
// last byte this call wrote when it wrote some but not all of them (what a
// caller needs to cut them off again), and -1 otherwise or when it is not
// known: a whole write costs no further system call.
std::size_t AppendToFile(FileHandle file, const void* data, std::size_t size, std::int64_t* end);
// The size of the open file and its number of names (0 once every name was
// removed). False, with both untouched, when the OS cannot tell.
bool FileSizeAndLinks(FileHandle file, std::int64_t* size, std::int64_t* links);
// For a log file writer taking `file`, which OpenAppendFile opened at
// `path`: ends the file's last line with kTextLineEnd when the file does not
// end in a line feed and no other writer has the file open, so that a line a
// writer killed in the middle of a write left torn is ended, while one that
// a live writer is still writing (the OS shows a write in progress in part)
// is left to it. Every log file writer holds the file it writes with a
// shared lock, taken here and kept until the file is closed: flock on POSIX,
// on Windows a lock of a byte far past any file's end, which keeps no one
// from writing; the check holds the lock exclusively meanwhile. The last
// byte is read through `path` (the handle cannot read) without waiting and
// without following a link at the file's own name, and only while `path`
// names the same file. Answers the bytes appended: 0 or kTextLineEndSize.
std::size_t EndTornLastLine(FileHandle file, const char* path);
// Cuts the open file to `length` bytes; false when the OS refused.
bool TruncateFile(FileHandle file, std::int64_t length);
// Cuts the last `tail` bytes, which a write through `file` ended at offset
// `end` (AppendToFile's `end`), off the file again, but only while the file
// still ends at `end`: once another writer (another handle, another process)
// has appended behind them, nothing is cut, so its bytes are never lost.
// True when they were cut or `tail` is 0; false when the file ends elsewhere,
// `tail` does not fit before `end`, or the OS refused the cut (an
// append-only file). The check narrows the moment in which another process
// could append before the cut; it cannot close it. The same on every OS
// (appendwhole.cpp).
bool CutAppendedTail(FileHandle file, std::int64_t end, std::int64_t tail);
// Appends `size` bytes that hold whole entries, entry k ending at byte
// ends[k] of `data` (`count` rising offsets, the last one `size`; a null
// `ends` stands for one entry of `size` bytes), with AppendToFile: the whole
// of them or nothing of a torn entry. When the OS takes only part, the
// entries it took whole stay and what it took of the one it tore is cut off
// again (CutAppendedTail). Answers the bytes of `data` that are in the file
// at the return: `size`; the end of the last entry taken whole (0 when none
// was); or, where the torn part could not be cut, the bytes written, so the
// torn entry's start stays in the file and the caller may append its rest
// later. (appendwhole.cpp)
std::size_t AppendWhole(FileHandle file, const void* data, std::size_t size,
                        const std::uint32_t* ends, std::size_t count);
// Closes a file OpenAppendFile opened; kNoFile is ignored.
void CloseFile(FileHandle file);

// ---------------------------------------------------------------------------
// Files and directories (file.cpp; the removals and the checks of Access and
// Stat in common.cpp). Each takes a path in the library's spelling; a null
// path, or one whose OS spelling does not fit kOsPathMax, fails without
// reaching the OS.
// ---------------------------------------------------------------------------
// Bits of the attribute word. A path that cannot be examined answers
// kAttrInvalid (all bits set).
constexpr std::uint32_t kAttrDirectory = 0x10;
constexpr std::uint32_t kAttrNormal = 0x80;
// The entry is a symbolic link (directory search only); the other bits then
// describe what it points to.
constexpr std::uint32_t kAttrLink = 0x400;
constexpr std::uint32_t kAttrInvalid = 0xFFFFFFFFu;

// Makes one directory (the umask applies); 0 on success, non-zero when it
// exists already, its parent is missing or it cannot be made.
int MakeDir(const char* path);
// Removes an empty directory through the seam; 0 on success.
int RemoveDir(const char* path);
// Removes a file, or a link itself (never what it points to), through the
// seam; 0 on success.
int RemoveFile(const char* path);
// The attribute word of what `path` names, following links.
std::uint32_t FileAttributes(const char* path);

// One directory listing in progress; opaque to the library.
using DirSearchHandle = std::uintptr_t;
constexpr DirSearchHandle kNoDirSearch = ~DirSearchHandle{0};
// One entry of a listing: its name (at most 259 characters) and attribute
// word.
struct DirEntry {
  char name[260];
  std::uint32_t attributes;
};
// Starts listing the directory named by `pattern`, which is the directory
// followed by a separator and "*" ("*" alone lists the current directory),
// and fills the first entry ("." and ".." included when the OS lists them).
// kNoDirSearch when the directory cannot be read or the pattern has no such
// form. A pattern whose directory part is empty ("\*" or "/*") names no
// directory and lists nothing; the root is "/\*" (POSIX) or "C:\*".
DirSearchHandle DirSearchFirst(const char* pattern, DirEntry* entry);
// Fills the next entry; false at the end of the listing or on error.
bool DirSearchNextEntry(DirSearchHandle search, DirEntry* entry);
// Ends a listing that DirSearchFirst started.
void DirSearchEnd(DirSearchHandle search);

// Renames `from` to `to`; 0 on success, -1 on failure. Without `replace`, an
// existing `to` makes it fail and both stay as they were; with it, an existing
// file at `to` is replaced atomically.
int Rename(const char* from, const char* to, bool replace);
// 0 when `path` exists and allows `mode` (0 existence, 2 write, 4 read, 6 read
// and write); -1 otherwise, also for any other mode.
int Access(const char* path, int mode);

// What the OS reports about a path (following links), widened to 64 bits.
struct FileStat {
  std::uint32_t mode;  // file type and permission bits
  std::uint64_t inode;
  std::uint64_t device;
  std::uint64_t rdevice;
  std::int64_t links;
  std::int64_t uid;
  std::int64_t gid;
  std::int64_t size;
  std::int64_t accessTime;  // seconds since 1970-01-01 00:00 UTC
  std::int64_t modifyTime;
  std::int64_t changeTime;
};
// Bits of FileStat::mode that the library reads.
constexpr std::uint32_t kModeTypeMask = 0170000;
constexpr std::uint32_t kModeRegular = 0100000;
constexpr std::uint32_t kModeDirectory = 0040000;
// Fills `out` and answers true; false (with `out` untouched) when the path
// cannot be examined.
bool Stat(const char* path, FileStat* out);

// The current working directory in the OS's spelling, allocated with malloc
// (the caller frees it with free); null when it cannot be read.
char* CurrentDirectory();
// Flushes `stream` and cuts or extends (with zero bytes) its file to `length`.
// False when either step failed.
bool SetStreamLength(std::FILE* stream, std::uint32_t length);

// ---------------------------------------------------------------------------
// Memory-mapped views (map.cpp; the argument checks in common.cpp).
// ---------------------------------------------------------------------------
// What holds a view; opaque to the library.
using MapHandle = std::uintptr_t;
constexpr MapHandle kNoMap = 0;
// Maps `size` bytes (0: up to the file's end) of the existing file `path`
// from `offset`, readable and writable, shared with the file. A file shorter
// than offset + size is first extended to it; an empty file cannot be mapped.
// `offset` must be a multiple of MapGranularity(). On success fills the
// handle, the view's first byte and its length; on failure touches none of
// them and leaves nothing open.
bool MapView(const char* path, std::uint32_t offset, std::uint32_t size, MapHandle* mapping,
             unsigned char** base, std::size_t* length);
// Releases a view MapView made; `base` is the address it answered.
void UnmapView(MapHandle mapping, unsigned char* base);
// Writes `bytes` bytes of a view from its first byte back to the file and
// waits for that; false on failure.
bool FlushView(unsigned char* base, std::size_t bytes);
// The alignment a view's offset needs.
std::uint32_t MapGranularity();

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
// Starts one use of the sockets layer, through the seam; true on success.
// Each successful start is ended by one SocketsEnd (through the seam). Both
// do nothing on POSIX.
bool SocketsStart();
void SocketsEnd();
// A new non-blocking, close-on-exec IPv4 datagram socket, or kNoSocket;
// through the seam.
SocketHandle OpenDatagramSocket();
// Fills `out` for the dotted-decimal `address` (no name look-up) and `port`.
// An unreadable text gives the all-ones address, as the OS's parser answers.
void MakeIpv4Address(const char* address, std::uint16_t port, Ipv4SocketAddress* out);
// Connects the datagram socket to `to`: sends still name `to`, but the OS
// now reports what the receiver answers, so that a port with no socket
// behind it refuses the send after the one whose datagram it turned away.
// False when the OS refuses the connection (an address it cannot reach);
// the socket then stays as it was.
bool ConnectDatagramSocket(SocketHandle socket, const Ipv4SocketAddress& to);
// What SendDatagram answers when the receiver refused: on a connected socket,
// an earlier datagram reached a port with no socket behind it.
constexpr long kSendRefused = -2;
// Sends `size` bytes as one datagram to `to`, through the seam. The byte count
// sent; kSendRefused when the receiver refused; -1 on any other failure (also
// when the send would have to wait).
long SendDatagram(SocketHandle socket, const void* data, std::size_t size,
                  const Ipv4SocketAddress& to);
// Closes a socket made by OpenDatagramSocket; kNoSocket is ignored.
void CloseSocket(SocketHandle socket);

}  // namespace qxplat

#endif  // QXCOMMON_PLATFORM_PLATFORM_H
