// The logger thread: the one background thread of file logging, which drains
// every host thread's queue, owns the registry of log file writers and does
// all file output.
#ifndef QXCOMMON_QXLOGGER_LOGGERTHREAD_H
#define QXCOMMON_QXLOGGER_LOGGERTHREAD_H

#include <atomic>
#include <cstdint>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/platform.h"
#include "qxlogger/hostqueues.h"
#include "qxlogger/logrecords.h"
#include "qxthread.h"
#include "ringbuffer.h"

class CBasicLogger;

// Host threads Post whole command records, each into a queue of its own
// (CHostQueues); the thread carries them out in the order of their order
// marks against one CBasicLogger per logger identifier, in rounds, and sleeps
// while every queue is empty (see loggerthread.cpp for the order and for when
// it wakes). A writer whose oldest unwritten entry is kFlushAgeMs old is
// flushed once the queues have run empty, and every writer after
// kFlushIdleMs of idle sleeping; on Stop the thread carries out every record
// posted before, destroys every writer and ends. Post may be called from any
// thread, also before Start and from a signal handler; Start, Stop and
// destruction by the owner only, one at a time, never from the logger thread.
// At most one CLoggerThread exists at a time: it drains the process's host
// queues, and its destruction gives their memory back.
class CLoggerThread : public ZEMA::CQxThread {
 public:
  // Bytes of each host thread's queue; at most one byte less is ever stored.
  static constexpr std::int32_t kQueueSize = CHostQueues::kQueueBytes;
  // The longest sleep while the queues are empty and writers hold unwritten
  // entries; small records posted meanwhile wait for its end, so a trickle of
  // entries is carried out in batches.
  static constexpr std::uint32_t kIdleStepMs = 10;
  // Idle sleeping after which every writer is flushed.
  static constexpr std::uint32_t kFlushIdleMs = 3000;
  // A writer is flushed once the queues have run empty and its oldest
  // unwritten entry has waited this long.
  static constexpr std::uint32_t kFlushAgeMs = 250;
  // The longest sleep while nothing is queued and nothing is unwritten; the
  // first record posted meanwhile ends it.
  static constexpr std::uint32_t kDeepSleepMs = 1000;
  // A host whose record leaves at least an eighth of its ring's capacity
  // queued while the thread sleeps out a step wakes the thread.
  static constexpr std::int32_t kWakeFraction = 8;
  // A host whose record leaves more than half its ring queued waits for a
  // moment that grows with the fill, unless the thread brings the fill below
  // half before: while the thread runs, up to kPaceMaxNs at seven eighths
  // full and on to kPaceWakingMaxNs at full; while it sleeps or has been
  // woken but not run yet, up to kPaceWakingMaxNs at full. Hosts that outrun
  // the thread are slowed to its pace before their rings overflow, so a
  // burst loses no entries the thread could have taken, and a host that
  // floods a running thread waits little.
  static constexpr std::uint64_t kPaceMaxNs = 200;
  static constexpr std::uint64_t kPaceWakingMaxNs = 2000;
  static constexpr std::int32_t kPaceSteepFraction = 8;

  // What a Post did with its record.
  enum class PostResult {
    kQueued,  // the record is in the calling thread's ring
    kFull,    // the ring has no room for it now; nothing was appended
    kNoRing,  // the thread has no ring for a call at this depth (see
              // CHostQueues::RingForCall); nothing was appended
  };

  CLoggerThread();
  // The thread must have ended (Stop) before. Gives the host queues' memory
  // back.
  ~CLoggerThread() override;
  CLoggerThread(const CLoggerThread&) = delete;
  CLoggerThread& operator=(const CLoggerThread&) = delete;

  // Starts the thread; true when it runs, also when it already ran.
  bool Start();
  // Appends one whole record of `length` bytes to the calling thread's queue
  // (or of `count` pieces one after another, for a call at `depth` of the
  // thread's logger calls, qxlogger/callguard.h): true when it fitted, false
  // (nothing appended) when not. Takes no lock and never waits for the thread
  // or another host.
  bool Post(const void* record, std::int32_t length);
  bool Post(const CQxRingBuffer::SPiece* pieces, int count, int depth = 0) {
    return Offer(pieces, count, depth) == PostResult::kQueued;
  }
  inline PostResult Offer(const CQxRingBuffer::SPiece* pieces, int count, int depth);
  // Appends one whole record like Post, trying again while the calling
  // thread's ring is full: true once it is queued, false when the thread has
  // no ring. Waits for the thread to make room, so the thread must be running
  // (or be started by another thread) when the ring is full.
  bool PostWaiting(const void* record, std::int32_t length);
  // Asks the thread to stop and waits until every record posted before the
  // call has been carried out and every writer destroyed (so every file is
  // closed), and, where waiting for a thread's end is safe, until the thread
  // has ended. Where it is not (qxplat::kThreadEndNeedsLoaderLock: on
  // Windows a host may call this from DllMain, under the loader lock, which
  // a thread needs to begin and to end), Stop waits for the thread's word
  // that its work is done, or, when the thread has not begun its work yet,
  // does that work itself and leaves the thread nothing to do; either way
  // the thread then ends by itself, touching nothing of this object, which
  // its owner may destroy at once. A process that is exiting has ended the
  // thread already: Stop then returns without it.
  void Stop();

  // Bytes queued at this moment in every host thread's queue; any thread may
  // ask (for tests and diagnostics).
  std::int32_t QueuedBytes() const;
  // How many times a host has woken the sleeping thread, and how many
  // times the thread has lain down to sleep (for tests and diagnostics).
  std::uint32_t HostWakeUps() const { return m_hostWakeUps.load(std::memory_order_relaxed); }
  std::uint32_t Sleeps() const { return m_sleeps.load(std::memory_order_relaxed); }

  // What TakeRecordAt found in a ring.
  enum class RecordTaken {
    kEmpty,    // fewer than a head's bytes are there; nothing was taken
    kRecord,   // a head and its payload (if its command has one)
    kDropped,  // a head that is not carried out, with what had to go with it
    kBroken,   // the ring's record boundaries are lost: every byte goes
  };
  // One record as TakeRecordAt finds it.
  struct SRecord {
    SLogHead stHead;
    const unsigned char* payload;  // stHead.wLen bytes, in the ring or in the caller's Buf
    std::int32_t size;             // bytes the record takes in the ring
  };
  // The reader of a ring: looks at the record `at` bytes into `view` and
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
  // The thread's body: rounds of draining, then idling; see loggerthread.cpp.
  void Run() override;

 private:
  // How the thread sleeps, in m_sleeping.
  enum : int {
    kAwake = 0,
    kStepSleep = 1,  // a host wakes it once its ring is an eighth full
    kDeepSleep = 2,  // any host that posts wakes it
  };
  // One ring's records in a round: what the thread has seen of it, how far it
  // has carried it out and given it back, and the mark of its next record.
  struct SCursor {
    CHostRing* ring;
    CQxRingBuffer::SView view;
    std::int32_t at;             // bytes of `view` carried out
    std::int32_t givenBackAt;    // bytes of `view` given back to the host
    std::uint32_t records;       // records of `view` carried out
    std::uint32_t givenBackRecords;
    std::uint64_t mark;          // the order mark of the record at `at`
    // The ring's marks: the mark of the record at `at` is
    // marks[(firstRecord + records) & markMask].
    const std::uint64_t* marks;
    std::uint32_t markMask;
    std::uint32_t firstRecord;
  };
  // What a round did.
  struct SRound {
    std::int32_t carriedBytes;  // bytes of records carried out
    bool left;                  // records are left that were marked at or after the cut
  };

  // The steps of Run (loggerthread.cpp has the picture).
  SRound Round(LogRecordBuffer& Buf);
  void GatherCursors();
  void Merge(std::uint64_t cut, LogRecordBuffer& Buf);
  inline void CarryOutNext(SCursor& cursor, LogRecordBuffer& Buf);
  // The rest of CarryOutNext: any record but a text that lies in one piece.
  void CarryOutOther(SCursor& cursor, LogRecordBuffer& Buf);
  // Moves the cursor past a record of `taken` bytes it carried out.
  inline void Advance(SCursor& cursor, std::int32_t taken);
  void GiveBack(SCursor& cursor);
  void RecycleEnded();
  // A round took little: lets the hosts post a batch before the next one.
  void Gather();
  // The queues are empty: flushes what is due and sleeps until a host wakes
  // the thread or the sleep it chose ends. `drained` is what the rounds
  // before took out of the queues.
  void Idle(std::int32_t drained);
  void FlushDue(bool* unwritten, std::uint64_t* untilDueUs);
  // Whether any host queue holds a record now.
  bool AnyQueued() const;

  CBasicLogger* FindLogger(std::uint32_t loggerId);
  // Destroys and unregisters the writer of `loggerId`; false when none.
  bool RemoveLogger(std::uint32_t loggerId);
  void DestroyAllLoggers();
  void FlushAllLoggers();
  // Carries out a record TakeRecordAt answered kRecord for, as at clock
  // second `now`, and an open record's payload.
  void CarryOut(const SRecord& record, std::int64_t now);
  void CarryOutOpen(std::uint32_t loggerId, const SLogOpen& open);
  // A text record of `n` characters: the common entry, written once.
  inline void CarryOutText(std::uint32_t loggerId, const char* text, std::size_t n);
  // The writer of `loggerId`, remembered for the next record.
  inline CBasicLogger* WriterOf(std::uint32_t loggerId);
  // The wall clock second of the entries of this round, read at its first.
  inline std::int64_t RoundSecond();

  // Host side, after a Post to `ring` that found the thread asleep as
  // `sleeping`: wakes it as that sleep asks, or when the record was refused.
  // `queued` is the host's own estimate of the ring's fill, never less than
  // it is.
  void WakeIfDue(int sleeping, bool refused, std::int32_t queued, const CHostRing& ring);
  // Host side, after a Post whose record seemed to leave more than half of
  // `ring` queued: looks again and waits as long as the fill asks, up to
  // `maxNs` for a full ring, counted from `since` (an order clock reading).
  static void Pace(const CHostRing& ring, std::uint64_t since, std::uint64_t maxNs);

  // Who does the thread's work, shared by the thread and this object, each
  // of which drops its share when done with it: the thread claims the work
  // as it begins (kPending to kRunning), or Stop takes it over from a thread
  // that has not begun (kPending to kTakenOver), whichever comes first.
  struct SLaunch {
    enum : int { kPending, kRunning, kTakenOver };
    CLoggerThread* self;
    std::atomic<int> state;
    std::atomic<int> shares;
  };
  // The entry function of the thread Start creates: runs Run unless Stop
  // took the work over.
  static std::uint32_t Launch(void* arg);
  static void DropLaunch(SLaunch* launch);
  // Stop where the thread's end must not be waited for (see Stop).
  void StopWithoutWaitingForTheEnd();

  std::atomic<bool> m_stop;
  // Set by the thread as the last thing it does with this object, once every
  // record is carried out and every writer destroyed: Stop waits for it
  // where it does not wait for the thread's end.
  std::atomic<bool> m_finished;
  // The launch of the thread Start created, or null; owner only.
  SLaunch* m_launch;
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
  // The rings of this round, those whose head is due, the slots of threads
  // that have ended, and the round's clock second. Logger thread only.
  std::vector<SCursor> m_cursors;
  std::vector<SCursor*> m_due;
  std::vector<std::pair<std::uint32_t, CHostQueue*>> m_ended;
  std::int64_t m_second;
  bool m_haveSecond;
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

// Inline: a host's whole post is a look at its slot, a clock reading, its
// copies, one store to publish and one load (behind a compiler barrier
// only, where the OS makes the heavy fence).
CLoggerThread::PostResult CLoggerThread::Offer(const CQxRingBuffer::SPiece* pieces, int count,
                                               int depth) {
  CHostRing* ring = HostQueues().RingForCall(depth);
  if (ring == nullptr) return PostResult::kNoRing;
  const std::uint64_t mark = qxplat::OrderClockNow();
  std::int32_t queued = 0;
  const bool stored = ring->Post(pieces, count, mark, &queued);
  // The record is published before the thread's sleep is looked at, and the
  // thread stores its sleep before it looks at the rings (Idle), with a light
  // fence here and a heavy one there: one of the two sees the other. A
  // refused record changed nothing, and a refused host wakes a sleeping
  // thread in any case.
  qxplat::LightFence();
  const int sleeping = m_sleeping.load(std::memory_order_relaxed);
  if (sleeping != kAwake) {
    WakeIfDue(sleeping, !stored, queued, *ring);
  } else if (!stored && m_wakePending.load(std::memory_order_relaxed)) {
    // The thread was woken but has not run since, and the ring is full: the
    // OS may have queued it on this host's own processor, behind this host's
    // time slice. Giving way lets it run; where it is not queued here this
    // returns at once.
    qxplat::YieldThread();
  }
  if (stored && queued > ring->Capacity() / 2) {
    const bool running =
        sleeping == kAwake && !m_wakePending.load(std::memory_order_relaxed);
    Pace(*ring, mark, running ? kPaceMaxNs : kPaceWakingMaxNs);
  }
  return stored ? PostResult::kQueued : PostResult::kFull;
}

#endif  // QXCOMMON_QXLOGGER_LOGGERTHREAD_H
