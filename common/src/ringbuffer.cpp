// The byte ring buffer, shared by one producer and one consumer without a
// lock.
//
// Who moves what: the producer (Write) is the only one to store m_write and
// only loads m_read; the consumer (Read, Skip) is the only one to store m_read
// and only loads m_write. In the logger thread the producers are the hosts'
// threads, which append with WriteShared (below), and the one consumer is
// the logger thread; nobody takes a lock.
//
// Ordering: each side copies its bytes first and then stores its offset with
// release order; the other side loads that offset with acquire order before
// it touches the bytes. So the consumer sees a run only once all its bytes are
// in place, and the producer sees room only once the consumer has copied the
// old bytes out. A stale offset only makes a side see fewer bytes or less
// room than there are; it finds the rest at its next call. That is also why
// each side may keep the other's offset as it last loaded it and load it again
// only when that value shows too little: a cached value is a stale one, and
// the bytes it covers were already published to this side. m_buffer and
// m_capacity are set by Init before either side starts and never change.
//
// Offsets lie in [0, m_capacity): an offset that would reach the end is put
// back to the start. Equal offsets mean empty; one byte always stays free so a
// full buffer never looks empty.
//
// Many producers (WriteShared): each reserves its place with one
// compare-and-swap of m_reserved, judged against the room the consumer has
// left (m_readLapped, through the shared cached copy m_sharedSeenRead), so a
// run that does not fit reserves nothing and the refusals are Write's. It
// then copies its bytes in without any lock, and publishes them by storing
// m_write, in reservation order: it waits until m_write has reached the start
// of its place (every earlier run is published), then stores the end of its
// place with release order. The consumer sees nothing but m_write moving, as
// with one producer, and the runs stay in one order. Positions are compared
// as lapped 64-bit values (laps in the high half), so a producer that stalls
// between its look and its compare-and-swap while the others go a whole lap
// round cannot take a place that is not free. m_write reaching the start
// offset of a place is unambiguous: while a place is reserved, m_write lies
// less than one lap behind its start. A producer that stops for good between
// its reservation and its publication (a thread ended by force) holds back
// every later run, as a lock holder would.
#include "ringbuffer.h"

#include <cstring>
#include <new>

#include "platform/platform.h"

CQxRingBuffer::~CQxRingBuffer() { delete[] m_buffer; }

bool CQxRingBuffer::Init(std::int32_t size) {
  if (size < 0) return false;
  unsigned char* storage = new (std::nothrow) unsigned char[static_cast<std::size_t>(size)];
  if (storage == nullptr) return false;
  delete[] m_buffer;
  m_buffer = storage;
  m_capacity = size;
  m_read.store(0, std::memory_order_relaxed);
  m_write.store(0, std::memory_order_relaxed);
  m_consumerSeenWrite = 0;
  m_producerSeenRead = 0;
  m_readLapped.store(0, std::memory_order_relaxed);
  m_reserved.store(0, std::memory_order_relaxed);
  m_sharedSeenRead.store(0, std::memory_order_relaxed);
  return true;
}

std::int32_t CQxRingBuffer::Stored(std::int32_t read, std::int32_t write) const {
  // Both offsets lie below m_capacity, so this neither overflows nor needs a
  // second correction.
  std::int32_t stored = write - read + m_capacity;
  if (stored >= m_capacity) stored -= m_capacity;
  return stored;
}

bool CQxRingBuffer::Write(const void* src, std::int32_t length) {
  if (length < 0) return false;
  const std::int32_t write = m_write.load(std::memory_order_relaxed);
  // length + stored + 1 > capacity, written so that a large length cannot
  // overflow. The cached read position can only be behind the real one, so
  // it can only show less room: look at the real one before refusing.
  if (length > m_capacity - 1 - Stored(m_producerSeenRead, write)) {
    m_producerSeenRead = m_read.load(std::memory_order_acquire);
    if (length > m_capacity - 1 - Stored(m_producerSeenRead, write)) return false;
  }
  if (length == 0) return true;

  const unsigned char* from = static_cast<const unsigned char*>(src);
  const std::int32_t untilEnd = m_capacity - write;
  std::int32_t next;
  if (length < untilEnd) {
    std::memcpy(m_buffer + write, from, static_cast<std::size_t>(length));
    next = write + length;
  } else {
    // The run reaches or crosses the end: the rest goes to the start.
    const std::int32_t rest = length - untilEnd;
    std::memcpy(m_buffer + write, from, static_cast<std::size_t>(untilEnd));
    std::memcpy(m_buffer, from + untilEnd, static_cast<std::size_t>(rest));
    next = rest;
  }
  m_write.store(next, std::memory_order_release);
  return true;
}

bool CQxRingBuffer::Read(void* dst, std::int32_t length) {
  const std::int32_t read = m_read.load(std::memory_order_relaxed);
  if (!HasStored(read, length)) return false;
  if (length == 0) return true;

  unsigned char* to = static_cast<unsigned char*>(dst);
  const std::int32_t untilEnd = m_capacity - read;
  std::int32_t next;
  if (length < untilEnd) {
    std::memcpy(to, m_buffer + read, static_cast<std::size_t>(length));
    next = read + length;
  } else {
    const std::int32_t rest = length - untilEnd;
    std::memcpy(to, m_buffer + read, static_cast<std::size_t>(untilEnd));
    std::memcpy(to + untilEnd, m_buffer, static_cast<std::size_t>(rest));
    next = rest;
  }
  AdvanceRead(read, next);
  return true;
}

void CQxRingBuffer::AdvanceRead(std::int32_t read, std::int32_t next) {
  m_read.store(next, std::memory_order_release);
  // Only this side stores m_readLapped, so its own last value is current.
  const std::uint64_t before = m_readLapped.load(std::memory_order_relaxed);
  const std::uint64_t laps = (before >> 32) + (next <= read ? 1u : 0u);
  m_readLapped.store(Lapped(laps, next), std::memory_order_release);
}

bool CQxRingBuffer::HasStored(std::int32_t read, std::int32_t length) {
  if (length < 0) return false;
  // The cached write position can only be behind the real one, so it can
  // only show fewer bytes: look at the real one before answering no.
  if (length > Stored(read, m_consumerSeenWrite)) {
    m_consumerSeenWrite = m_write.load(std::memory_order_acquire);
    if (length > Stored(read, m_consumerSeenWrite)) return false;
  }
  return true;
}

void CQxRingBuffer::Skip(std::int32_t length) {
  const std::int32_t read = m_read.load(std::memory_order_relaxed);
  if (!HasStored(read, length)) return;
  if (length == 0) return;
  const std::int32_t untilEnd = m_capacity - read;
  AdvanceRead(read, length < untilEnd ? read + length : length - untilEnd);
}

std::int64_t CQxRingBuffer::Distance(std::uint64_t from, std::uint64_t to) const {
  const std::int64_t laps =
      static_cast<std::int64_t>(to >> 32) - static_cast<std::int64_t>(from >> 32);
  return laps * m_capacity + OffsetOf(to) - OffsetOf(from);
}

bool CQxRingBuffer::WriteShared(const void* src, std::int32_t length) {
  if (length < 0) return false;
  std::uint64_t reserved = m_reserved.load(std::memory_order_relaxed);
  std::int32_t start;
  std::int32_t next;
  for (;;) {
    // Stored bytes as the place to reserve sees them. A cached or freshly
    // loaded read position is never ahead of the real one, so this is never
    // less than what is really stored once `reserved` is current; when
    // `reserved` is out of date (even negative) the compare-and-swap fails.
    // The cached copy is stored with release and loaded with acquire, so
    // whoever reserves by it is ordered after the consumer's reads of the
    // bytes it frees, as is the producer that loaded it from m_readLapped.
    std::int64_t stored = Distance(m_sharedSeenRead.load(std::memory_order_acquire), reserved);
    if (length > m_capacity - 1 - stored) {
      const std::uint64_t read = m_readLapped.load(std::memory_order_acquire);
      m_sharedSeenRead.store(read, std::memory_order_release);
      stored = Distance(read, reserved);
      if (length > m_capacity - 1 - stored) {
        // Refuse only on a current view of the reservations: one that is
        // out of date may show stored bytes that are long read.
        const std::uint64_t now = m_reserved.load(std::memory_order_relaxed);
        if (now == reserved) return false;
        reserved = now;
        continue;
      }
    }
    if (length == 0) return true;
    start = OffsetOf(reserved);
    const std::int32_t untilEnd = m_capacity - start;
    std::uint64_t laps = reserved >> 32;
    if (length < untilEnd) {
      next = start + length;
    } else {
      next = length - untilEnd;
      ++laps;
    }
    if (m_reserved.compare_exchange_weak(reserved, Lapped(laps, next), std::memory_order_relaxed,
                                         std::memory_order_relaxed)) {
      break;
    }
  }

  const unsigned char* from = static_cast<const unsigned char*>(src);
  const std::int32_t untilEnd = m_capacity - start;
  if (length < untilEnd) {
    std::memcpy(m_buffer + start, from, static_cast<std::size_t>(length));
  } else {
    std::memcpy(m_buffer + start, from, static_cast<std::size_t>(untilEnd));
    std::memcpy(m_buffer, from + untilEnd, static_cast<std::size_t>(length - untilEnd));
  }
  // Acquire: the runs published before this one become visible to the
  // consumer through this run's release store.
  for (int spins = 0; m_write.load(std::memory_order_acquire) != start;) {
    if (++spins < kSpinsBeforeYield) {
      qxplat::SpinPause();
    } else {
      spins = 0;
      qxplat::YieldThread();
    }
  }
  m_write.store(next, std::memory_order_release);
  return true;
}
