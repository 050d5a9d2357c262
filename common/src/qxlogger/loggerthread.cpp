// The logger thread and its command queue.
//
// Producers: any number of host threads, through the file loggers' Post. Each
// hands one whole record, in pieces from its own stack and the host's text,
// to one WriteShared of the ring buffer: the host reserves its record's place
// with one atomic step (or finds no room and appends nothing), copies the
// record in and marks it committed. So the queue only ever holds whole
// records, in one order for all loggers (the order of the reservations), and
// no host ever waits for another: a host that is preempted, or interrupted by
// a signal handler that posts in its turn, between its reservation and its
// commit holds back only the logger thread, which carries out records in
// order and so waits for that commit.
//
// Consumer: the logger thread alone. It takes what the queue holds at once
// (ring buffer Peek), carries the records out in place, reading the wall clock
// once for the batch, and gives their bytes back every kGiveBackBytes and at
// the end.
//
// What guards what: the ring buffer's own atomics order the producers among
// themselves and against the consumer. The registry m_loggers, every writer
// in it, m_idleTime and the remembered writer belong to the logger thread and
// are touched by nobody else while it runs (the owner touches them only
// before Start or after Stop). m_stop is written by the stopping host thread
// and read by the logger thread; it is stored after the last Post and loaded
// before the queue is looked at, so a stop seen means every record posted
// before it is in the queue.
//
// Sleeping and waking: when the thread finds nothing to carry out it first
// flushes what is due (a writer whose oldest unwritten entry has waited
// kFlushAgeMs, every writer after kFlushIdleMs of idle sleeping), then sleeps
// on the event m_wake, in one of two ways:
// - a step (kStepSleep), while writers hold unwritten entries, until the
//   next of them is due but at most kIdleStepMs; or kCommitWaitMs while a
//   host is still copying a record in. A host wakes it only when its record
//   leaves kWakeThreshold bytes queued, so a trickle is taken in batches;
// - a deep sleep (kDeepSleep), while nothing is queued and nothing is
//   unwritten, of kDeepSleepMs: the first host that posts wakes it, so an
//   idle logger costs about one wake-up a second.
// Before it sleeps the thread stores m_sleeping and then loads the queue's
// reservations, both sequentially consistent; a host reserves (a
// sequentially consistent compare-and-swap) and then loads m_sleeping, one
// plain load and all a host pays while the thread is awake. So either the
// thread sees the host's record and does not sleep, or the host sees the
// thread asleep and, as the sleep asks, the host that clears m_sleeping first
// sets the event: no record is left waiting for the end of a deep sleep. The
// waking host sets m_wakePending, which the thread clears once it runs; a
// host refused while it is set gives way to other threads once, since the
// woken thread may be waiting for that host's processor. After a large
// batch the thread looks at the queue for a short while before it sleeps,
// so a steady stream of records is taken without a sleep and a wake-up
// between every two batches. Stop wakes the thread the same way.
//
// A broken queue: the front end never posts a head announcing more than
// kLogPayloadMax payload bytes, or an unknown command with a payload. Should
// one be read anyway, the place where the next record begins is unknown, so
// after the assertion every byte readable at that moment is discarded;
// records posted afterwards start on a record boundary again. The payload
// buffer is never read past, whatever a head says.
#define QX_SOURCE_FILE "loggerthread"

#include "qxlogger/loggerthread.h"

#include <cstring>
#include <new>

#include "platform/platform.h"
#include "qxassert.h"
#include "qxlogger/basiclogger.h"
#include "qxlogger/logrecords.h"

namespace {

// While the thread carries out a batch it gives the bytes of the records
// done back to the hosts each time this many have gathered.
constexpr std::int32_t kGiveBackBytes = 4096;
// After a batch of at least this many bytes, the thread looks at the queue
// kSpinsBeforeSleep times, with a pause between, before it sleeps.
constexpr std::int32_t kSpinAfterBytes = 4096;
constexpr int kSpinsBeforeSleep = 256;

// Copies `size` bytes found `at` bytes into `view` to `out`.
void CopyOut(const CQxRingBuffer::SView& view, std::int32_t at, void* out, std::int32_t size) {
  unsigned char* to = static_cast<unsigned char*>(out);
  if (at < view.firstLength) {
    const std::int32_t here = view.firstLength - at < size ? view.firstLength - at : size;
    std::memcpy(to, view.first + at, static_cast<std::size_t>(here));
    if (here < size) std::memcpy(to + here, view.second, static_cast<std::size_t>(size - here));
  } else {
    std::memcpy(to, view.second + (at - view.firstLength), static_cast<std::size_t>(size));
  }
}

// `size` bytes found `at` bytes into `view`, in place when the end of the
// storage does not split them, else copied into `Buf` (size <= sizeof Buf).
const unsigned char* BytesAt(const CQxRingBuffer::SView& view, std::int32_t at, std::int32_t size,
                             LogRecordBuffer& Buf) {
  if (at + size <= view.firstLength) return view.first + at;
  if (at >= view.firstLength) return view.second + (at - view.firstLength);
  CopyOut(view, at, Buf, size);
  return Buf;
}

}  // namespace

CLoggerThread::CLoggerThread()
    : m_stop(false),
      m_idleTime(0),
      m_stepMs(kIdleStepMs),
      m_lastLoggerId(0),
      m_lastLogger(nullptr),
      m_sleeping(kAwake),
      m_wakePending(false),
      m_haveWake(false),
      m_hostWakeUps(0),
      m_sleeps(0) {
  // Without storage every Post answers false and the thread finds no record.
  // Every record is at least a head long.
  (void)m_queue.InitShared(kQueueSize, static_cast<std::int32_t>(sizeof(SLogHead)));
  m_haveWake = qxplat::EventInit(&m_wake);
}

CLoggerThread::~CLoggerThread() {
  DestroyAllLoggers();
  if (m_haveWake) qxplat::EventDestroy(&m_wake);
}

bool CLoggerThread::Start() { return ZEMA::CQxThread::Start(false); }

bool CLoggerThread::Post(const void* record, std::int32_t length) {
  const CQxRingBuffer::SPiece piece{record, length};
  return Post(&piece, 1);
}

void CLoggerThread::PostWaiting(const void* record, std::int32_t length) {
  const CQxRingBuffer::SPiece piece{record, length};
  PostWaiting(&piece, 1);
}

void CLoggerThread::PostWaiting(const CQxRingBuffer::SPiece* pieces, int count) {
  // A refused Post wakes a sleeping thread, so this waits only for the
  // thread's work, never for the end of a sleep.
  while (!Post(pieces, count)) qxplat::YieldThread();
}

void CLoggerThread::Stop() {
  OnTerminate();
  // The thread looks at m_stop after it has stored m_sleeping, so either it
  // sees the request or this sees it asleep and wakes it.
  if (m_haveWake && m_sleeping.exchange(kAwake, std::memory_order_seq_cst) != kAwake) {
    qxplat::EventSet(&m_wake);
  }
  Wait();
}

void CLoggerThread::WakeIfDue(int sleeping, bool refused) {
  if (!m_haveWake) return;
  if (sleeping == kStepSleep && !refused && m_queue.Queued() < kWakeThreshold) return;
  if (m_sleeping.exchange(kAwake, std::memory_order_acq_rel) != kAwake) {
    m_wakePending.store(true, std::memory_order_relaxed);
    m_hostWakeUps.fetch_add(1, std::memory_order_relaxed);
    qxplat::EventSet(&m_wake);
  }
}

void CLoggerThread::Pace() {
  // The first look went by the hosts' shared view of the read offset, which
  // may be old; this one brings it up to date for the hosts after it too.
  const std::int32_t queued = m_queue.RefreshQueued();
  if (queued <= kPaceFrom) return;
  const std::int64_t over = static_cast<std::int64_t>(queued) - kPaceFrom;
  const std::int64_t pauses = over * kPaceMaxPauses / (kQueueSize - kPaceFrom) + 1;
  for (std::int64_t i = 0; i < pauses && i < kPaceMaxPauses; ++i) qxplat::SpinPause();
}

void CLoggerThread::OnTerminate() { m_stop.store(true, std::memory_order_seq_cst); }

void CLoggerThread::Run() {
  // A handler the host installs never runs on this thread: it would run in
  // the middle of a write or a time conversion of the library's own.
  qxplat::BlockHostSignals();
  LogRecordBuffer Buf;
  std::int32_t drained = 0;
  for (;;) {
    // Read before the queue is looked at: once the request is seen, every
    // record posted before it is in the queue, so an empty queue then is
    // really drained.
    const bool stopRequested = m_stop.load(std::memory_order_acquire);
    const CQxRingBuffer::SView view = m_queue.Peek();
    if (view.Size() == 0) {
      if (stopRequested) break;
      Idle(drained);
      drained = 0;
      continue;
    }
    drained = Drain(view, Buf);
  }
  DestroyAllLoggers();
}

std::int32_t CLoggerThread::Drain(const CQxRingBuffer::SView& view, LogRecordBuffer& Buf) {
  // One reading of the clock for the entries of the batch, taken at the
  // first of them: they are handled within moments of each other.
  std::int64_t now = 0;
  bool haveNow = false;
  const std::int32_t size = view.Size();
  std::int32_t at = 0;
  std::int32_t givenBack = 0;
  constexpr std::int32_t kHead = static_cast<std::int32_t>(sizeof(SLogHead));
  while (at < size) {
    // The common record, a text that the end of the storage does not split,
    // is carried out here without more ado.
    const bool inFirst = at < view.firstLength;
    const unsigned char* const here =
        inFirst ? view.first + at : view.second + (at - view.firstLength);
    const std::int32_t piece = inFirst ? view.firstLength - at : size - at;
    if (piece >= kHead) {
      SLogHead head;
      std::memcpy(&head, here, sizeof head);
      if (head.wCmd == LOG_CMD_TEXT && head.wLen >= 1 && head.wLen <= kLogPayloadMax &&
          head.wLen <= piece - kHead) {
        if (!haveNow) {
          now = qxplat::TimeNow();
          haveNow = true;
        }
        // As CarryOutText, written out so that it is compiled into the loop.
        if (CBasicLogger* writer = WriterOf(head.dwLoggerID)) {
          writer->AppendText(reinterpret_cast<const char*>(here + kHead), head.wLen - 1u, now);
        }
        at += kHead + head.wLen;
        if (at - givenBack >= kGiveBackBytes) {
          m_queue.Skip(at - givenBack);
          givenBack = at;
        }
        continue;
      }
    }
    SRecord record;
    const RecordTaken taken = TakeRecordAt(view, at, &record, Buf);
    if (taken == RecordTaken::kEmpty) break;
    at += record.size;
    if (taken == RecordTaken::kRecord) {
      if (record.stHead.wCmd == LOG_CMD_OPEN) {
        // Opening a file may take a while: the record is copied out and its
        // bytes, with those before it, are given back first.
        SLogOpen open;
        ReadOpenPayload(record.payload, record.stHead.wLen, &open);
        m_queue.Skip(at - givenBack);
        givenBack = at;
        CarryOutOpen(record.stHead.dwLoggerID, open);
      } else {
        if (!haveNow && record.stHead.wCmd != LOG_CMD_CLOSE) {
          now = qxplat::TimeNow();
          haveNow = true;
        }
        CarryOut(record, now);
      }
    }
    if (at - givenBack >= kGiveBackBytes) {
      m_queue.Skip(at - givenBack);
      givenBack = at;
    }
  }
  if (at == 0) {
    // Only a part of a head is readable, which no whole record leaves: the
    // boundaries are lost.
    QX_ASSERT(false);
    at = size;
  }
  m_queue.Skip(at - givenBack);
  return at;
}

CLoggerThread::RecordTaken CLoggerThread::TakeRecordAt(const CQxRingBuffer::SView& view,
                                                       std::int32_t at, SRecord* record,
                                                       LogRecordBuffer& Buf) {
  record->payload = nullptr;
  record->size = 0;
  const std::int32_t available = view.Size() - at;
  constexpr std::int32_t kHead = static_cast<std::int32_t>(sizeof(SLogHead));
  if (available < kHead) return RecordTaken::kEmpty;
  SLogHead& stHead = record->stHead;
  CopyOut(view, at, &stHead, kHead);
  const bool fits = stHead.wLen <= sizeof(Buf) - sizeof(SLogHead);
  QX_ASSERT_TEXT(fits, "stHead.wLen <= sizeof(Buf)-sizeof(SLogHead)");
  if (!fits) {
    record->size = available;
    return RecordTaken::kBroken;
  }
  switch (stHead.wCmd) {
    case LOG_CMD_OPEN:
    case LOG_CMD_TEXT:
    case LOG_CMD_BINARY:
      // A head always has its payload behind it, as each record is appended
      // whole; a missing payload can only come of a broken queue.
      if (available - kHead < stHead.wLen) {
        QX_ASSERT(false);
        record->size = kHead;
        return RecordTaken::kDropped;
      }
      record->payload = BytesAt(view, at + kHead, stHead.wLen, Buf);
      record->size = kHead + stHead.wLen;
      return RecordTaken::kRecord;
    case LOG_CMD_CLOSE:
      // A close record takes no payload, whatever its head says.
      record->size = kHead;
      return RecordTaken::kRecord;
    default:
      QX_ASSERT(false);
      if (stHead.wLen > 0) {
        record->size = available;
        return RecordTaken::kBroken;
      }
      record->size = kHead;
      return RecordTaken::kDropped;
  }
}

void CLoggerThread::ReadOpenPayload(const unsigned char* payload, std::uint16_t length,
                                    SLogOpen* open) {
  // Copy into a zeroed record and end both texts inside their fields, so a
  // short or damaged payload can never be read past.
  std::memset(open, 0, sizeof *open);
  std::memcpy(open, payload, length < sizeof *open ? length : sizeof *open);
  open->szDir[sizeof open->szDir - 1] = '\0';
  open->szName[sizeof open->szName - 1] = '\0';
}

void CLoggerThread::CarryOutOpen(std::uint32_t loggerId, const SLogOpen& open) {
  if (RemoveLogger(loggerId)) {
    // A second open for one identifier: the first file is closed.
    QX_ASSERT(false);
  }
  CBasicLogger* writer = new (std::nothrow) CBasicLogger;
  if (writer == nullptr) return;
  if (!writer->Open(open.nMode, loggerId, open.szDir, open.szName)) {
    delete writer;
    return;
  }
  try {
    m_loggers[loggerId] = writer;
  } catch (...) {
    delete writer;  // no memory for the entry: the open is dropped
  }
}

void CLoggerThread::CarryOut(const SRecord& record, std::int64_t now) {
  const SLogHead& stHead = record.stHead;
  switch (stHead.wCmd) {
    case LOG_CMD_CLOSE:
      if (!RemoveLogger(stHead.dwLoggerID)) QX_ASSERT(false);
      break;
    case LOG_CMD_TEXT:
      CarryOutText(stHead, record.payload, now);
      break;
    case LOG_CMD_BINARY:
      if (CBasicLogger* writer = WriterOf(stHead.dwLoggerID)) {
        writer->AppendBinary(record.payload, stHead.wLen, now);
      }
      break;
    default:
      break;
  }
}

void CLoggerThread::CarryOutText(const SLogHead& stHead, const unsigned char* payload,
                                 std::int64_t now) {
  // The front end builds a text record of n characters, none of them a zero
  // byte, and its terminator: the length is taken from the head, not looked
  // for again.
  if (CBasicLogger* writer = WriterOf(stHead.dwLoggerID)) {
    const std::size_t n = stHead.wLen > 0 ? stHead.wLen - 1u : 0u;
    writer->AppendText(reinterpret_cast<const char*>(payload), n, now);
  }
}

CBasicLogger* CLoggerThread::WriterOf(std::uint32_t loggerId) {
  if (m_lastLogger != nullptr && m_lastLoggerId == loggerId) return m_lastLogger;
  CBasicLogger* writer = FindLogger(loggerId);
  if (writer != nullptr) {
    m_lastLoggerId = loggerId;
    m_lastLogger = writer;
  }
  return writer;
}

CBasicLogger* CLoggerThread::FindLogger(std::uint32_t loggerId) {
  const auto it = m_loggers.find(loggerId);
  return it == m_loggers.end() ? nullptr : it->second;
}

bool CLoggerThread::RemoveLogger(std::uint32_t loggerId) {
  const auto it = m_loggers.find(loggerId);
  if (it == m_loggers.end()) return false;
  if (it->second == m_lastLogger) m_lastLogger = nullptr;
  delete it->second;
  m_loggers.erase(it);
  return true;
}

void CLoggerThread::DestroyAllLoggers() {
  m_lastLogger = nullptr;
  for (auto& entry : m_loggers) delete entry.second;
  m_loggers.clear();
}

void CLoggerThread::FlushAllLoggers() {
  for (auto& entry : m_loggers) entry.second->Flush();
}

void CLoggerThread::Idle(std::int32_t drained) {
  // Running, so not waiting to run.
  if (m_wakePending.load(std::memory_order_relaxed)) {
    m_wakePending.store(false, std::memory_order_relaxed);
  }
  if (drained >= kSpinAfterBytes) {
    for (int i = 0; i < kSpinsBeforeSleep; ++i) {
      if (m_queue.Queued() > 0) return;
      qxplat::SpinPause();
    }
  }

  if (m_idleTime >= kFlushIdleMs) {
    m_idleTime = 0;
    FlushAllLoggers();
  }
  // Flush each writer whose oldest unwritten entry is due, and find when the
  // next one will be.
  constexpr std::uint64_t kAgeUs = static_cast<std::uint64_t>(kFlushAgeMs) * 1000u;
  const std::uint64_t now = qxplat::MonotonicMicroseconds();
  bool unwritten = false;
  std::uint64_t untilDue = kAgeUs;
  for (auto& entry : m_loggers) {
    CBasicLogger* writer = entry.second;
    if (!writer->HasUnwritten()) continue;
    // Entries put in an empty buffer since the last look are dated now: at
    // most a batch later than they came, and without a clock reading per
    // batch.
    if (writer->UnwrittenSince() == 0) writer->NoteUnwrittenSince(now);
    const std::uint64_t waited = now - writer->UnwrittenSince();
    if (waited >= kAgeUs) {
      writer->Flush();
      // What the disk still refuses is tried again an age later.
      if (writer->HasUnwritten()) unwritten = true;
      continue;
    }
    unwritten = true;
    if (kAgeUs - waited < untilDue) untilDue = kAgeUs - waited;
  }

  int mode = kStepSleep;
  std::uint32_t ms = m_stepMs;
  if (m_queue.Queued() > 0) {
    ms = kCommitWaitMs;  // a host is copying a record in
  } else if (unwritten) {
    const std::uint64_t dueMs = (untilDue + 999u) / 1000u;
    if (dueMs < ms) ms = dueMs > 0 ? static_cast<std::uint32_t>(dueMs) : 1u;
  } else if (m_haveWake) {
    mode = kDeepSleep;
    ms = kDeepSleepMs;
  }

  const std::uint64_t start = now;
  if (!m_haveWake) {
    qxplat::SleepMilliseconds(ms);
  } else {
    (void)m_sleeping.exchange(mode, std::memory_order_seq_cst);
    m_sleeps.fetch_add(1, std::memory_order_relaxed);
    const std::int32_t queued = m_queue.Queued();
    if ((mode == kDeepSleep ? queued > 0 : queued >= kWakeThreshold) ||
        m_stop.load(std::memory_order_seq_cst)) {
      m_sleeping.store(kAwake, std::memory_order_relaxed);
      return;
    }
    const std::uint32_t wakeUps = m_hostWakeUps.load(std::memory_order_relaxed);
    (void)qxplat::EventWait(&m_wake, ms);
    // A host that cleared the flag has set the event or is about to; a later
    // sleep then ends at once and finds the queue as it is.
    m_sleeping.store(kAwake, std::memory_order_relaxed);
    if (m_wakePending.load(std::memory_order_relaxed)) {
      m_wakePending.store(false, std::memory_order_relaxed);
    }
    if (mode == kStepSleep && ms == m_stepMs) {
      // A steady stream should not need the hosts to wake the thread, which
      // costs the waking host a system call: when a step let a host wake it,
      // or gathered half as much, the next is half as long; when it gathered
      // little, twice as long, up to kIdleStepMs.
      const std::int32_t gathered = m_queue.Queued();
      const bool woken = m_hostWakeUps.load(std::memory_order_relaxed) != wakeUps;
      if (woken || gathered >= kWakeThreshold / 2) {
        if (m_stepMs > 1) m_stepMs /= 2;
      } else if (gathered < kWakeThreshold / 8 && m_stepMs < kIdleStepMs) {
        m_stepMs = m_stepMs * 2 < kIdleStepMs ? m_stepMs * 2 : kIdleStepMs;
      }
    }
  }
  // Only the whole milliseconds slept count as idle time.
  const std::uint64_t sleptMs = (qxplat::MonotonicMicroseconds() - start) / 1000u;
  const std::uint64_t total = m_idleTime + sleptMs;
  m_idleTime = total < kFlushIdleMs ? static_cast<std::uint32_t>(total) : kFlushIdleMs;
}
