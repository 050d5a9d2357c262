// The logger thread: the one background thread of file logging, which owns
// the command queue, the registry of log file writers and all file output.
#ifndef QXCOMMON_QXLOGGER_LOGGERTHREAD_H
#define QXCOMMON_QXLOGGER_LOGGERTHREAD_H

#include <atomic>
#include <cstdint>
#include <unordered_map>

#include "platform/platform.h"
#include "qxlogger/basiclogger.h"
#include "qxlogger/logrecords.h"
#include "qxthread.h"
#include "ringbuffer.h"

// Host threads Post whole command records; the thread carries them out in
// queue order against one CBasicLogger per logger identifier, in batches of
// whatever the queue holds, and sleeps while it is empty (see
// loggerthread.cpp for when it wakes). A writer whose oldest unwritten entry
// is kFlushAgeMs old is flushed once the queue has run empty, and every
// writer after kFlushIdleMs of idle sleeping; on Stop the thread finishes the
// queue, destroys every writer and ends. Post may be called from any thread,
// also before Start and from a signal handler; Start, Stop and destruction by
// the owner only, one at a time, never from the logger thread.
class CLoggerThread : public ZEMA::CQxThread {
 public:
  // Bytes of queue storage; at most one byte less is ever stored.
  static constexpr std::int32_t kQueueSize = 0x40000;
  // The longest sleep while the queue is empty and writers hold unwritten
  // entries; what arrives meanwhile below kWakeThreshold waits for its end,
  // so a trickle of entries is carried out in batches.
  static constexpr std::uint32_t kIdleStepMs = 10;
  // Idle sleeping after which every writer is flushed.
  static constexpr std::uint32_t kFlushIdleMs = 3000;
  // A writer is flushed once the queue has run empty and its oldest
  // unwritten entry has waited this long.
  static constexpr std::uint32_t kFlushAgeMs = 250;
  // The longest sleep while nothing is queued and nothing is unwritten; the
  // first record posted meanwhile ends it.
  static constexpr std::uint32_t kDeepSleepMs = 1000;
  // The sleep while a host is still copying a record in.
  static constexpr std::uint32_t kCommitWaitMs = 1;
  // A host whose record leaves at least this many bytes queued while the
  // thread sleeps out a step wakes the thread.
  static constexpr std::int32_t kWakeThreshold = kQueueSize / 8;
  // A host whose record leaves more than kPaceFrom bytes queued pauses for
  // a moment that grows with the fill, up to kPaceMaxPauses processor pauses
  // (about a microsecond) for a full queue: hosts that outrun the thread are
  // slowed to its pace before the queue overflows, so a burst loses no
  // entries the thread could have taken. A pause waits for nothing.
  static constexpr std::int32_t kPaceFrom = kQueueSize / 2;
  static constexpr int kPaceMaxPauses = 32;

  CLoggerThread();
  // The thread must have ended (Stop) before.
  ~CLoggerThread() override;
  CLoggerThread(const CLoggerThread&) = delete;
  CLoggerThread& operator=(const CLoggerThread&) = delete;

  // Starts the thread; true when it runs, also when it already ran.
  bool Start();
  // Appends one whole record of `length` bytes (or of `count` pieces one
  // after another): true when it fitted, false (nothing appended) when not.
  // Takes no lock and never waits for the thread or another host.
  bool Post(const void* record, std::int32_t length);
  inline bool Post(const CQxRingBuffer::SPiece* pieces, int count);
  // Appends one whole record like Post, trying again until it fits. Waits
  // for the thread to make room, so the thread must be running (or be
  // started by another thread) when the queue is full.
  void PostWaiting(const void* record, std::int32_t length);
  void PostWaiting(const CQxRingBuffer::SPiece* pieces, int count);
  // Asks the thread to stop and waits until it has carried out every record
  // posted before the call, destroyed every writer and ended.
  void Stop();

  // Bytes queued at this moment, records still being copied in included;
  // any thread may ask (for tests and diagnostics).
  std::int32_t QueuedBytes() const { return m_queue.Queued(); }
  // How many times a host has woken the sleeping thread, and how many
  // times the thread has lain down to sleep (for tests and diagnostics).
  std::uint32_t HostWakeUps() const { return m_hostWakeUps.load(std::memory_order_relaxed); }
  std::uint32_t Sleeps() const { return m_sleeps.load(std::memory_order_relaxed); }

  // What TakeRecordAt found in the queue.
  enum class RecordTaken {
    kEmpty,    // fewer than a head's bytes are there; nothing was taken
    kRecord,   // a head and its payload (if its command has one)
    kDropped,  // a head that is not carried out, with what had to go with it
    kBroken,   // the queue's record boundaries are lost: every byte goes
  };
  // One record as TakeRecordAt finds it.
  struct SRecord {
    SLogHead stHead;
    const unsigned char* payload;  // stHead.wLen bytes, in the queue or in the caller's Buf
    std::int32_t size;             // bytes the record takes in the queue
  };
  // The reader of the queue: looks at the record `at` bytes into `view` and
  // leaves it in place. The head is copied out; a payload that the end of
  // the storage splits in two is copied into `Buf`, never more than the
  // buffer holds, whatever a head says. A head announcing more than
  // kLogPayloadMax bytes, or an unknown command with a payload, is reported
  // and answered kBroken (record boundaries are lost, so `size` covers every
  // byte behind `at`); an unknown command without a payload, or a payload
  // missing behind its head, is reported and answered kDropped (`size`
  // covers the head). Used by Run; also driven by the reader's fuzz target.
  static RecordTaken TakeRecordAt(const CQxRingBuffer::SView& view, std::int32_t at,
                                  SRecord* record, LogRecordBuffer& Buf);
  // The payload of an open record (`length` bytes), as a zeroed SLogOpen
  // with both texts ended inside their fields.
  static void ReadOpenPayload(const unsigned char* payload, std::uint16_t length, SLogOpen* open);

 protected:
  // Sets the stop request.
  void OnTerminate() override;
  // The thread's body: drain, carry out, idle, flush; see loggerthread.cpp.
  void Run() override;

 private:
  // How the thread sleeps, in m_sleeping.
  enum : int {
    kAwake = 0,
    kStepSleep = 1,  // a host wakes it once kWakeThreshold bytes are queued
    kDeepSleep = 2,  // any host that posts wakes it
  };

  CBasicLogger* FindLogger(std::uint32_t loggerId);
  // Destroys and unregisters the writer of `loggerId`; false when none.
  bool RemoveLogger(std::uint32_t loggerId);
  void DestroyAllLoggers();
  void FlushAllLoggers();
  // Carries out every whole record of `view` and gives their bytes back to
  // the queue; answers the bytes taken out. `Buf` takes split payloads.
  std::int32_t Drain(const CQxRingBuffer::SView& view, LogRecordBuffer& Buf);
  // Carries out a close, text or binary record TakeRecordAt answered kRecord
  // for, as at clock second `now`; and an open record's payload.
  void CarryOut(const SRecord& record, std::int64_t now);
  void CarryOutOpen(std::uint32_t loggerId, const SLogOpen& open);
  inline void CarryOutText(const SLogHead& stHead, const unsigned char* payload, std::int64_t now);
  // The writer of `loggerId`, remembered for the next record.
  inline CBasicLogger* WriterOf(std::uint32_t loggerId);
  // The queue is empty: flushes what is due and sleeps until a host wakes
  // the thread or the sleep it chose ends. `drained` is what the batch
  // before took out of the queue.
  void Idle(std::int32_t drained);
  // Host side, after a Post that found the thread asleep as `sleeping`:
  // wakes it as that sleep asks, or when the record was refused.
  void WakeIfDue(int sleeping, bool refused);
  // Host side, after a Post whose record seemed to leave more than
  // kPaceFrom bytes queued: looks again and pauses as much as the fill asks.
  void Pace();

  std::atomic<bool> m_stop;
  CQxRingBuffer m_queue;
  std::unordered_map<std::uint32_t, CBasicLogger*> m_loggers;
  // Milliseconds of idle sleeping since the last flush of every writer.
  std::uint32_t m_idleTime;
  // The length of the next step sleep, kIdleStepMs or shorter under a
  // steady stream of entries (see Idle). Logger thread only.
  std::uint32_t m_stepMs;
  // The writer of the last record carried out and its identifier: a run of
  // records of one logger finds it without a look-up. Logger thread only.
  std::uint32_t m_lastLoggerId;
  CBasicLogger* m_lastLogger;
  // Whether and how the thread sleeps (kAwake, kStepSleep, kDeepSleep): set
  // by the thread before it sleeps, cleared by the thread when it wakes or by
  // the one host that wakes it. It shares its cache line only with the fields
  // below, which change only around a sleep, so hosts read it without pulling
  // a line that every post writes.
  alignas(64) std::atomic<int> m_sleeping;
  // Set by the host that wakes the thread, cleared by the thread once it
  // runs again: a woken thread that has not run yet.
  std::atomic<bool> m_wakePending;
  // Whether m_wake could be made; without it the thread sleeps whole steps.
  bool m_haveWake;
  qxplat::Event m_wake;
  std::atomic<std::uint32_t> m_hostWakeUps;
  std::atomic<std::uint32_t> m_sleeps;
};

// Inline: a host's whole post is one reservation, its copies and one load.
bool CLoggerThread::Post(const CQxRingBuffer::SPiece* pieces, int count) {
  std::int32_t queued = 0;
  const bool stored = m_queue.WriteShared(pieces, count, &queued);
  if (stored && queued > kPaceFrom) Pace();
  const int sleeping = m_sleeping.load(std::memory_order_seq_cst);
  if (sleeping != kAwake) {
    WakeIfDue(sleeping, !stored);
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

#endif  // QXCOMMON_QXLOGGER_LOGGERTHREAD_H
