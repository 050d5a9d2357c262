// The logger thread and its command queue.
//
// Producers: any number of host threads, through the file loggers' Post. Each
// builds one whole record on its own stack and appends it with one
// WriteShared of the ring buffer: the host reserves its record's place with
// one atomic step (or finds no room and appends nothing), copies the record
// in and publishes it in reservation order. So the queue only ever holds
// whole records, in one order for all loggers, and no host holds a lock
// while another waits: a host waits at most for the copies of hosts that
// reserved just before it.
//
// Consumer: the logger thread alone. It reads heads and payloads from the
// queue without a lock, and sees a record only once it is published.
//
// What guards what: the ring buffer's own atomics order the producers among
// themselves and against the consumer. The registry m_loggers, every writer
// in it and m_idleTime belong to the logger thread and are touched by nobody
// else while it runs (the owner touches them only before Start or after
// Stop). m_stop is written
// by the stopping host thread and read by the logger thread; it is atomic,
// stored with release order after the last Post and loaded with acquire order
// before the queue is looked at, so a stop seen means every record posted
// before it is visible in the queue.
//
// Waking on demand: when the thread finds the queue empty it sleeps on the
// event m_wake for at most one idle step. Before it sleeps it sets
// m_sleeping with a full barrier and looks at the queue once more. A host
// that has posted reads m_sleeping (one load, all a host pays while the thread
// is awake); only when it is set does the host look at the queue's fill, and
// when that has reached kWakeThreshold (or the record was refused) the host
// that clears m_sleeping first sets the event: one wake-up per sleep at most.
// A host's post and its load of m_sleeping carry no fence, so a host whose
// record crosses the threshold at the very moment the thread lies down may
// miss it; every later post, and the end of the step, still wakes the
// thread, so at worst it sleeps the step out as it does for a trickle. The
// waking host sets m_wakePending, which the thread clears once it runs; a
// host refused while it is set gives way to other threads once, since the
// woken thread may be waiting for that host's processor.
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

CLoggerThread::CLoggerThread()
    : m_stop(false),
      m_idleTime(0),
      m_sleeping(false),
      m_wakePending(false),
      m_haveWake(false),
      m_hostWakeUps(0) {
  // Without storage every Post answers false and the thread finds no record.
  (void)m_queue.Init(kQueueSize);
  m_haveWake = qxplat::EventInit(&m_wake);
}

CLoggerThread::~CLoggerThread() {
  DestroyAllLoggers();
  if (m_haveWake) qxplat::EventDestroy(&m_wake);
}

bool CLoggerThread::Start() { return ZEMA::CQxThread::Start(false); }

bool CLoggerThread::Post(const void* record, std::int32_t length) {
  const bool stored = m_queue.WriteShared(record, length);
  if (m_sleeping.load(std::memory_order_relaxed)) {
    WakeIfFilled(!stored);
  } else if (!stored && m_wakePending.load(std::memory_order_relaxed)) {
    // The thread was woken but has not run since, and the queue is full:
    // the OS may have queued it on this host's own processor, behind this
    // host's time slice (seen: every burst after idle time then lost three
    // quarters of its entries). Giving way lets it run; where it is not
    // queued here this returns at once.
    qxplat::YieldThread();
  }
  return stored;
}

void CLoggerThread::PostWaiting(const void* record, std::int32_t length) {
  // A refused Post wakes a sleeping thread, so this waits only for the
  // thread's work, never for the end of an idle step.
  while (!Post(record, length)) qxplat::YieldThread();
}

void CLoggerThread::Stop() {
  OnTerminate();
  // Cut the current idle step short; the thread looks at m_stop next. Should
  // the thread lie down just as the flag is looked at, it sleeps out that one
  // step.
  if (m_haveWake && m_sleeping.exchange(false, std::memory_order_seq_cst)) {
    qxplat::EventSet(&m_wake);
  }
  Wait();
}

void CLoggerThread::WakeIfFilled(bool refused) {
  if (!m_haveWake) return;
  if (!refused && QueuedBytes() < kWakeThreshold) return;
  if (m_sleeping.exchange(false, std::memory_order_acq_rel)) {
    m_wakePending.store(true, std::memory_order_relaxed);
    m_hostWakeUps.fetch_add(1, std::memory_order_relaxed);
    qxplat::EventSet(&m_wake);
  }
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
  for (;;) {
    // Read before the queue is looked at: once the request is seen, every
    // record posted before it is in the queue, so an empty queue then is
    // really drained.
    const bool stopRequested = m_stop.load(std::memory_order_acquire);

    const RecordTaken taken = TakeRecord(m_queue, &stHead, Buf);
    if (taken == RecordTaken::kEmpty) {
      if (stopRequested) break;
      Idle();
      continue;
    }
    if (taken == RecordTaken::kRecord) CarryOut(stHead, Buf);
  }
  DestroyAllLoggers();
}

CLoggerThread::RecordTaken CLoggerThread::TakeRecord(CQxRingBuffer& queue, SLogHead* head,
                                                     LogRecordBuffer& Buf) {
  SLogHead& stHead = *head;
  if (!queue.Read(&stHead, static_cast<std::int32_t>(sizeof stHead))) return RecordTaken::kEmpty;
  const bool fits = stHead.wLen <= sizeof(Buf) - sizeof(SLogHead);
  QX_ASSERT_TEXT(fits, "stHead.wLen <= sizeof(Buf)-sizeof(SLogHead)");
  if (!fits) {
    DiscardQueue(queue);
    return RecordTaken::kDropped;
  }
  switch (stHead.wCmd) {
    case LOG_CMD_OPEN:
    case LOG_CMD_TEXT:
    case LOG_CMD_BINARY:
      // A head taken always has its payload behind it, as each record is
      // appended whole; a missing payload can only come of a broken queue.
      if (!queue.Read(Buf, stHead.wLen)) {
        QX_ASSERT(false);
        return RecordTaken::kDropped;
      }
      return RecordTaken::kRecord;
    case LOG_CMD_CLOSE:
      // A close record takes no payload, whatever its head says.
      return RecordTaken::kRecord;
    default:
      QX_ASSERT(false);
      if (stHead.wLen > 0) DiscardQueue(queue);
      return RecordTaken::kDropped;
  }
}

void CLoggerThread::ReadOpenPayload(const LogRecordBuffer& Buf, std::uint16_t length,
                                    SLogOpen* open) {
  // Copy into a zeroed record and end both texts inside their fields, so a
  // short or damaged payload can never be read past.
  std::memset(open, 0, sizeof *open);
  std::memcpy(open, Buf, length < sizeof *open ? length : sizeof *open);
  open->szDir[sizeof open->szDir - 1] = '\0';
  open->szName[sizeof open->szName - 1] = '\0';
}

void CLoggerThread::CarryOut(const SLogHead& stHead, LogRecordBuffer& Buf) {
  const std::int32_t payload = stHead.wLen;
  switch (stHead.wCmd) {
    case LOG_CMD_OPEN: {
      SLogOpen open;
      ReadOpenPayload(Buf, stHead.wLen, &open);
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
      // payload < sizeof Buf, so the text always ends inside the buffer.
      Buf[payload] = 0;
      if (CBasicLogger* writer = FindLogger(stHead.dwLoggerID)) {
        writer->WriteText(reinterpret_cast<const char*>(Buf), payload);
      }
      break;
    case LOG_CMD_BINARY:
      if (CBasicLogger* writer = FindLogger(stHead.dwLoggerID)) {
        writer->WriteBinary(Buf, payload);
      }
      break;
    default:
      break;
  }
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

void CLoggerThread::Idle() {
  // Running, so not waiting to run.
  if (m_wakePending.load(std::memory_order_relaxed)) {
    m_wakePending.store(false, std::memory_order_relaxed);
  }
  // The step is counted before it is slept, and the flush made before the
  // sleep of the poll that reaches kFlushIdleMs.
  m_idleTime += kIdleStepMs;
  if (m_idleTime >= kFlushIdleMs) {
    m_idleTime = 0;
    FlushAllLoggers();
  }
  if (!m_haveWake) {
    qxplat::SleepMilliseconds(kIdleStepMs);
    return;
  }
  // A full barrier: the flag is visible to every host before the queue is
  // looked at once more, so a host that posts after this look finds it set.
  // A record posted just before may still be missed by both sides (see the
  // top of this file).
  (void)m_sleeping.exchange(true, std::memory_order_seq_cst);
  if (QueuedBytes() >= kWakeThreshold || m_stop.load(std::memory_order_relaxed)) {
    m_sleeping.store(false, std::memory_order_relaxed);
    return;
  }
  const std::uint64_t start = qxplat::MonotonicMicroseconds();
  const qxplat::WaitResult woken = qxplat::EventWait(&m_wake, kIdleStepMs);
  // A host that cleared the flag has set the event or is about to; a later
  // sleep then ends at once and finds the queue as it is.
  m_sleeping.store(false, std::memory_order_relaxed);
  if (m_wakePending.load(std::memory_order_relaxed)) {
    m_wakePending.store(false, std::memory_order_relaxed);
  }
  if (woken == qxplat::WaitResult::kTaken) {
    // Only the whole milliseconds slept count as idle time.
    const std::uint64_t sleptMs = (qxplat::MonotonicMicroseconds() - start) / 1000u;
    const std::uint32_t unslept =
        sleptMs >= kIdleStepMs ? 0u : kIdleStepMs - static_cast<std::uint32_t>(sleptMs);
    m_idleTime = m_idleTime > unslept ? m_idleTime - unslept : 0u;
  }
}

void CLoggerThread::DiscardQueue(CQxRingBuffer& queue) {
  // Only the consumer moves the read offset, and the stored count can only
  // grow while it looks, so Skip of that count always takes effect.
  std::int32_t stored = queue.WriteOffset() - queue.ReadOffset();
  if (stored < 0) stored += queue.Capacity();
  queue.Skip(stored);
}
