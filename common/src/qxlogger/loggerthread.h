// The logger thread: the one background thread of file logging, which owns
// the command queue, the registry of log file writers and all file output.
#ifndef QXCOMMON_QXLOGGER_LOGGERTHREAD_H
#define QXCOMMON_QXLOGGER_LOGGERTHREAD_H

#include <atomic>
#include <cstdint>
#include <unordered_map>

#include "platform/platform.h"
#include "qxlogger/logrecords.h"
#include "qxthread.h"
#include "ringbuffer.h"

class CBasicLogger;

// Host threads Post whole command records; the thread carries them out in
// queue order against one CBasicLogger per logger identifier, sleeps in steps
// of at most 10 ms while the queue is empty (a host that fills the queue past
// kWakeThreshold wakes it), flushes every writer after 3,000 ms of such idle
// sleeping, and on Stop finishes the queue, destroys every writer and ends.
// Post may be called from any thread, also before Start; Start, Stop and
// destruction by the owner only, one at a time, never from the logger thread.
class CLoggerThread : public ZEMA::CQxThread {
 public:
  // Bytes of queue storage; at most one byte less is ever stored.
  static constexpr std::int32_t kQueueSize = 0x40000;
  // Sleep of one empty poll, and the idle sleeping after which all writers
  // are flushed.
  static constexpr std::uint32_t kIdleStepMs = 10;
  static constexpr std::uint32_t kFlushIdleMs = 3000;
  // A host whose record leaves at least this many bytes stored while the
  // thread sleeps wakes the thread; fewer wait for the end of its idle step,
  // so a trickle of entries is carried out in batches.
  static constexpr std::int32_t kWakeThreshold = kQueueSize / 8;

  CLoggerThread();
  // The thread must have ended (Stop) before.
  ~CLoggerThread() override;
  CLoggerThread(const CLoggerThread&) = delete;
  CLoggerThread& operator=(const CLoggerThread&) = delete;

  // Starts the thread; true when it runs, also when it already ran.
  bool Start();
  // Appends one whole record of `length` bytes: true when it fitted, false
  // (nothing appended) when not. Takes no lock and never waits for the
  // thread; it may wait a moment for hosts that reserved room just before it
  // to finish their copies.
  bool Post(const void* record, std::int32_t length);
  // Appends one whole record like Post, trying again until it fits. Waits
  // only for the thread to make room, so the thread must be running (or be
  // started by another thread) when the queue is full.
  void PostWaiting(const void* record, std::int32_t length);
  // Asks the thread to stop and waits until it has carried out every record
  // posted before the call, destroyed every writer and ended.
  void Stop();

  // Bytes stored in the queue at this moment; any thread may ask (for tests
  // and diagnostics).
  std::int32_t QueuedBytes() const;
  // How many times a host has cut the thread's idle sleep short (for tests
  // and diagnostics).
  std::uint32_t HostWakeUps() const { return m_hostWakeUps.load(std::memory_order_relaxed); }

  // What TakeRecord found at the front of the queue.
  enum class RecordTaken {
    kEmpty,    // fewer than a head's bytes are stored; nothing was taken
    kRecord,   // a head and its payload (if its command has one) were taken
    kDropped,  // a head that is not carried out, with what had to go with it
  };
  // The reader of the queue, on its consumer side: takes the next record's
  // head into `head` and, for an open, text or binary record, its wLen
  // payload bytes into `Buf`; never more than the buffer holds, whatever a
  // head says. A head announcing more than kLogPayloadMax bytes, or an
  // unknown command with a payload, is reported and every byte stored at
  // that moment is discarded (record boundaries are lost); an unknown
  // command without a payload, or a payload missing behind its head, is
  // reported and skipped. Used by Run; also driven by the reader's fuzz
  // target.
  static RecordTaken TakeRecord(CQxRingBuffer& queue, SLogHead* head, LogRecordBuffer& Buf);
  // The payload of an open record taken into `Buf` (`length` bytes), as a
  // zeroed SLogOpen with both texts ended inside their fields.
  static void ReadOpenPayload(const LogRecordBuffer& Buf, std::uint16_t length, SLogOpen* open);

 protected:
  // Sets the stop request.
  void OnTerminate() override;
  // The thread's body: drain, carry out, idle, flush; see loggerthread.cpp.
  void Run() override;

 private:
  CBasicLogger* FindLogger(std::uint32_t loggerId);
  // Destroys and unregisters the writer of `loggerId`; false when none.
  bool RemoveLogger(std::uint32_t loggerId);
  void DestroyAllLoggers();
  void FlushAllLoggers();
  // One empty poll: counts the idle time, flushes when it is due and sleeps
  // for at most one idle step, unless a host wakes the thread.
  void Idle();
  // Host side, after a Post that found the thread asleep: wakes it when the
  // queue holds kWakeThreshold bytes or more, or refused the record.
  void WakeIfFilled(bool refused);
  // Carries out a record TakeRecord answered kRecord for.
  void CarryOut(const SLogHead& stHead, LogRecordBuffer& Buf);
  // Discards every byte stored in `queue` now: record boundaries are lost.
  static void DiscardQueue(CQxRingBuffer& queue);

  std::atomic<bool> m_stop;
  CQxRingBuffer m_queue;
  std::unordered_map<std::uint32_t, CBasicLogger*> m_loggers;
  std::uint32_t m_idleTime;
  // Whether the thread sleeps and may be woken: set by the thread before it
  // sleeps, cleared by the thread when it wakes or by the one host that wakes
  // it. It shares its cache line only with the fields below, which change
  // only around a sleep, so hosts read it without pulling a line that every
  // post writes.
  alignas(64) std::atomic<bool> m_sleeping;
  // Set by the host that wakes the thread, cleared by the thread once it
  // runs again: a woken thread that has not run yet.
  std::atomic<bool> m_wakePending;
  // Whether m_wake could be made; without it the thread sleeps whole steps.
  bool m_haveWake;
  qxplat::Event m_wake;
  std::atomic<std::uint32_t> m_hostWakeUps;
};

#endif  // QXCOMMON_QXLOGGER_LOGGERTHREAD_H
