// A fixed-capacity circular queue of bytes with one consuming side and one
// or many producing ones (see ringbuffer.cpp for how the sides meet).
#ifndef QXCOMMON_RINGBUFFER_H
#define QXCOMMON_RINGBUFFER_H

#include <atomic>
#include <cstdint>
#include <cstring>

// Moves runs of bytes, each run all or nothing, in the order they were
// written. One byte of the storage always stays free, so at most capacity - 1
// bytes are stored. One consumer (Read, Skip, Peek) runs at the same time as
// either one producer calling Write, on a buffer made by Init, or any number
// of producers calling WriteShared at once, on a buffer made by InitShared.
// Several producers calling Write must be serialised by a lock outside the
// buffer. Init, InitShared and destruction happen while neither side runs.
class CQxRingBuffer {
 public:
  // One piece of a run that WriteShared gathers from several places.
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

  // Allocates `size` bytes of storage for one producer (Write) and empties
  // the buffer. False when the memory cannot be had (or `size` is negative);
  // the buffer then keeps no storage and refuses every Write and Read of one
  // byte or more.
  bool Init(std::int32_t size);
  // As Init, for any number of producers at once (WriteShared), whose runs
  // are each at least `minRun` bytes long (a power of two: 1, 2, 4, 8 ...).
  // It takes one commit mark of 4 bytes for every `minRun` bytes of storage
  // besides. False also for a `minRun` that is not a power of two.
  bool InitShared(std::int32_t size, std::int32_t minRun);
  // Producer side: appends all `length` bytes of `src` and answers true, or
  // appends nothing and answers false when they do not fit. False on a
  // buffer made by InitShared.
  bool Write(const void* src, std::int32_t length);
  // Producer side for many producers at once, without a lock and without
  // ever waiting for another producer: answers, and appends, exactly as Write
  // would if the calls were made one after another in the order in which they
  // reserve their place. The run is the `count` pieces one after another.
  // Runs are read in that order; a run becomes readable once it and every
  // run reserved before it have been copied in. False, appending nothing,
  // on a buffer made by Init and for a run shorter than InitShared's minimum.
  // `queued`, when given, receives on success the bytes in the buffer up to
  // the end of this run as the producer's view of the read offset shows
  // them: never fewer than there are.
  inline bool WriteShared(const SPiece* pieces, int count, std::int32_t* queued = nullptr);
  bool WriteShared(const void* src, std::int32_t length);
  // Producer side of a shared buffer: brings the producers' shared view of
  // the read offset up to date and answers the bytes reserved beyond it.
  std::int32_t RefreshQueued();
  // Consumer side: removes the oldest `length` bytes into `dst` and answers
  // true, or removes nothing and answers false when fewer are readable.
  bool Read(void* dst, std::int32_t length);
  // Consumer side: discards the oldest `length` bytes if at least that many
  // are readable; otherwise does nothing.
  void Skip(std::int32_t length);
  // Consumer side: every byte readable now, left in place. The view stays
  // valid, and its bytes unchanged, until the consumer removes them.
  SView Peek();

  // Bytes stored, or reserved by a producer that is still copying them in,
  // at about this moment; any thread may ask.
  std::int32_t Queued() const;
  // Inspection for the owner and tests: the storage size, the offsets of
  // the next byte to read and of the byte behind the last one written (or
  // reserved, on a shared buffer), and the storage itself (null before a
  // successful Init).
  std::int32_t Capacity() const { return m_capacity; }
  std::int32_t ReadOffset() const { return m_read.load(std::memory_order_acquire); }
  std::int32_t WriteOffset() const;
  const unsigned char* Storage() const { return m_buffer; }

 private:
  bool Allocate(std::int32_t size, std::int32_t minRun, bool shared);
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
  // Consumer side: whether at least `length` (not negative) bytes are
  // readable behind `read`, refreshing the consumer's view when needed.
  bool HasStored(std::int32_t read, std::int32_t length);
  // Consumer side: brings m_consumerSeenWrite up to what the producers have
  // made readable.
  void Refresh();
  // WriteShared's producer side: the start offset of `length` bytes of
  // room reserved for the caller, or -1 when they do not fit; `stored`
  // receives the bytes that were reserved before them, by the view used, and
  // `lap` the lap of the start.
  std::int32_t Reserve(std::int32_t length, std::int64_t* stored, std::uint32_t* lap);

  unsigned char* m_buffer = nullptr;
  // Each position sits on a cache line of its own, beside the other side's
  // last known value of the opposite position: a side rereads the shared
  // position only when its cached value shows too little data or room, so the
  // two sides do not pull each other's cache line on every run.
  alignas(64) std::atomic<std::int32_t> m_read{0};  // moved by the consumer only
  // The consumer's view of the end of what is readable: m_write as it last
  // loaded it, or on a shared buffer the end of the committed runs it has
  // walked, and the lap that end lies in.
  std::int32_t m_consumerSeenWrite = 0;
  std::uint32_t m_consumerSeenLap = 0;
  // m_read as a lapped position, stored by the consumer after m_read: what
  // WriteShared measures the room by, since a lapped position cannot be
  // mistaken for one a lap earlier or later.
  std::atomic<std::uint64_t> m_readLapped{0};
  // Moved by the one producer only (Write); unused on a shared buffer.
  alignas(64) std::atomic<std::int32_t> m_write{0};
  std::int32_t m_producerSeenRead = 0;  // producer's view of m_read
  alignas(64) std::int32_t m_capacity = 0;
  // Set by InitShared: the buffer takes WriteShared, and every run lies
  // between its reservation and its commit mark.
  bool m_shared = false;
  std::int32_t m_minRun = 1;
  int m_blockShift = 0;  // m_minRun is 1 << m_blockShift
  // The commit marks of a shared buffer, one for every m_minRun bytes of
  // storage: once a run's bytes are in place, the mark of the block it
  // starts in holds the lap of its start (high half) and its length (low
  // half). A run is at least m_minRun bytes long, so no two runs of one lap
  // start in one block; a mark left by a run of an earlier lap shows another
  // lap and counts for nothing, so the consumer never writes a mark. Stored
  // by the run's producer only.
  std::atomic<std::uint64_t>* m_commits = nullptr;
  // WriteShared's producers: the lapped position up to which places are
  // reserved, moved by compare-and-swap, and a value of m_readLapped that one
  // of them loaded (any such value is old, never ahead of m_readLapped, so it
  // only ever shows less room than there is).
  alignas(64) std::atomic<std::uint64_t> m_reserved{0};
  std::atomic<std::uint64_t> m_sharedSeenRead{0};
};

// Inline, so that a caller's fixed pieces (a record's head, its terminator)
// are copied without a call each.
bool CQxRingBuffer::WriteShared(const SPiece* pieces, int count, std::int32_t* queued) {
  std::int64_t total = 0;
  for (int i = 0; i < count; ++i) {
    if (pieces[i].length < 0) return false;
    total += pieces[i].length;
  }
  if (total == 0) return true;
  if (!m_shared || total < m_minRun || total > m_capacity) return false;
  const std::int32_t length = static_cast<std::int32_t>(total);
  std::int64_t before = 0;
  std::uint32_t lap = 0;
  const std::int32_t start = Reserve(length, &before, &lap);
  if (start < 0) return false;
  if (queued != nullptr) *queued = static_cast<std::int32_t>(before + length);

  if (length <= m_capacity - start) {
    unsigned char* to = m_buffer + start;
    for (int i = 0; i < count; ++i) {
      std::memcpy(to, pieces[i].data, static_cast<std::size_t>(pieces[i].length));
      to += pieces[i].length;
    }
  } else {
    // The run crosses the end of the storage: the rest goes to the start.
    std::int32_t at = start;
    for (int i = 0; i < count; ++i) {
      const unsigned char* from = static_cast<const unsigned char*>(pieces[i].data);
      const std::int32_t n = pieces[i].length;
      const std::int32_t untilEnd = m_capacity - at;
      if (n < untilEnd) {
        std::memcpy(m_buffer + at, from, static_cast<std::size_t>(n));
        at += n;
      } else {
        std::memcpy(m_buffer + at, from, static_cast<std::size_t>(untilEnd));
        std::memcpy(m_buffer, from + untilEnd, static_cast<std::size_t>(n - untilEnd));
        at = n - untilEnd;
      }
    }
  }
  m_commits[start >> m_blockShift].store(
      static_cast<std::uint64_t>(lap) << 32 | static_cast<std::uint32_t>(length),
      std::memory_order_release);
  return true;
}

#endif  // QXCOMMON_RINGBUFFER_H
