// A fixed-capacity circular queue of bytes with one consuming side and one
// or many producing ones (see ringbuffer.cpp for how the sides meet).
#ifndef QXCOMMON_RINGBUFFER_H
#define QXCOMMON_RINGBUFFER_H

#include <atomic>
#include <cstdint>

// Moves runs of bytes, each run all or nothing, in the order they were
// written. One byte of the storage always stays free, so at most capacity - 1
// bytes are stored. One consumer (Read, Skip) runs at the same time as either
// one producer calling Write, or any number of producers calling WriteShared
// at once; the two kinds of producer are never mixed on one buffer, and
// several producers calling Write must be serialised by a lock outside the
// buffer. Init and destruction happen while neither side runs.
class CQxRingBuffer {
 public:
  CQxRingBuffer() = default;
  ~CQxRingBuffer();
  CQxRingBuffer(const CQxRingBuffer&) = delete;
  CQxRingBuffer& operator=(const CQxRingBuffer&) = delete;

  // Allocates `size` bytes of storage and empties the buffer. False when the
  // memory cannot be had (or `size` is negative); the buffer then keeps no
  // storage and refuses every Write and Read of one byte or more.
  bool Init(std::int32_t size);
  // Producer side: appends all `length` bytes of `src` and answers true, or
  // appends nothing and answers false when they do not fit.
  bool Write(const void* src, std::int32_t length);
  // Producer side for many producers at once, without a lock: answers, and
  // appends, exactly as Write would if the calls were made one after another
  // in the order in which they reserve their place. Runs are read in that
  // order, and a run becomes readable once it and every run reserved before
  // it have been copied in, so a caller may wait for the copies of callers
  // that reserved just before it.
  bool WriteShared(const void* src, std::int32_t length);
  // Consumer side: removes the oldest `length` bytes into `dst` and answers
  // true, or removes nothing and answers false when fewer are stored.
  bool Read(void* dst, std::int32_t length);
  // Consumer side: discards the oldest `length` bytes if at least that many
  // are stored; otherwise does nothing.
  void Skip(std::int32_t length);

  // Inspection for the owner and tests: the storage size, the offsets of
  // the next byte to read and to write, and the storage itself (null before a
  // successful Init).
  std::int32_t Capacity() const { return m_capacity; }
  std::int32_t ReadOffset() const { return m_read.load(std::memory_order_acquire); }
  std::int32_t WriteOffset() const { return m_write.load(std::memory_order_acquire); }
  const unsigned char* Storage() const { return m_buffer; }

 private:
  // Bytes stored between the two offsets as seen by the caller.
  std::int32_t Stored(std::int32_t read, std::int32_t write) const;
  // A position counted from the start of the buffer's life: the laps made
  // round the storage in the high 32 bits, the offset in the low 32 bits.
  static std::uint64_t Lapped(std::uint64_t laps, std::int32_t offset) {
    return laps << 32 | static_cast<std::uint32_t>(offset);
  }
  static std::int32_t OffsetOf(std::uint64_t lapped) {
    return static_cast<std::int32_t>(lapped & 0xFFFFFFFFu);
  }
  // Bytes from lapped position `from` to lapped position `to`.
  std::int64_t Distance(std::uint64_t from, std::uint64_t to) const;
  // Consumer side: moves m_read to `next`, one more lap when it wrapped.
  void AdvanceRead(std::int32_t read, std::int32_t next);
  // Consumer side: whether at least `length` (not negative) bytes are stored
  // behind `read`, refreshing the consumer's view of m_write when needed.
  bool HasStored(std::int32_t read, std::int32_t length);

  // How often a WriteShared producer waiting for the runs reserved before
  // its own looks again (a pause each) before it yields the processor.
  static constexpr int kSpinsBeforeYield = 256;

  unsigned char* m_buffer = nullptr;
  // Each position sits on a cache line of its own, beside the other side's
  // last known value of the opposite position: a side rereads the shared
  // position only when its cached value shows too little data or room, so the
  // two sides do not pull each other's cache line on every run.
  alignas(64) std::atomic<std::int32_t> m_read{0};  // moved by the consumer only
  std::int32_t m_consumerSeenWrite = 0;              // consumer's view of m_write
  // m_read as a lapped position, stored by the consumer after m_read: what
  // WriteShared measures the room by, since a lapped position cannot be
  // mistaken for one a lap earlier or later.
  std::atomic<std::uint64_t> m_readLapped{0};
  // Moved by the producer only (with WriteShared, by the producer whose run
  // is next in reservation order).
  alignas(64) std::atomic<std::int32_t> m_write{0};
  std::int32_t m_producerSeenRead = 0;               // producer's view of m_read
  alignas(64) std::int32_t m_capacity = 0;
  // WriteShared's producers: the lapped position up to which places are
  // reserved, moved by compare-and-swap, and a value of m_readLapped that one
  // of them loaded (any such value is old, never ahead of m_readLapped, so it
  // only ever shows less room than there is).
  alignas(64) std::atomic<std::uint64_t> m_reserved{0};
  std::atomic<std::uint64_t> m_sharedSeenRead{0};
};

#endif  // QXCOMMON_RINGBUFFER_H
