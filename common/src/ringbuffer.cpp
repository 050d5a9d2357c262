// The byte ring buffer, shared by one producer and one consumer without a
// lock.
//
// Who moves what: the producer (Write) is the only one to store m_write, and
// only loads m_read; the consumer (Read, Skip, Peek) is the only one to store
// m_read, and only loads m_write. In the library each host thread is the one
// producer of its own queues, and the logger thread their one consumer
// (qxlogger/hostqueue.h).
//
// Ordering: each side copies its bytes first and then stores its offset with
// release order; the other side loads it with acquire order before it touches
// the bytes. So the consumer sees a run only once all its bytes are in place,
// and the producer sees room only once the consumer has copied the old bytes
// out. A stale offset only makes a side see fewer bytes or less room than
// there are; it finds the rest at its next call. That is also why each side
// may keep what it last saw of the other side's offset and load it again only
// when that shows too little: a kept value is a stale one, and the bytes it
// covers were already published to this side. m_buffer and m_capacity are
// set by Init or Attach before either side starts and never change.
//
// Offsets lie in [0, m_capacity): an offset that would reach the end is put
// back to the start. Equal offsets mean empty; one byte always stays free so
// a full buffer never looks empty.
#include "ringbuffer.h"

#include <new>

CQxRingBuffer::~CQxRingBuffer() {
  if (m_owned) delete[] m_buffer;
}

bool CQxRingBuffer::Init(std::int32_t size) {
  if (size < 0) return false;
  unsigned char* storage = new (std::nothrow) unsigned char[static_cast<std::size_t>(size)];
  if (storage == nullptr) return false;
  Use(storage, size, true);
  return true;
}

bool CQxRingBuffer::Attach(unsigned char* storage, std::int32_t size) {
  if (storage == nullptr || size < 0) return false;
  Use(storage, size, false);
  return true;
}

void CQxRingBuffer::Use(unsigned char* storage, std::int32_t size, bool owned) {
  if (m_owned) delete[] m_buffer;
  m_buffer = storage;
  m_capacity = size;
  m_owned = owned;
  m_read.store(0, std::memory_order_relaxed);
  m_write.store(0, std::memory_order_relaxed);
  m_consumerSeenWrite = 0;
  m_producerSeenRead = 0;
}

bool CQxRingBuffer::Write(const void* src, std::int32_t length) {
  const SPiece piece{src, length};
  return Write(&piece, 1);
}

bool CQxRingBuffer::HasStored(std::int32_t read, std::int32_t length) {
  if (length < 0) return false;
  // The consumer's look can only be behind the real write offset, so it can
  // only show fewer bytes: look again before answering no.
  if (length > Stored(read, m_consumerSeenWrite)) {
    m_consumerSeenWrite = m_write.load(std::memory_order_acquire);
    if (length > Stored(read, m_consumerSeenWrite)) return false;
  }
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

void CQxRingBuffer::Skip(std::int32_t length) {
  const std::int32_t read = m_read.load(std::memory_order_relaxed);
  if (!HasStored(read, length) || length == 0) return;
  const std::int32_t untilEnd = m_capacity - read;
  m_read.store(length < untilEnd ? read + length : length - untilEnd, std::memory_order_release);
}

CQxRingBuffer::SView CQxRingBuffer::Peek() {
  SView view{m_buffer, 0, nullptr, 0};
  if (m_buffer == nullptr) return view;
  const std::int32_t read = m_read.load(std::memory_order_relaxed);
  m_consumerSeenWrite = m_write.load(std::memory_order_acquire);
  const std::int32_t stored = Stored(read, m_consumerSeenWrite);
  const std::int32_t untilEnd = m_capacity - read;
  view.first = m_buffer + read;
  view.firstLength = stored < untilEnd ? stored : untilEnd;
  view.secondLength = stored - view.firstLength;
  if (view.secondLength > 0) view.second = m_buffer;
  return view;
}
