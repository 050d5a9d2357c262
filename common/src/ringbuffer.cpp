// The byte ring buffer, shared by one producer and one consumer without a
// lock.
//
// Who moves what: the producer (Write) is the only one to store m_write and
// only loads m_read; the consumer (Read, Skip) is the only one to store m_read
// and only loads m_write. In the logger thread the producers are the hosts'
// threads, serialised by the thread's mutex, and the one consumer is the
// logger thread, which takes no lock.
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
#include "ringbuffer.h"

#include <cstring>
#include <new>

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
  m_read.store(next, std::memory_order_release);
  return true;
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
  const std::int32_t untilEnd = m_capacity - read;
  m_read.store(length < untilEnd ? read + length : length - untilEnd, std::memory_order_release);
}
