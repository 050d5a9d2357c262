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
// Writers of records read g_loggerThread without the factory lock: a live
// logger keeps the count above zero, so the thread it was made on stays in
// place until its own Release.
#include "qxlogger/filelogger.h"

#include <atomic>
#include <new>

#include "qxlogger/basiclogger.h"
#include "qxlogger/logrecords.h"
#include "qxlogger/loggerthread.h"
#include "qxmutex.h"

namespace {

// The file logger's own copy of the interface version it requires of a host.
const SQxVersion g_fileLoggerVersion = kQxInterfaceVersion;

std::atomic<CLoggerThread*> g_loggerThread{nullptr};
std::int32_t g_loggerCount = 0;      // guarded by FactoryLock()
std::uint32_t g_lastLoggerId = 0;    // guarded by FactoryLock(); never reset

// The lock of the factory and of Release. Made on first use and never
// destroyed, so a host that releases a logger during its own shutdown still
// finds it.
CQxMutex& FactoryLock() {
  alignas(CQxMutex) static unsigned char storage[sizeof(CQxMutex)];
  static CQxMutex* const lock = new (storage) CQxMutex;
  return *lock;
}

// Hands one record to the logger thread the calling logger was made on.
bool Post(const void* record, std::int32_t length) {
  return g_loggerThread.load(std::memory_order_acquire)->Post(record, length);
}

}  // namespace

bool CQxFileLogger::WriteText(const char* text) {
  LogRecordBuffer buf;
  const std::int32_t length = BuildTextRecord(buf, m_loggerId, text);
  return length > 0 && Post(buf, length);
}

bool CQxFileLogger::WriteBinary(const void* data, std::uint32_t length) {
  LogRecordBuffer buf;
  const std::int32_t size = BuildBinaryRecord(buf, m_loggerId, data, length);
  return size > 0 && Post(buf, size);
}

bool CQxFileLogger::Open(const char* dir, const char* name, std::int32_t mode) {
  if (dir == nullptr || name == nullptr) return false;
  if (mode < 0 || mode > 2) return false;
  // A text cut to fit would send the entries to another directory or file,
  // so a directory or name that does not fit the record or the writer, or
  // whose dated path would be cut, is refused before anything is queued.
  if (!CBasicLogger::FitsPath(dir, name)) return false;
  LogRecordBuffer buf;
  const std::int32_t length = BuildOpenRecord(buf, m_loggerId, mode, dir, name);
  return length > 0 && Post(buf, length);
}

void CQxFileLogger::Release() {
  // The close record is what destroys this logger's writer and closes its
  // file. Lost to a full queue, it would leave the file open until the thread
  // stops, with entries still in the writer's buffer that would reach the
  // file only after those of a later writer of the same file. So Release
  // waits for room; the thread drains the queue without waiting for anyone.
  LogRecordBuffer buf;
  g_loggerThread.load(std::memory_order_acquire)
      ->PostWaiting(buf, BuildCloseRecord(buf, m_loggerId));
  {
    CQxLockGuard hold(FactoryLock());
    if (--g_loggerCount == 0) {
      CLoggerThread* thread = g_loggerThread.load(std::memory_order_relaxed);
      thread->Stop();
      delete thread;
      g_loggerThread.store(nullptr, std::memory_order_release);
    }
  }
  delete this;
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
