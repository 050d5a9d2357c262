// The logger thread and its command queue.
//
// Producers: any number of host threads, through the file loggers' Post. Each
// builds one whole record on its own stack and appends it with one Write of
// the ring buffer while it holds m_queueLock, so the queue only ever holds
// whole records and the producers reach the buffer one at a time.
//
// Consumer: the logger thread alone. It reads heads and payloads from the
// queue without a lock: the ring buffer lets one producer and one consumer
// work at once, and m_queueLock already makes the producers one. Taking the
// lock here would only let a host thread wait for the disk.
//
// What guards what: m_queueLock guards the producing side of m_queue and
// nothing else. The registry m_loggers, every writer in it and m_idleTime
// belong to the logger thread and are touched by nobody else while it runs
// (the owner touches them only before Start or after Stop). m_stop is the one
// field a host thread writes and the logger thread reads; it is atomic,
// stored with release order after the last Post and loaded with acquire order
// before the queue is looked at, so a stop seen means every record posted
// before it is visible in the queue.
//
// A broken queue: the front end never posts a head announcing more than
// kLogPayloadMax payload bytes, or an unknown command with a payload. Should
// one be read anyway, the place where the next record begins is unknown, so
// after the assertion every byte stored at that moment is discarded; records
// posted afterwards start on a record boundary again. The payload buffer is
// never read past, whatever a head says.
#define QX_SOURCE_FILE "loggerthread"

#include "qxlogger/loggerthread.h"

#include <cstring>
#include <new>

#include "platform/platform.h"
#include "qxassert.h"
#include "qxlogger/basiclogger.h"
#include "qxlogger/logrecords.h"

CLoggerThread::CLoggerThread() : m_stop(false), m_idleTime(0) {
  // Without storage every Post answers false and the thread finds no record.
  (void)m_queue.Init(kQueueSize);
}

CLoggerThread::~CLoggerThread() { DestroyAllLoggers(); }

bool CLoggerThread::Start() { return ZEMA::CQxThread::Start(false); }

bool CLoggerThread::Post(const void* record, std::int32_t length) {
  CQxLockGuard hold(m_queueLock);
  return m_queue.Write(record, length);
}

void CLoggerThread::PostWaiting(const void* record, std::int32_t length) {
  while (!Post(record, length)) qxplat::YieldThread();
}

void CLoggerThread::Stop() {
  OnTerminate();
  Wait();
}

std::int32_t CLoggerThread::QueuedBytes() const {
  std::int32_t stored = m_queue.WriteOffset() - m_queue.ReadOffset();
  if (stored < 0) stored += m_queue.Capacity();
  return stored;
}

void CLoggerThread::OnTerminate() { m_stop.store(true, std::memory_order_release); }

void CLoggerThread::Run() {
  SLogHead stHead;
  LogRecordBuffer Buf;
  bool busy = false;  // the last look at the queue found a record
  for (;;) {
    // Read before the queue is looked at: once the request is seen, every
    // record posted before it is in the queue, so an empty queue then is
    // really drained.
    const bool stopRequested = m_stop.load(std::memory_order_acquire);

    if (!m_queue.Read(&stHead, static_cast<std::int32_t>(sizeof stHead))) {
      if (stopRequested) break;
      // A queue that has just run empty under load is refilled within
      // microseconds; sleeping the whole idle step then would leave hosts
      // refused for 10 ms while the queue sits full.
      if (busy && AwaitRecord()) continue;
      busy = false;
      m_idleTime += kIdleStepMs;
      if (m_idleTime >= kFlushIdleMs) {
        m_idleTime = 0;
        FlushAllLoggers();
      }
      qxplat::SleepMilliseconds(kIdleStepMs);
      continue;
    }

    busy = true;
    const bool fits = stHead.wLen <= sizeof(Buf) - sizeof(SLogHead);
    QX_ASSERT_TEXT(fits, "stHead.wLen <= sizeof(Buf)-sizeof(SLogHead)");
    if (!fits) {
      DiscardQueue();
      continue;
    }
    const std::int32_t payload = stHead.wLen;

    switch (stHead.wCmd) {
      case LOG_CMD_OPEN: {
        if (!m_queue.Read(Buf, payload)) {
          QX_ASSERT(false);
          break;
        }
        // Copy into a zeroed record and end both texts inside their fields,
        // so a short or damaged payload can never be read past.
        SLogOpen open;
        std::memset(&open, 0, sizeof open);
        std::memcpy(&open, Buf,
                    static_cast<std::size_t>(payload) < sizeof open ? static_cast<std::size_t>(payload)
                                                                    : sizeof open);
        open.szDir[sizeof open.szDir - 1] = '\0';
        open.szName[sizeof open.szName - 1] = '\0';
        if (RemoveLogger(stHead.dwLoggerID)) {
          // A second open for one identifier: the first file is closed.
          QX_ASSERT(false);
        }
        CBasicLogger* writer = new (std::nothrow) CBasicLogger;
        if (writer == nullptr) break;
        if (!writer->Open(open.nMode, stHead.dwLoggerID, open.szDir, open.szName)) {
          delete writer;
          break;
        }
        try {
          m_loggers[stHead.dwLoggerID] = writer;
        } catch (...) {
          delete writer;  // no memory for the entry: the open is dropped
        }
        break;
      }
      case LOG_CMD_CLOSE:
        if (!RemoveLogger(stHead.dwLoggerID)) QX_ASSERT(false);
        break;
      case LOG_CMD_TEXT:
        if (!m_queue.Read(Buf, payload)) {
          QX_ASSERT(false);
          break;
        }
        // payload < sizeof Buf, so the text always ends inside the buffer.
        Buf[payload] = 0;
        if (CBasicLogger* writer = FindLogger(stHead.dwLoggerID)) {
          writer->WriteText(reinterpret_cast<const char*>(Buf), payload);
        }
        break;
      case LOG_CMD_BINARY:
        if (!m_queue.Read(Buf, payload)) {
          QX_ASSERT(false);
          break;
        }
        if (CBasicLogger* writer = FindLogger(stHead.dwLoggerID)) {
          writer->WriteBinary(Buf, payload);
        }
        break;
      default:
        QX_ASSERT(false);
        if (payload > 0) DiscardQueue();
        break;
    }
  }
  DestroyAllLoggers();
}

CBasicLogger* CLoggerThread::FindLogger(std::uint32_t loggerId) {
  const auto it = m_loggers.find(loggerId);
  return it == m_loggers.end() ? nullptr : it->second;
}

bool CLoggerThread::RemoveLogger(std::uint32_t loggerId) {
  const auto it = m_loggers.find(loggerId);
  if (it == m_loggers.end()) return false;
  delete it->second;
  m_loggers.erase(it);
  return true;
}

void CLoggerThread::DestroyAllLoggers() {
  for (auto& entry : m_loggers) delete entry.second;
  m_loggers.clear();
}

void CLoggerThread::FlushAllLoggers() {
  for (auto& entry : m_loggers) entry.second->Flush();
}

bool CLoggerThread::AwaitRecord() const {
  const std::uint64_t start = qxplat::MonotonicMicroseconds();
  do {
    if (QueuedBytes() > 0 || m_stop.load(std::memory_order_acquire)) return true;
    qxplat::YieldThread();
  } while (qxplat::MonotonicMicroseconds() - start < kBusyWaitUs);
  return QueuedBytes() > 0;
}

void CLoggerThread::DiscardQueue() {
  // Only this thread moves the read offset, and the stored count can only
  // grow while it looks, so Skip of that count always takes effect.
  m_queue.Skip(QueuedBytes());
}
