// The file logger front end and its exported factory.
//
// The process-wide values g_loggerThread, g_loggerCount and g_lastLoggerId
// are changed only by QxCreateFileLogger and Release, both of which hold
// FactoryLock() for the whole of their work on them: the check, creation and
// start of the thread, the count and the identifier, and the stop and
// destruction of the thread. So two factory calls never make two threads or
// share an identifier, and a factory call never binds a logger to a thread
// that a release is stopping. The lock is never held while a record is
// posted: Release posts its close record (waiting for room if need be)
// before it takes the lock.
//
// Entries take no lock and never wait: a text or binary record goes to the
// calling thread's own queue in pieces (its head, the host's bytes, a text's
// terminator), copied straight from where they are; a call that interrupted
// another logger call on the same thread (a signal handler's) goes to the
// thread's second, small ring, and one that interrupted such a call answers
// false (CQxCallGuard's depth). Open and Release wait for room when the
// thread's ring is full, except in a call that interrupted another: that call
// may not wait, so such an Open answers false at once instead.
//
// Writers of records read g_loggerThread without the factory lock: a live
// logger keeps the count above zero, so the thread it was made on stays in
// place until its own Release.
//
// A copy of the process (fork): only the copying thread goes on in the copy,
// so the logger thread is not there, and another thread may have held the
// factory lock or been half-way through a post at that moment. The copy
// therefore never touches what it inherited: AfterProcessCopy (run in the
// copy before fork returns there) leaves the old thread object, its queue and
// its writers alone (never used, never destroyed, so none of the parent's
// buffered entries is written a second time), makes the factory lock anew,
// starts the count afresh and sets g_firstOwnId past the last identifier
// handed out. A logger whose identifier lies below g_firstOwnId was made
// before the copy: every call answers false and its Release only frees it.
// Loggers made in the copy get a logger thread of their own.
#include "qxlogger/filelogger.h"

#include <atomic>
#include <new>

#include "platform/platform.h"
#include "qxlogger/callguard.h"
#include "qxlogger/logpath.h"
#include "qxlogger/loggerthread.h"
#include "qxlogger/logrecords.h"
#include "qxmutex.h"

namespace {

// The file logger's own copy of the interface version it requires of a host.
const SQxVersion g_fileLoggerVersion = kQxInterfaceVersion;

std::atomic<CLoggerThread*> g_loggerThread{nullptr};
std::int32_t g_loggerCount = 0;    // guarded by FactoryLock()
std::uint32_t g_lastLoggerId = 0;  // guarded by FactoryLock(); never reset
// The first identifier handed out in this process: 1, or in a copy of the
// process one past the last identifier of the copied one. Written only in
// AfterProcessCopy, while the copy has one thread.
std::atomic<std::uint32_t> g_firstOwnId{1};

// Whether a logger was made before this process was copied from another.
bool Inherited(std::uint32_t loggerId) {
  return loggerId < g_firstOwnId.load(std::memory_order_relaxed);
}

alignas(CQxMutex) unsigned char g_factoryLockStorage[sizeof(CQxMutex)];

// The lock of the factory and of Release. Made on first use and never
// destroyed, so a host that releases a logger during its own shutdown still
// finds it.
CQxMutex& FactoryLock() {
  static CQxMutex* const lock = new (g_factoryLockStorage) CQxMutex;
  return *lock;
}

void AfterProcessCopy() {
  // A thread that held the lock in the copied process is not here to give
  // it back: the copy gets a new one in the same place, free.
  new (g_factoryLockStorage) CQxMutex;
  g_firstOwnId.store(g_lastLoggerId + 1, std::memory_order_relaxed);
  g_loggerThread.store(nullptr, std::memory_order_relaxed);
  g_loggerCount = 0;
}

// Done when the library is loaded, before any host thread can call in: the
// factory lock exists (so no copy of the process finds it half made) and
// copies of the process are looked after. Without the handler a copy of the
// process must not use its file loggers.
const bool g_readyForProcessCopies =
    (static_cast<void>(FactoryLock()), qxplat::CallInProcessCopy(&AfterProcessCopy));

// The logger thread the calling logger was made on.
CLoggerThread* Thread() { return g_loggerThread.load(std::memory_order_acquire); }

// The terminator every text record ends in.
const char g_terminator = '\0';

}  // namespace

bool CQxFileLogger::WriteText(const char* text) {
  if (text == nullptr || Inherited(m_loggerId)) return false;
  const CQxCallGuard inside;
  // The record BuildTextRecord would build: the head, the first kLogTextMax
  // characters and a zero byte.
  const std::size_t n = BoundedLength(text, kLogTextMax);
  const SLogHead head = MakeLogHead(LOG_CMD_TEXT, n + 1, m_loggerId);
  const CQxRingBuffer::SPiece pieces[] = {{&head, static_cast<std::int32_t>(sizeof head)},
                                          {text, static_cast<std::int32_t>(n)},
                                          {&g_terminator, 1}};
  return Thread()->Post(pieces, 3, inside.Depth());
}

bool CQxFileLogger::WriteBinary(const void* data, std::uint32_t length) {
  if (data == nullptr || length == 0 || Inherited(m_loggerId)) return false;
  const CQxCallGuard inside;
  // The record BuildBinaryRecord would build: the head and the first
  // kLogPayloadMax bytes.
  const std::size_t n = length > kLogPayloadMax ? kLogPayloadMax : length;
  const SLogHead head = MakeLogHead(LOG_CMD_BINARY, n, m_loggerId);
  const CQxRingBuffer::SPiece pieces[] = {{&head, static_cast<std::int32_t>(sizeof head)},
                                          {data, static_cast<std::int32_t>(n)}};
  return Thread()->Post(pieces, 2, inside.Depth());
}

bool CQxFileLogger::Open(const char* dir, const char* name, std::int32_t mode) {
  if (dir == nullptr || name == nullptr || Inherited(m_loggerId)) return false;
  if (mode < 0 || mode > 2) return false;
  // A text cut to fit would send the entries to another directory or file,
  // so a directory or name that does not fit the record or the writer, or
  // whose dated path would be cut, is refused before anything is queued.
  if (!FitsLogPath(dir, name)) return false;
  const CQxCallGuard inside;
  LogRecordBuffer buf;
  const std::int32_t length = BuildOpenRecord(buf, m_loggerId, mode, dir, name);
  if (length <= 0) return false;
  // An open lost to a full ring would leave every later entry of the logger
  // answered true and dropped, so Open waits for room, as Release does; only
  // a call that interrupted another may not wait.
  if (inside.Nested()) {
    const CQxRingBuffer::SPiece piece{buf, length};
    return Thread()->Post(&piece, 1, inside.Depth());
  }
  return Thread()->PostWaiting(buf, length);
}

void CQxFileLogger::Release() {
  Retire();
  delete this;
}

void CQxFileLogger::Retire() {
  if (Inherited(m_loggerId)) {
    // Its thread, queue and count stayed with the copied process.
    return;
  }
  // The close record is what destroys this logger's writer and closes its
  // file. Lost to a full ring, it would leave the file open until the thread
  // stops, with entries still in the writer's buffer that would reach the
  // file only after those of a later writer of the same file. So Release
  // waits for room; the thread drains the rings without waiting for anyone.
  // (A thread that could get no ring at all loses it, as its Open was lost.)
  LogRecordBuffer buf;
  static_cast<void>(Thread()->PostWaiting(buf, BuildCloseRecord(buf, m_loggerId)));
  {
    CQxLockGuard hold(FactoryLock());
    if (--g_loggerCount == 0) {
      CLoggerThread* thread = g_loggerThread.load(std::memory_order_relaxed);
      thread->Stop();
      delete thread;
      g_loggerThread.store(nullptr, std::memory_order_release);
    }
  }
}

QXCOMMON_API ZEMA::IQxFileLogger* QxCreateFileLogger(const SQxVersion* version) {
  if (!VerCheck(version, &g_fileLoggerVersion)) return nullptr;
  CQxLockGuard hold(FactoryLock());
  CLoggerThread* thread = g_loggerThread.load(std::memory_order_relaxed);
  if (thread == nullptr) {
    thread = new (std::nothrow) CLoggerThread;
    if (thread == nullptr) return nullptr;
    g_loggerThread.store(thread, std::memory_order_release);
  }
  // A thread that could not be started stays for the next call to try again.
  if (!thread->Start()) return nullptr;
  // The identifier is taken only once the logger exists, so a failed
  // allocation uses none up.
  CQxFileLogger* logger = new (std::nothrow) CQxFileLogger(g_lastLoggerId + 1);
  if (logger == nullptr) return nullptr;
  ++g_lastLoggerId;
  ++g_loggerCount;
  return logger;
}
