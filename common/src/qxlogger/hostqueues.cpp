#include "qxlogger/hostqueues.h"

#include "platform/platform.h"

namespace {

// Constant-initialised: the table exists before any code of the library
// runs, and is never destroyed while it is loaded.
CHostQueues g_hostQueues;

void ForgetAfterCopy() { g_hostQueues.ForgetAfterCopy(); }

// Made when the library is loaded, before any host thread can call in.
const bool g_haveThreadSlots = qxplat::StartThreadQueueSlots(&CHostQueues::AtThreadEnd);
const bool g_readyForProcessCopies = qxplat::CallInProcessCopy(&ForgetAfterCopy);

}  // namespace

CHostQueues& HostQueues() { return g_hostQueues; }

CHostRing* CHostQueues::RingForCall(int depth) {
  if (depth < 0 || depth > 1) return nullptr;
  SSlot* slot = static_cast<SSlot*>(qxplat::ThreadQueueSlot());
  const std::uintptr_t me = qxplat::ThreadToken();
  if (slot != nullptr && slot->owner.load(std::memory_order_relaxed) == me) {
    CHostQueue* queue = slot->queue.load(std::memory_order_relaxed);
    return depth == 0 ? &queue->main : &queue->nested;
  }
  // A handler's call never makes the queue: the call it interrupted may be
  // making it.
  if (depth > 0) return nullptr;
  slot = Claim();
  if (slot == nullptr) return nullptr;
  if (slot->queue.load(std::memory_order_relaxed) == nullptr && !MapQueue(*slot)) {
    slot->owner.store(kFree, std::memory_order_release);
    return nullptr;
  }
  slot->owner.store(me, std::memory_order_release);
  qxplat::SetThreadQueueSlot(slot);
  return &slot->queue.load(std::memory_order_relaxed)->main;
}

CHostQueues::SSlot* CHostQueues::Claim() {
  for (;;) {
    // A slot that kept the memory of a thread that ended (recycled, or
    // still ended), else any free slot, else one never used.
    const std::uint32_t used = m_used.load(std::memory_order_acquire);
    for (int pass = 0; pass < 2; ++pass) {
      for (std::uint32_t i = 0; i < used; ++i) {
        SSlot& slot = m_slots[i];
        std::uintptr_t expected = slot.owner.load(std::memory_order_relaxed);
        // An ended thread's queue is taken over as it is, with what its
        // thread left in it: the claim's compare-and-swap loads kEnded with
        // acquire order, so its last records, and the producer's side of its
        // rings, are complete for the new owner, which goes on after them as
        // their one producer. Its marks come after theirs: they were read
        // before the old thread ended, and its own after that.
        const bool taken = expected == kEnded && pass == 0;
        if (!taken && (expected != kFree ||
                       (pass == 0 && slot.queue.load(std::memory_order_relaxed) == nullptr))) {
          continue;
        }
        if (slot.owner.compare_exchange_strong(expected, kClaiming, std::memory_order_acquire,
                                               std::memory_order_relaxed)) {
          return &slot;
        }
      }
    }
    if (used >= kSlots) return nullptr;
    std::uint32_t expected = used;
    if (m_used.compare_exchange_strong(expected, used + 1, std::memory_order_acq_rel)) {
      // The new slot is free unless another claim, which saw it first, took
      // it: then look again.
      std::uintptr_t free = kFree;
      if (m_slots[used].owner.compare_exchange_strong(free, kClaiming, std::memory_order_acquire,
                                                      std::memory_order_relaxed)) {
        return &m_slots[used];
      }
    }
  }
}

bool CHostQueues::MapQueue(SSlot& slot) {
  const std::size_t page = qxplat::MemoryPageSize();
  std::int32_t ringBytes = kQueueBytes;
  std::size_t bytes = CHostQueue::MappingSize(ringBytes, page);
  // Within the budget a queue of the whole size, beyond it a small one.
  if (m_mapped.fetch_add(bytes, std::memory_order_relaxed) + bytes > kBudgetBytes) {
    m_mapped.fetch_sub(bytes, std::memory_order_relaxed);
    ringBytes = kSmallQueueBytes;
    bytes = CHostQueue::MappingSize(ringBytes, page);
    m_mapped.fetch_add(bytes, std::memory_order_relaxed);
  }
  void* mapping = qxplat::MapMemory(bytes);
  if (mapping == nullptr) {
    m_mapped.fetch_sub(bytes, std::memory_order_relaxed);
    return false;
  }
  slot.queue.store(CHostQueue::Make(mapping, ringBytes, page), std::memory_order_relaxed);
  slot.bytes = bytes;
  return true;
}

std::uint32_t CHostQueues::SlotsHeld() const {
  const std::uint32_t used = m_used.load(std::memory_order_acquire);
  std::uint32_t held = 0;
  for (std::uint32_t i = 0; i < used; ++i) {
    if (m_slots[i].owner.load(std::memory_order_relaxed) != kFree) ++held;
  }
  return held;
}

void CHostQueues::AtThreadEnd(void* value) {
  // Only the ending thread's own slot: one that was retired, or taken since
  // by another thread, is left alone.
  SSlot* slot = static_cast<SSlot*>(value);
  std::uintptr_t me = qxplat::ThreadToken();
  slot->owner.compare_exchange_strong(me, kEnded, std::memory_order_release,
                                      std::memory_order_relaxed);
}

void CHostQueues::Recycle(std::uint32_t index) {
  // A claim may have taken the slot over already.
  std::uintptr_t ended = kEnded;
  m_slots[index].owner.compare_exchange_strong(ended, kFree, std::memory_order_release,
                                               std::memory_order_relaxed);
}

void CHostQueues::Retire() {
  const std::uint32_t used = m_used.load(std::memory_order_acquire);
  for (std::uint32_t i = 0; i < used; ++i) {
    SSlot& slot = m_slots[i];
    CHostQueue* queue = slot.queue.load(std::memory_order_relaxed);
    if (queue != nullptr) qxplat::UnmapMemory(queue, slot.bytes);
    slot.queue.store(nullptr, std::memory_order_relaxed);
    slot.bytes = 0;
    slot.owner.store(kFree, std::memory_order_release);
  }
  m_used.store(0, std::memory_order_release);
  m_mapped.store(0, std::memory_order_relaxed);
}

void CHostQueues::ForgetAfterCopy() {
  for (SSlot& slot : m_slots) {
    slot.queue.store(nullptr, std::memory_order_relaxed);
    slot.bytes = 0;
    slot.owner.store(kFree, std::memory_order_relaxed);
  }
  m_used.store(0, std::memory_order_relaxed);
  m_mapped.store(0, std::memory_order_relaxed);
  qxplat::SetThreadQueueSlot(nullptr);
}
