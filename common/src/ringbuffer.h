// A fixed-capacity circular queue of bytes with one producing and one
// consuming side (see ringbuffer.cpp for how the two sides meet).
#ifndef QXCOMMON_RINGBUFFER_H
#define QXCOMMON_RINGBUFFER_H

#include <atomic>
#include <cstdint>

// Moves runs of bytes, each run all or nothing, in the order they were
// written. One byte of the storage always stays free, so at most capacity - 1
// bytes are stored. One producer (Write) and one consumer (Read, Skip) may run
// at the same time without a lock; several producers must be serialised by a
// lock outside the buffer. Init and destruction happen while neither side runs.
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
  // Consumer side: whether at least `length` (not negative) bytes are stored
  // behind `read`, refreshing the consumer's view of m_write when needed.
  bool HasStored(std::int32_t read, std::int32_t length);

  unsigned char* m_buffer = nullptr;
  // Each position sits on a cache line of its own, beside the other side's
  // last known value of the opposite position: a side rereads the shared
  // position only when its cached value shows too little data or room, so the
  // two sides do not pull each other's cache line on every run.
  alignas(64) std::atomic<std::int32_t> m_read{0};  // moved by the consumer only
  std::int32_t m_consumerSeenWrite = 0;              // consumer's view of m_write
  alignas(64) std::atomic<std::int32_t> m_write{0};  // moved by the producer only
  std::int32_t m_producerSeenRead = 0;               // producer's view of m_read
  alignas(64) std::int32_t m_capacity = 0;
};

#endif  // QXCOMMON_RINGBUFFER_H
