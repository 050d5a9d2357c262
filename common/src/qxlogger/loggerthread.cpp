// The logger thread and the order in which it carries out the host threads'
// records.
//
// Terms:
// - host queue: a host thread's own CHostQueue (qxlogger/hostqueues.h): the
//   ring of its calls and the small ring of its signal handler's calls.
// - order mark: an order clock reading (qxplat::OrderClockNow) a call takes
//   after it has found its ring and before it publishes its record; it lies
//   beside the record, not in it.
// - published: a record is published by its ring's release store of its end.
// - round: one pass of the logger thread over every ring.
// - cut: the order clock reading a round begins with.
//
//   host A ── Post ──▶ A.main   [ r r r r . . . . ] ─┐
//   A's handler ─────▶ A.nested [ r . . ]           ─┤  round: cut = clock; fence;
//   host B ── Post ──▶ B.main   [ r r . . . . . . ] ─┼▶ load every ring's end;
//   host C ── Post ──▶ C.main   [ . . . . . . . . ] ─┘  carry out the records
//                                                        marked before the cut,
//                      each ring: one producer,          smallest mark first
//                      one consumer, no lock                  │
//                                                             ▼
//                                              m_loggers: one CBasicLogger per
//                                              logger identifier ──▶ files
//
// Producers: any number of host threads, through the file loggers' Post.
// Each appends its whole record, in pieces from its own stack and the host's
// text, to its own ring with one CQxRingBuffer Write: no lock, no
// compare-and-swap, one release store to publish. So no host ever meets
// another: a host that is preempted, stopped or interrupted in the middle of a
// call holds back nobody, and a call left by siglongjmp leaves behind only its
// own unpublished record, which the thread's next call writes over.
//
// Consumer: the logger thread alone. A round (Round):
// 1. reads the cut, then keeps its later loads behind it (OrderClockFence);
// 2. loads every slot's owner and every ring's published end (Peek), keeping
//    the records in place (GatherCursors);
// 3. carries out the records marked before the cut in mark order: the ring
//    whose next record has the smallest mark, as many of its records in a row
//    as are marked before the next ring's next record (Merge);
// 4. gives the bytes back to the hosts, every kGiveBackBytes and at the end,
//    and recycles the slots of threads that have ended once their rings are
//    empty. What is marked at or after the cut waits for the next round.
// It reads the wall clock once per round, at the first entry.
//
// Invariants (checked in debug builds where they are cheap):
// 1. Each ring has one producer, its thread at one depth of its logger calls
//    (CQxCallGuard), and one consumer, this thread.
// 2. In each ring the records lie in call order and their marks never
//    decrease (one thread reads one monotonic clock).
// 3. A round carries out only records marked before its cut, and always the
//    one with the smallest mark among them first (equal marks in either
//    order).
// 4. If a call R1 happens before a call R2 (through a lock, an atomic, a
//    join) and R2's mark is before a round's cut, then R1 was published before
//    that round loaded R1's ring's end. By 3, R1 is then carried out before
//    R2; calls that overlap may go in either order.
// 5. The thread lies down to sleep only after storing m_sleeping, and only
//    when every ring was empty after that; for a deep sleep, after a heavy
//    fence as well.
//
// Why 4 holds (an argument about the hardware, which the C++ memory model
// does not make, since it relates no clock reading to any load or store):
// R1's mark is taken before R1's publishing store. R2's thread observed that
// store (or something after it) before it took R2's mark, and its reading is
// not taken before its earlier loads have completed (the vDSO's
// rdtsc_ordered on Linux, lfence or rdtscp on Windows; isb on Arm), so the
// store was visible to that processor, and so to every processor (x86 and
// Armv8 stores become visible to all others at once), when R2's mark was
// read. The clock is monotonic across processors, so if R2's mark is before
// the cut, the store was visible before the cut was read, and the fence
// after the cut (lfence on x86, isb on Arm) keeps this thread's loads of the
// slots and ring ends from being made before that reading. A plain "load
// every ring, then sort" would not do: rings are loaded one after another,
// and R2's ring may be loaded after R2 was published while R1's ring was
// loaded before R1 was. The order clock and what the library does where the
// OS does not read it in user space are in platform.h (OrderClockNow).
//
// The same rule orders a logger's Open, its entries and its close, also when
// they come from several threads, and Stop: Stop stores m_stop after every
// record posted before it was published, the thread loads m_stop before it
// reads the next round's cut, so that round carries them all out; the thread
// then ends after it (records posted after Stop began are not waited for).
//
// What guards what: the rings' own atomics order each producer against the
// consumer. The registry m_loggers, every writer in it, m_idleTime, the
// remembered writer and the round's vectors belong to the logger thread and
// are touched by nobody else while it runs (the owner touches them only
// before Start or after Stop).
//
// Sleeping and waking: when a round finds every ring empty, Idle first
// flushes what is due (a writer whose oldest unwritten entry has waited
// kFlushAgeMs, every writer after kFlushIdleMs of idle sleeping), then
// sleeps on the event m_wake, in one of two ways:
// - a step (kStepSleep), while writers hold unwritten entries, until the next
//   of them is due but at most kIdleStepMs; a host wakes it only when its
//   record leaves an eighth of its ring queued (or is refused), so a trickle
//   is taken in batches;
// - a deep sleep (kDeepSleep), while nothing is queued and nothing is
//   unwritten, of kDeepSleepMs: the first host that posts wakes it, so an idle
//   logger costs about one wake-up a second.
// Before it sleeps deeply the thread stores m_sleeping, makes a heavy fence
// (qxplat::HeavyFence: every running thread of the process passes a full
// barrier) and looks at every ring; a host publishes its record, makes a light
// fence (a compiler barrier) and loads m_sleeping, one plain load and all it
// pays while the thread is awake. Before a step sleep the thread makes no
// heavy fence, which would interrupt the hosts as often as it steps: a record
// published as it lies down may wait for the step's end.
// So either the thread sees the host's record and does not sleep, or the host
// sees the thread asleep and, as the sleep asks, the host that clears
// m_sleeping first sets the event: no record is left waiting for the end of
// a deep sleep. The waking host sets m_wakePending, which the thread clears
// once it runs; a host refused while it is set gives way to other threads
// once, since the woken thread may be waiting for that host's processor. After
// a large batch the thread looks at the rings for a short while before it
// sleeps, so a steady stream of records is taken without a sleep and a
// wake-up between every two batches. Stop wakes the thread the same way.
//
// A broken ring: the front end never posts a head announcing more than
// kLogPayloadMax payload bytes, or an unknown command with a payload. Should
// one be read anyway, the place where the next record begins is unknown, so
// after the assertion every byte of the ring readable at that moment is
// discarded, as one record; the ring's later marks may then be read one
// record off, which can change only how that ring's records are placed among
// other rings' records. The payload buffer is never read past, whatever a
// head says.
#define QX_SOURCE_FILE "loggerthread"

#include "qxlogger/loggerthread.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "platform/platform.h"
#include "qxassert.h"
#include "qxlogger/basiclogger.h"
#include "qxlogger/logrecords.h"

namespace {

// While the thread carries out a ring's records it gives the bytes of the
// records done back to the host each time this many have gathered.
constexpr std::int32_t kGiveBackBytes = 4096;
// After rounds that took at least kSpinAfterBytes, the thread looks at the
// rings every kSpinStepUs for kSpinUs before it sleeps, so that a steady
// stream is taken without a sleep and a wake-up between every two batches.
// Each look loads every ring's end, which pulls the line a host is writing
// away from it: a look every pause instruction would cost a host a transfer
// of that line on each of its posts.
constexpr std::int32_t kSpinAfterBytes = 4096;
constexpr std::uint64_t kSpinUs = 50;
constexpr std::uint64_t kSpinStepUs = 1;
// After a round that carried out fewer than kGatherBytes, the thread lets the
// hosts post for up to kGatherUs before the next round, looking every
// kSpinStepUs whether that many have come: rounds that each take a record or
// two load the hosts' lines so often that each post pays for a transfer of
// them (between two cores that share no cache, a host then spends most of
// its call on them), where a round a few microseconds later finds a batch.
constexpr std::int32_t kGatherBytes = 8192;
constexpr std::uint64_t kGatherUs = 5;
constexpr std::int32_t kHead = static_cast<std::int32_t>(sizeof(SLogHead));
// The mark of a cursor that has nothing more to carry out.
constexpr std::uint64_t kNoMark = ~std::uint64_t{0};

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
      m_finished(false),
      m_launch(nullptr),
      m_idleTime(0),
      m_stepMs(kIdleStepMs),
      m_lastLoggerId(0),
      m_lastLogger(nullptr),
      m_second(0),
      m_haveSecond(false),
      m_sleeping(kAwake),
      m_wakePending(false),
      m_haveWake(false),
      m_hostWakeUps(0),
      m_sleeps(0) {
  m_haveWake = qxplat::EventInit(&m_wake);
}

CLoggerThread::~CLoggerThread() {
  DestroyAllLoggers();
  if (m_launch != nullptr) DropLaunch(m_launch);
  if (m_haveWake) qxplat::EventDestroy(&m_wake);
  // No file logger is left, so no host posts any more: the queues' memory
  // goes back, and each host thread makes its queue anew at its next call.
  HostQueues().Retire();
}

bool CLoggerThread::Start() {
  if (m_running != 0) return true;
  SLaunch* launch = new (std::nothrow) SLaunch{this, {SLaunch::kPending}, {2}};
  if (launch == nullptr) return false;
  if (!StartWith(&CLoggerThread::Launch, launch, false)) {
    delete launch;
    return false;
  }
  if (m_launch != nullptr) DropLaunch(m_launch);
  m_launch = launch;
  return true;
}

std::uint32_t CLoggerThread::Launch(void* arg) {
  SLaunch* launch = static_cast<SLaunch*>(arg);
  CLoggerThread* self = launch->self;
  int pending = SLaunch::kPending;
  const bool mine = launch->state.compare_exchange_strong(pending, SLaunch::kRunning,
                                                          std::memory_order_acq_rel);
  DropLaunch(launch);
  // Taken over: the object may be gone already.
  if (mine) self->Run();
  return 0;
}

void CLoggerThread::DropLaunch(SLaunch* launch) {
  if (launch->shares.fetch_sub(1, std::memory_order_acq_rel) == 1) delete launch;
}

bool CLoggerThread::Post(const void* record, std::int32_t length) {
  const CQxRingBuffer::SPiece piece{record, length};
  return Post(&piece, 1);
}

bool CLoggerThread::PostWaiting(const void* record, std::int32_t length) {
  const CQxRingBuffer::SPiece piece{record, length};
  // A refused Post wakes a sleeping thread, so this waits only for the
  // thread's work, never for the end of a sleep.
  for (;;) {
    const PostResult result = Offer(&piece, 1, 0);
    if (result != PostResult::kFull) return result == PostResult::kQueued;
    qxplat::YieldThread();
  }
}

void CLoggerThread::Stop() {
  OnTerminate();
  // The thread looks at m_stop after it has stored m_sleeping, so either it
  // sees the request or this sees it asleep and wakes it.
  if (m_haveWake && m_sleeping.exchange(kAwake, std::memory_order_seq_cst) != kAwake) {
    qxplat::EventSet(&m_wake);
  }
  if (qxplat::kThreadEndNeedsLoaderLock && m_running != 0) {
    StopWithoutWaitingForTheEnd();
  } else {
    Wait();
  }
}

void CLoggerThread::StopWithoutWaitingForTheEnd() {
  int pending = SLaunch::kPending;
  if (m_launch->state.compare_exchange_strong(pending, SLaunch::kTakenOver,
                                              std::memory_order_acq_rel)) {
    // The thread has not begun; it may be waiting for the loader lock this
    // caller holds. Its work is done here: every queued record, then every
    // writer. As in Run, the stop request is set before the round's cut, so
    // one round carries out every record posted before it.
    LogRecordBuffer Buf;
    Round(Buf);
    DestroyAllLoggers();
  } else {
    // Its work done, the thread only returns and ends; a wait for that end
    // here could be a wait for this caller's own loader lock. The thread's
    // word is looked for every millisecond, with no event of the seam's,
    // whose waits tests replace.
    while (!m_finished.load(std::memory_order_acquire) &&
           !qxplat::ThreadHasEnded(m_threadHandle)) {
      qxplat::SleepMilliseconds(1);
    }
  }
  // The thread runs on by itself; its handle goes back now.
  qxplat::ThreadRelease(m_threadHandle);
  m_threadHandle = qxplat::kNoThread;
  m_running = 0;
}

std::int32_t CLoggerThread::QueuedBytes() const {
  std::int32_t queued = 0;
  HostQueues().ForEach([&queued](std::uint32_t, CHostQueue& queue, bool) {
    queued += queue.main.Queued() + queue.nested.Queued();
  });
  return queued;
}

bool CLoggerThread::AnyQueued() const {
  bool any = false;
  HostQueues().ForEach([&any](std::uint32_t, CHostQueue& queue, bool) {
    if (queue.main.Queued() > 0 || queue.nested.Queued() > 0) any = true;
  });
  return any;
}

void CLoggerThread::WakeIfDue(int sleeping, bool refused, std::int32_t queued,
                              const CHostRing& ring) {
  if (!m_haveWake) return;
  if (sleeping == kStepSleep && !refused) {
    // The host's estimate goes by the last read offset it loaded, which may
    // be laps old: look at the real fill before making a system call.
    const std::int32_t wakes = ring.Capacity() / kWakeFraction;
    if (queued < wakes || ring.Queued() < wakes) return;
  }
  if (m_sleeping.exchange(kAwake, std::memory_order_acq_rel) != kAwake) {
    m_wakePending.store(true, std::memory_order_relaxed);
    m_hostWakeUps.fetch_add(1, std::memory_order_relaxed);
    qxplat::EventSet(&m_wake);
  }
}

void CLoggerThread::Pace(const CHostRing& ring, std::uint64_t since, std::uint64_t maxNs) {
  // The first look went by the host's last look at the read offset, which
  // may be old.
  const std::int32_t capacity = ring.Capacity();
  const std::int32_t half = capacity / 2;
  const std::int32_t queued = ring.Queued();
  if (queued <= half) return;
  std::uint64_t ns;
  if (maxNs >= kPaceWakingMaxNs) {
    ns = static_cast<std::uint64_t>(queued - half) * maxNs /
         static_cast<std::uint64_t>(capacity - half);
  } else {
    // While the thread runs, the hosts it keeps up with settle below the
    // steep part; a ring pushed into it while the thread falls behind for a
    // moment (a long round, a slow write) makes its host wait longer instead
    // of being refused.
    const std::int32_t steep = capacity - capacity / kPaceSteepFraction;
    if (queued <= steep) {
      ns = static_cast<std::uint64_t>(queued - half) * maxNs /
           static_cast<std::uint64_t>(steep - half);
    } else {
      ns = maxNs + static_cast<std::uint64_t>(queued - steep) * (kPaceWakingMaxNs - maxNs) /
                       static_cast<std::uint64_t>(capacity - steep);
    }
  }
  const std::uint64_t until = since + ns * qxplat::OrderClockTicksPerMicrosecond() / 1000u;
  while (qxplat::OrderClockNow() < until) {
    qxplat::SpinPause();
    if (ring.Queued() <= half) return;
  }
}

void CLoggerThread::OnTerminate() { m_stop.store(true, std::memory_order_seq_cst); }

void CLoggerThread::Run() {
  // A handler the host installs never runs on this thread: it would run in
  // the middle of a write or a time conversion of the library's own.
  qxplat::BlockHostSignals();
  LogRecordBuffer Buf;
  std::int32_t drained = 0;
  for (;;) {
    // Loaded before the round's cut is read: once the request is seen, every
    // record posted before it is marked before the cut, so this round carries
    // out all of them.
    const bool stopRequested = m_stop.load(std::memory_order_acquire);
    const SRound round = Round(Buf);
    drained += round.carriedBytes;
    if (stopRequested) break;
    if (round.carriedBytes == 0 && !round.left) {
      Idle(drained);
      drained = 0;
    } else if (round.carriedBytes < kGatherBytes) {
      Gather();
    }
  }
  DestroyAllLoggers();
  // The last use of this object on this thread: from here on its owner may
  // destroy it (Stop).
  m_finished.store(true, std::memory_order_release);
}

CLoggerThread::SRound CLoggerThread::Round(LogRecordBuffer& Buf) {
  const std::uint64_t cut = qxplat::OrderClockNow();
  qxplat::OrderClockFence();
  GatherCursors();
  m_haveSecond = false;
  Merge(cut, Buf);
  SRound round{0, false};
  for (SCursor& cursor : m_cursors) {
    GiveBack(cursor);
    round.carriedBytes += cursor.at;
    if (cursor.at < cursor.view.Size()) round.left = true;
  }
  RecycleEnded();
  return round;
}

void CLoggerThread::GatherCursors() {
  m_cursors.clear();
  m_ended.clear();
  HostQueues().ForEach([this](std::uint32_t index, CHostQueue& queue, bool ended) {
    for (CHostRing* ring : {&queue.main, &queue.nested}) {
      const CQxRingBuffer::SView view = ring->Peek();
      if (view.Size() == 0) continue;
      m_cursors.push_back(SCursor{ring, view, 0, 0, 0, 0, ring->MarkOf(0), ring->Marks(),
                                  ring->MarkMask(), ring->Taken()});
    }
    if (ended) m_ended.emplace_back(index, &queue);
  });
}

void CLoggerThread::Merge(std::uint64_t cut, LogRecordBuffer& Buf) {
  m_due.clear();
  for (SCursor& cursor : m_cursors) {
    if (cursor.mark < cut) m_due.push_back(&cursor);
  }
  // The ring whose next record has the smallest mark gives its records in a
  // row, up to the next ring's next record: at least one, so that equal
  // marks go on. With few rings due, a look at each finds the two smallest
  // marks faster than a heap keeps them; with many, a heap.
  constexpr std::size_t kFewRings = 8;
  if (m_due.size() <= kFewRings) {
    while (!m_due.empty()) {
      std::size_t first = 0;
      std::uint64_t until = cut;
      for (std::size_t i = 1; i < m_due.size(); ++i) {
        const std::uint64_t mark = m_due[i]->mark;
        if (mark < m_due[first]->mark) {
          until = m_due[first]->mark;
          first = i;
        } else if (mark < until) {
          until = mark;
        }
      }
      SCursor& cursor = *m_due[first];
      do {
        // Invariant 3.
        QX_DEBUG_ASSERT(cursor.mark < cut);
        CarryOutNext(cursor, Buf);
      } while (cursor.mark < until);
      if (cursor.mark >= cut) {
        m_due[first] = m_due.back();
        m_due.pop_back();
      }
    }
    return;
  }
  const auto later = [](const SCursor* a, const SCursor* b) { return a->mark > b->mark; };
  std::make_heap(m_due.begin(), m_due.end(), later);
  while (!m_due.empty()) {
    std::pop_heap(m_due.begin(), m_due.end(), later);
    SCursor& cursor = *m_due.back();
    m_due.pop_back();
    const std::uint64_t until = m_due.empty() ? cut : m_due.front()->mark;
    do {
      QX_DEBUG_ASSERT(cursor.mark < cut);
      CarryOutNext(cursor, Buf);
    } while (cursor.mark < until);
    if (cursor.mark < cut) {
      m_due.push_back(&cursor);
      std::push_heap(m_due.begin(), m_due.end(), later);
    }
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

std::int64_t CLoggerThread::RoundSecond() {
  if (!m_haveSecond) {
    m_second = qxplat::TimeNow();
    m_haveSecond = true;
  }
  return m_second;
}

void CLoggerThread::CarryOutText(std::uint32_t loggerId, const char* text, std::size_t n) {
  if (CBasicLogger* writer = WriterOf(loggerId)) writer->AppendText(text, n, RoundSecond());
}

void CLoggerThread::Advance(SCursor& cursor, std::int32_t taken) {
  cursor.at += taken;
  ++cursor.records;
  if (cursor.at - cursor.givenBackAt >= kGiveBackBytes) GiveBack(cursor);
  if (cursor.at < cursor.view.Size()) {
    const std::uint64_t previous = cursor.mark;
    cursor.mark = cursor.marks[(cursor.firstRecord + cursor.records) & cursor.markMask];
    // Invariant 2.
    QX_DEBUG_ASSERT(cursor.mark >= previous || cursor.ring->MarksOff());
    static_cast<void>(previous);
  } else {
    cursor.mark = kNoMark;
  }
}

void CLoggerThread::CarryOutNext(SCursor& cursor, LogRecordBuffer& Buf) {
  // The common record, a text that the end of the storage does not split,
  // is carried out here without more ado.
  const CQxRingBuffer::SView& view = cursor.view;
  const std::int32_t at = cursor.at;
  const bool inFirst = at < view.firstLength;
  const unsigned char* const here =
      inFirst ? view.first + at : view.second + (at - view.firstLength);
  const std::int32_t piece = inFirst ? view.firstLength - at : view.Size() - at;
  if (piece >= kHead) {
    SLogHead head;
    std::memcpy(&head, here, sizeof head);
    if (head.wCmd == LOG_CMD_TEXT && head.wLen >= 1 && head.wLen <= kLogPayloadMax &&
        head.wLen <= piece - kHead) {
      CarryOutText(head.dwLoggerID, reinterpret_cast<const char*>(here + kHead), head.wLen - 1u);
      Advance(cursor, kHead + head.wLen);
      return;
    }
  }
  CarryOutOther(cursor, Buf);
}

void CLoggerThread::CarryOutOther(SCursor& cursor, LogRecordBuffer& Buf) {
  const CQxRingBuffer::SView& view = cursor.view;
  const std::int32_t at = cursor.at;
  SRecord record;
  const RecordTaken found = TakeRecordAt(view, at, &record, Buf);
  if (found == RecordTaken::kEmpty) {
    // Only a part of a head is published, which no whole record leaves: the
    // boundaries are lost.
    QX_ASSERT(false);
    cursor.ring->NoteMarksOff();
    Advance(cursor, view.Size() - at);
    return;
  }
  if (found == RecordTaken::kBroken) cursor.ring->NoteMarksOff();
  if (found == RecordTaken::kRecord && record.stHead.wCmd == LOG_CMD_OPEN) {
    // Opening a file may take a while: the record is copied out and its
    // bytes, with those before it, are given back first.
    SLogOpen open;
    ReadOpenPayload(record.payload, record.stHead.wLen, &open);
    Advance(cursor, record.size);
    GiveBack(cursor);
    CarryOutOpen(record.stHead.dwLoggerID, open);
    return;
  }
  if (found == RecordTaken::kRecord) CarryOut(record, RoundSecond());
  Advance(cursor, record.size);
}

void CLoggerThread::GiveBack(SCursor& cursor) {
  if (cursor.at == cursor.givenBackAt) return;
  cursor.ring->GiveBack(cursor.records - cursor.givenBackRecords, cursor.at - cursor.givenBackAt);
  cursor.givenBackAt = cursor.at;
  cursor.givenBackRecords = cursor.records;
}

void CLoggerThread::RecycleEnded() {
  // Nothing more comes to an ended thread's rings, and every record it
  // published was seen this round: once they are empty, the slot is free.
  for (const auto& ended : m_ended) {
    const CHostQueue& queue = *ended.second;
    if (queue.main.Queued() == 0 && queue.nested.Queued() == 0) HostQueues().Recycle(ended.first);
  }
}

CLoggerThread::RecordTaken CLoggerThread::TakeRecordAt(const CQxRingBuffer::SView& view,
                                                       std::int32_t at, SRecord* record,
                                                       LogRecordBuffer& Buf) {
  record->payload = nullptr;
  record->size = 0;
  const std::int32_t available = view.Size() - at;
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
      // whole; a missing payload can only come of a broken ring.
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
      // The front end builds a text record of n characters, none of them a
      // zero byte, and its terminator: the length is taken from the head,
      // not looked for again.
      CarryOutText(stHead.dwLoggerID, reinterpret_cast<const char*>(record.payload),
                   stHead.wLen > 0 ? stHead.wLen - 1u : 0u);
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

void CLoggerThread::FlushDue(bool* unwritten, std::uint64_t* untilDueUs) {
  // Flush each writer whose oldest unwritten entry is due, and find when the
  // next one will be.
  constexpr std::uint64_t kAgeUs = static_cast<std::uint64_t>(kFlushAgeMs) * 1000u;
  const std::uint64_t now = qxplat::MonotonicMicroseconds();
  *unwritten = false;
  *untilDueUs = kAgeUs;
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
      if (writer->HasUnwritten()) *unwritten = true;
      continue;
    }
    *unwritten = true;
    if (kAgeUs - waited < *untilDueUs) *untilDueUs = kAgeUs - waited;
  }
}

void CLoggerThread::Gather() {
  const std::uint64_t perUs = qxplat::OrderClockTicksPerMicrosecond();
  const std::uint64_t started = qxplat::OrderClockNow();
  for (std::uint64_t look = started; look - started < kGatherUs * perUs;) {
    const std::uint64_t next = look + kSpinStepUs * perUs;
    while ((look = qxplat::OrderClockNow()) < next) qxplat::SpinPause();
    if (QueuedBytes() >= kGatherBytes) return;
  }
}

void CLoggerThread::Idle(std::int32_t drained) {
  // Running, so not waiting to run.
  if (m_wakePending.load(std::memory_order_relaxed)) {
    m_wakePending.store(false, std::memory_order_relaxed);
  }
  if (drained >= kSpinAfterBytes) {
    const std::uint64_t perUs = qxplat::OrderClockTicksPerMicrosecond();
    const std::uint64_t started = qxplat::OrderClockNow();
    for (std::uint64_t look = started; look - started < kSpinUs * perUs;) {
      if (AnyQueued()) return;
      const std::uint64_t next = look + kSpinStepUs * perUs;
      while ((look = qxplat::OrderClockNow()) < next) qxplat::SpinPause();
    }
  }

  if (m_idleTime >= kFlushIdleMs) {
    m_idleTime = 0;
    FlushAllLoggers();
  }
  bool unwritten = false;
  std::uint64_t untilDueUs = 0;
  FlushDue(&unwritten, &untilDueUs);

  int mode = kStepSleep;
  std::uint32_t ms = m_stepMs;
  if (unwritten) {
    const std::uint64_t dueMs = (untilDueUs + 999u) / 1000u;
    if (dueMs < ms) ms = dueMs > 0 ? static_cast<std::uint32_t>(dueMs) : 1u;
  } else if (m_haveWake) {
    mode = kDeepSleep;
    ms = kDeepSleepMs;
  }

  const std::uint64_t start = qxplat::MonotonicMicroseconds();
  if (!m_haveWake) {
    qxplat::SleepMilliseconds(ms);
  } else {
    (void)m_sleeping.exchange(mode, std::memory_order_seq_cst);
    // A deep sleep must not miss a record that a host publishes as the thread
    // lies down: the heavy fence pairs with the hosts' light ones (where it
    // failed, this sleep is short). A step sleep does without it, as it
    // interrupts the hosts' processors: such a record waits for the step's
    // end, as any small record does, and a host that posts on sees the
    // thread asleep and wakes it as the step asks.
    if (mode == kDeepSleep && !qxplat::HeavyFence() && ms > 1) ms = 1;
    m_sleeps.fetch_add(1, std::memory_order_relaxed);
    // Invariant 5: no ring holds a record as the thread lies down (a record
    // published meanwhile wakes it, or waits for a step's end).
    if (AnyQueued() || m_stop.load(std::memory_order_seq_cst)) {
      m_sleeping.store(kAwake, std::memory_order_relaxed);
      return;
    }
    const std::uint32_t wakeUps = m_hostWakeUps.load(std::memory_order_relaxed);
    (void)qxplat::EventWait(&m_wake, ms);
    // A host that cleared the flag has set the event or is about to; a later
    // sleep then ends at once and finds the rings as they are.
    m_sleeping.store(kAwake, std::memory_order_relaxed);
    if (m_wakePending.load(std::memory_order_relaxed)) {
      m_wakePending.store(false, std::memory_order_relaxed);
    }
    if (mode == kStepSleep && ms == m_stepMs) {
      // A steady stream should not need the hosts to wake the thread, which
      // costs the waking host a system call: when a step let a host wake it,
      // or gathered half as much as wakes it, the next is half as long; when
      // it gathered little, twice as long, up to kIdleStepMs.
      const std::int32_t gathered = QueuedBytes();
      const std::int32_t wakes = kQueueSize / kWakeFraction;
      const bool woken = m_hostWakeUps.load(std::memory_order_relaxed) != wakeUps;
      if (woken || gathered >= wakes / 2) {
        if (m_stepMs > 1) m_stepMs /= 2;
      } else if (gathered < wakes / 8 && m_stepMs < kIdleStepMs) {
        m_stepMs = m_stepMs * 2 < kIdleStepMs ? m_stepMs * 2 : kIdleStepMs;
      }
    }
  }
  // Only the whole milliseconds slept count as idle time.
  const std::uint64_t sleptMs = (qxplat::MonotonicMicroseconds() - start) / 1000u;
  const std::uint64_t total = m_idleTime + sleptMs;
  m_idleTime = total < kFlushIdleMs ? static_cast<std::uint32_t>(total) : kFlushIdleMs;
}
