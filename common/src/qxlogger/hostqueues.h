// The process's host queues: every host thread that posts a file logger
// record gets a CHostQueue of its own, made at its first call and given back
// once the thread has ended and its queue is drained.
#ifndef QXCOMMON_QXLOGGER_HOSTQUEUES_H
#define QXCOMMON_QXLOGGER_HOSTQUEUES_H

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "qxlogger/hostqueue.h"

// A table of slots, one per host thread that has a queue, in the library's
// own static storage (so it goes with the library when it is unloaded, and
// never before, not even while the process exits).
//
// Who does what:
// - A host thread takes its ring with RingForCall, in every call: at its
//   first call at depth 0 it claims a free slot (one compare-and-swap) and,
//   unless the slot kept the memory of a thread that ended, maps its queue;
//   it keeps the slot in its thread queue slot (qxplat::ThreadQueueSlot),
//   whose end hook gives the slot up (AtThreadEnd). Nothing here takes a
//   lock or allocates through the C runtime, so a signal handler may call it.
// - The logger thread visits the slots (ForEach), drains their queues and
//   recycles the slot of a thread that has ended once its queue is empty,
//   keeping the memory for the next thread; a claim may take such a slot
//   over before that, with what is still in its queue.
// - The owner of the logger thread retires every slot once no file logger
//   is left (Retire): the memory is given back, and every host thread claims
//   anew at its next call.
//
// A slot's owner word says who has it: kFree, kClaiming (a thread is making
// its queue), kEnded (its thread has ended; the logger thread recycles it),
// or the owning thread's qxplat::ThreadToken. A claim's stores are published
// by the release store of the token, which the logger thread loads with
// acquire order; an ended thread's last records by the release of kEnded;
// the logger's recycling by its release store of kFree, which a claim's
// compare-and-swap loads with acquire order. Only the compare-and-swap that
// leaves kFree or kEnded makes a claimer the slot's one owner, so two
// threads never post to one queue.
class CHostQueues {
 public:
  // Slots in the table: at most this many threads have a queue at once.
  static constexpr std::uint32_t kSlots = 4096;
  // The ring of a thread's calls: the size of the one queue the whole
  // process once shared, now each thread's own.
  static constexpr std::int32_t kQueueBytes = 0x40000;
  // The memory all queues may take together; a thread that claims beyond it
  // gets a ring of kSmallQueueBytes (room for a record of the largest size).
  static constexpr std::size_t kBudgetBytes = std::size_t{32} << 20;
  static constexpr std::int32_t kSmallQueueBytes = 8192;

  // Owner words that are no thread's token (tokens are never below 4).
  static constexpr std::uintptr_t kFree = 0;
  static constexpr std::uintptr_t kClaiming = 1;
  static constexpr std::uintptr_t kEnded = 2;

  constexpr CHostQueues() = default;
  CHostQueues(const CHostQueues&) = delete;
  CHostQueues& operator=(const CHostQueues&) = delete;

  // Host side: the calling thread's ring for a call at `depth` (0: a call
  // that interrupted no other logger call of the thread, 1: a signal
  // handler's call that interrupted one), making the thread's queue at its
  // first call at depth 0. Null, and nothing changed, for a depth of 2 or
  // more, at depth 1 on a thread without a queue, and when no slot is free or
  // the memory cannot be had.
  CHostRing* RingForCall(int depth);

  // Logger thread: calls visit(index, queue, ended) for every slot that has
  // a queue in use, `ended` when its thread has ended (then nothing more is
  // posted to it).
  template <class Visit>
  void ForEach(Visit visit);
  // Logger thread: the slot `index` of a thread that has ended, whose queue
  // it has drained, is free for another thread; its memory stays with it.
  void Recycle(std::uint32_t index);

  // Owner of the logger thread, once it has ended and while no host posts:
  // gives every queue's memory back and frees every slot.
  void Retire();
  // In a copy of the process (fork), on its one thread: forgets every slot
  // (the memory is left as it is: the copy never drains it) and the calling
  // thread's own.
  void ForgetAfterCopy();

  // Bytes mapped for queues now, slots claimed at least once since the last
  // Retire, and slots held now by a thread or by a queue not yet recycled
  // (for tests and diagnostics; any thread may ask).
  std::size_t MappedBytes() const { return m_mapped.load(std::memory_order_relaxed); }
  std::uint32_t SlotsInUse() const { return m_used.load(std::memory_order_relaxed); }
  std::uint32_t SlotsHeld() const;

  // The end hook of a thread's queue slot, on the ending thread.
  static void AtThreadEnd(void* slot);

 private:
  struct alignas(64) SSlot {
    std::atomic<std::uintptr_t> owner{kFree};
    // The queue and its mapping's size: stored by the claiming thread while
    // the owner word is kClaiming (and by Retire), read by the owner and,
    // after its acquire load of a token or kEnded, by the logger thread.
    // The queue is atomic only because claims look at it, as a hint, in
    // slots they do not own yet.
    std::atomic<CHostQueue*> queue{nullptr};
    std::size_t bytes = 0;
  };

  // A free slot, now kClaiming, for the caller; null when none is free.
  SSlot* Claim();
  // Maps a queue into the claimed `slot`; false when the memory cannot be
  // had.
  bool MapQueue(SSlot& slot);

  SSlot m_slots[kSlots];
  // Slots [0, m_used) have been claimed since the last Retire.
  std::atomic<std::uint32_t> m_used{0};
  std::atomic<std::size_t> m_mapped{0};
};

// The process's table.
CHostQueues& HostQueues();

template <class Visit>
void CHostQueues::ForEach(Visit visit) {
  const std::uint32_t used = m_used.load(std::memory_order_acquire);
  for (std::uint32_t i = 0; i < used; ++i) {
    const std::uintptr_t owner = m_slots[i].owner.load(std::memory_order_acquire);
    if (owner == kFree || owner == kClaiming) continue;
    visit(i, *m_slots[i].queue.load(std::memory_order_relaxed), owner == kEnded);
  }
}

#endif  // QXCOMMON_QXLOGGER_HOSTQUEUES_H
