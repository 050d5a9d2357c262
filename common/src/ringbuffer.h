// A fixed-capacity circular queue of bytes with one producing side and one
// consuming side, which run at the same time without a lock (see
// ringbuffer.cpp for how they meet).
#ifndef QXCOMMON_RINGBUFFER_H
#define QXCOMMON_RINGBUFFER_H

#include <atomic>
#include <cstdint>
#include <cstring>

#include "platform/platform.h"

// Moves runs of bytes, each run all or nothing, in the order they were
// written. One byte of the storage always stays free, so at most capacity - 1
// bytes are stored. One producer (Write) and one consumer (Read, Skip, Peek)
// may run at the same time; several producers, or several consumers, must be
// serialised by a lock outside the buffer. Init, Attach and destruction
// happen while neither side runs.
class CQxRingBuffer {
 public:
  // One piece of a run that Write gathers from several places.
  struct SPiece {
    const void* data;
    std::int32_t length;
  };
  // What the consumer can read at one moment, in queue order: `first` holds
  // the bytes from the read offset up to the end of the storage at most,
  // `second` the rest, from the start of the storage (null when none).
  struct SView {
    const unsigned char* first;
    std::int32_t firstLength;
    const unsigned char* second;
    std::int32_t secondLength;
    std::int32_t Size() const { return firstLength + secondLength; }
  };

  CQxRingBuffer() = default;
  ~CQxRingBuffer();
  CQxRingBuffer(const CQxRingBuffer&) = delete;
  CQxRingBuffer& operator=(const CQxRingBuffer&) = delete;

  // Allocates `size` bytes of storage and empties the buffer. False when the
  // memory cannot be had (or `size` is negative); the buffer then keeps no
  // storage and refuses every Write and Read of one byte or more.
  bool Init(std::int32_t size);
  // As Init, over `size` bytes at `storage` that the caller owns and keeps
  // in place for as long as the buffer is used; the buffer never frees them.
  // False, taking nothing, for a null storage or a negative size.
  bool Attach(unsigned char* storage, std::int32_t size);

  // Producer side: appends all `length` bytes of `src` and answers true, or
  // appends nothing and answers false when they do not fit.
  bool Write(const void* src, std::int32_t length);
  // Producer side: appends the `count` pieces one after another as one run,
  // all or nothing, exactly as one Write of their bytes would. `queued`,
  // when given, receives on success the bytes stored up to the end of this
  // run as the producer last saw the read offset: never fewer than there are.
  inline bool Write(const SPiece* pieces, int count, std::int32_t* queued = nullptr);
  // Producer side: asks the processor to fetch, for writing, the storage of
  // the next `ahead` bytes to be written, as far as the producer last saw
  // room: a producer that writes them soon finds them in its own cache
  // instead of waiting then for the consumer's processor to give them up.
  // Changes nothing the consumer can see.
  inline void FetchAheadForWriting(std::int32_t ahead) const;
  // Consumer side: removes the oldest `length` bytes into `dst` and answers
  // true, or removes nothing and answers false when fewer are stored.
  bool Read(void* dst, std::int32_t length);
  // Consumer side: discards the oldest `length` bytes if at least that many
  // are stored; otherwise does nothing.
  void Skip(std::int32_t length);
  // Consumer side: every byte stored now, left in place. The view stays
  // valid, and its bytes unchanged, until the consumer removes them.
  SView Peek();

  // Bytes stored at about this moment; any thread may ask.
  std::int32_t Queued() const {
    return Stored(m_read.load(std::memory_order_acquire), m_write.load(std::memory_order_acquire));
  }
  // Inspection for the owner and tests: the storage size, the offsets of the
  // next byte to read and of the byte behind the last one written, and the
  // storage itself (null before a successful Init or Attach).
  std::int32_t Capacity() const { return m_capacity; }
  std::int32_t ReadOffset() const { return m_read.load(std::memory_order_acquire); }
  std::int32_t WriteOffset() const { return m_write.load(std::memory_order_acquire); }
  const unsigned char* Storage() const { return m_buffer; }

 private:
  void Use(unsigned char* storage, std::int32_t size, bool owned);
  // Bytes stored between the two offsets.
  std::int32_t Stored(std::int32_t read, std::int32_t write) const {
    // Both offsets lie below m_capacity, so this neither overflows nor needs
    // a second correction.
    std::int32_t stored = write - read + m_capacity;
    if (stored >= m_capacity) stored -= m_capacity;
    return stored;
  }
  // Producer side: the room for a run behind `write`, looking at the real
  // read offset when the producer's last look at it shows too little.
  inline bool Fits(std::int32_t write, std::int32_t length);
  // Consumer side: whether at least `length` (not negative) bytes are stored
  // behind `read`, looking at the real write offset when needed.
  bool HasStored(std::int32_t read, std::int32_t length);

  unsigned char* m_buffer = nullptr;
  std::int32_t m_capacity = 0;
  bool m_owned = false;  // m_buffer was allocated by Init and is freed with the buffer
  // Each offset sits on a cache line of its own, beside the other side's last
  // look at the opposite offset: a side loads the shared offset only when its
  // own look shows too little data or room, so the two sides do not pull each
  // other's line on every run.
  alignas(64) std::atomic<std::int32_t> m_read{0};  // stored by the consumer only
  std::int32_t m_consumerSeenWrite = 0;             // the consumer's look at m_write
  alignas(64) std::atomic<std::int32_t> m_write{0};  // stored by the producer only
  std::int32_t m_producerSeenRead = 0;               // the producer's look at m_read
};

bool CQxRingBuffer::Fits(std::int32_t write, std::int32_t length) {
  // length + stored + 1 > capacity refuses, written so that a large length
  // cannot overflow. The producer's look can only be behind the real read
  // offset, so it can only show less room: look again before refusing.
  if (length <= m_capacity - 1 - Stored(m_producerSeenRead, write)) return true;
  m_producerSeenRead = m_read.load(std::memory_order_acquire);
  return length <= m_capacity - 1 - Stored(m_producerSeenRead, write);
}

// Inline, so that a caller's fixed pieces (a record's head, its terminator)
// are copied without a call each.
bool CQxRingBuffer::Write(const SPiece* pieces, int count, std::int32_t* queued) {
  std::int64_t total = 0;
  for (int i = 0; i < count; ++i) {
    if (pieces[i].length < 0) return false;
    total += pieces[i].length;
  }
  if (total > m_capacity) return false;
  const std::int32_t length = static_cast<std::int32_t>(total);
  const std::int32_t write = m_write.load(std::memory_order_relaxed);
  if (!Fits(write, length)) return false;
  if (queued != nullptr) *queued = Stored(m_producerSeenRead, write) + length;
  if (length == 0) return true;

  std::int32_t at = write;
  for (int i = 0; i < count; ++i) {
    const unsigned char* from = static_cast<const unsigned char*>(pieces[i].data);
    const std::int32_t n = pieces[i].length;
    const std::int32_t untilEnd = m_capacity - at;
    if (n < untilEnd) {
      std::memcpy(m_buffer + at, from, static_cast<std::size_t>(n));
      at += n;
    } else {
      // The piece reaches or crosses the end of the storage: the rest goes
      // to the start.
      std::memcpy(m_buffer + at, from, static_cast<std::size_t>(untilEnd));
      std::memcpy(m_buffer, from + untilEnd, static_cast<std::size_t>(n - untilEnd));
      at = n - untilEnd;
    }
  }
  // Published once every byte is in place.
  m_write.store(at, std::memory_order_release);
  return true;
}

void CQxRingBuffer::FetchAheadForWriting(std::int32_t ahead) const {
  const std::int32_t write = m_write.load(std::memory_order_relaxed);
  const std::int32_t room = m_capacity - 1 - Stored(m_producerSeenRead, write);
  if (ahead > room) ahead = room;
  if (ahead <= 0) return;
  const std::int32_t untilEnd = m_capacity - write;
  if (ahead <= untilEnd) {
    qxplat::FetchLinesForWriting(m_buffer + write, static_cast<std::size_t>(ahead));
  } else {
    qxplat::FetchLinesForWriting(m_buffer + write, static_cast<std::size_t>(untilEnd));
    qxplat::FetchLinesForWriting(m_buffer, static_cast<std::size_t>(ahead - untilEnd));
  }
}

#endif  // QXCOMMON_RINGBUFFER_H
