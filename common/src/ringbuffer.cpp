// The byte ring buffer, shared by one consumer and one or many producers
// without a lock.
//
// Who moves what: the consumer (Read, Skip, Peek) is the only one to store
// m_read; producers only load it. With one producer (Write), the producer is
// the only one to store m_write and the consumer only loads it. In the logger
// thread the producers are the hosts' threads, which append with WriteShared
// (below), and the one consumer is the logger thread; nobody takes a lock.
//
// Ordering: each side copies its bytes first and then stores its offset (or
// its commit mark) with release order; the other side loads it with acquire
// order before it touches the bytes. So the consumer sees a run only once all
// its bytes are in place, and a producer sees room only once the consumer has
// copied the old bytes out. A stale view only makes a side see fewer bytes or
// less room than there are; it finds the rest at its next call. That is also
// why each side may keep what it last saw of the other side and look again
// only when that shows too little: a cached value is a stale one, and the
// bytes it covers were already published to this side. m_buffer, m_capacity,
// m_shared, m_minRun and m_commits are set by Init or InitShared before either
// side starts and never change.
//
// Offsets lie in [0, m_capacity): an offset that would reach the end is put
// back to the start. Equal offsets mean empty; one byte always stays free so a
// full buffer never looks empty.
//
// Many producers (WriteShared): each reserves its place with one
// compare-and-swap of m_reserved, judged against the room the consumer has
// left (m_readLapped, through the shared cached copy m_sharedSeenRead), so a
// run that does not fit reserves nothing and the refusals are Write's. It
// then copies its bytes in and commits them: it stores the lap of its start
// and its length in the commit mark of the block its run starts in, with
// release order, and returns. No producer ever waits for another. The
// consumer walks the marks in reservation order from the end of what it has
// seen: each mark of the lap it looks for extends what it may read by that
// run; a mark of another lap stops the walk, so a producer that is slow to
// copy holds back only the consumer's view of the runs behind its own, never
// another producer. A run is at least m_minRun bytes long, so two runs in the
// buffer at once never start in the same block of m_minRun bytes, and a mark
// of the right lap can only come of the run the consumer is looking for: an
// earlier run that started in the block was walked before its bytes (and
// with them the block) became free to reserve, and it carries an earlier
// lap. Laps are counted in 32 bits: a mark would have to stay unwritten for
// 2^32 laps to be taken for a current one.
//
// Positions are compared as lapped 64-bit values (laps in the high half), so
// a producer that stalls between its look and its compare-and-swap while the
// others go a whole lap round cannot take a place that is not free. The
// reservation's compare-and-swap is sequentially consistent, so an owner that
// stores a flag of its own and then loads m_reserved (Queued, as the logger
// thread does before it sleeps) and a producer that reserves and then loads
// that flag never both miss each other.
#include "ringbuffer.h"

#include <cstring>
#include <new>

CQxRingBuffer::~CQxRingBuffer() {
  delete[] m_buffer;
  delete[] m_commits;
}

bool CQxRingBuffer::Init(std::int32_t size) { return Allocate(size, 1, false); }

bool CQxRingBuffer::InitShared(std::int32_t size, std::int32_t minRun) {
  // A power of two, so that a position's block is a shift away.
  if (minRun < 1 || (minRun & (minRun - 1)) != 0) return false;
  return Allocate(size, minRun, true);
}

bool CQxRingBuffer::Allocate(std::int32_t size, std::int32_t minRun, bool shared) {
  if (size < 0) return false;
  unsigned char* storage = new (std::nothrow) unsigned char[static_cast<std::size_t>(size)];
  if (storage == nullptr) return false;
  std::atomic<std::uint64_t>* commits = nullptr;
  if (shared) {
    const std::size_t blocks = static_cast<std::size_t>(size / minRun + 1);
    commits = new (std::nothrow) std::atomic<std::uint64_t>[blocks];
    if (commits == nullptr) {
      delete[] storage;
      return false;
    }
    for (std::size_t i = 0; i < blocks; ++i) commits[i].store(0, std::memory_order_relaxed);
  }
  delete[] m_buffer;
  delete[] m_commits;
  m_buffer = storage;
  m_commits = commits;
  m_capacity = size;
  m_shared = shared;
  m_minRun = minRun;
  m_blockShift = 0;
  while ((1 << m_blockShift) < minRun) ++m_blockShift;
  m_read.store(0, std::memory_order_relaxed);
  m_write.store(0, std::memory_order_relaxed);
  m_consumerSeenWrite = 0;
  m_consumerSeenLap = 0;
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

std::int32_t CQxRingBuffer::WriteOffset() const {
  if (m_shared) return OffsetOf(m_reserved.load(std::memory_order_acquire));
  return m_write.load(std::memory_order_acquire);
}

std::int32_t CQxRingBuffer::Queued() const {
  if (m_shared) {
    return static_cast<std::int32_t>(Distance(m_readLapped.load(std::memory_order_seq_cst),
                                              m_reserved.load(std::memory_order_seq_cst)));
  }
  return Stored(m_read.load(std::memory_order_acquire), m_write.load(std::memory_order_acquire));
}

bool CQxRingBuffer::Write(const void* src, std::int32_t length) {
  if (length < 0 || m_shared) return false;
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

void CQxRingBuffer::Refresh() {
  if (!m_shared) {
    m_consumerSeenWrite = m_write.load(std::memory_order_acquire);
    return;
  }
  // Every mark walked here lies within the bytes reserved, which never pass
  // the read offset by a whole lap, so the walk ends.
  std::int32_t end = m_consumerSeenWrite;
  std::uint32_t lap = m_consumerSeenLap;
  for (;;) {
    const std::uint64_t mark = m_commits[end >> m_blockShift].load(std::memory_order_acquire);
    const std::uint32_t length = static_cast<std::uint32_t>(mark & 0xFFFFFFFFu);
    if (length == 0 || static_cast<std::uint32_t>(mark >> 32) != lap) break;
    end += static_cast<std::int32_t>(length);
    if (end >= m_capacity) {
      end -= m_capacity;
      ++lap;
    }
  }
  m_consumerSeenLap = lap;
  m_consumerSeenWrite = end;
}

bool CQxRingBuffer::HasStored(std::int32_t read, std::int32_t length) {
  if (length < 0) return false;
  // The cached view can only be behind the real one, so it can only show
  // fewer bytes: look again before answering no.
  if (length > Stored(read, m_consumerSeenWrite)) {
    Refresh();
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

CQxRingBuffer::SView CQxRingBuffer::Peek() {
  SView view{m_buffer, 0, nullptr, 0};
  if (m_buffer == nullptr) return view;
  const std::int32_t read = m_read.load(std::memory_order_relaxed);
  Refresh();
  const std::int32_t stored = Stored(read, m_consumerSeenWrite);
  const std::int32_t untilEnd = m_capacity - read;
  view.first = m_buffer + read;
  view.firstLength = stored < untilEnd ? stored : untilEnd;
  view.secondLength = stored - view.firstLength;
  if (view.secondLength > 0) view.second = m_buffer;
  return view;
}

std::int64_t CQxRingBuffer::Distance(std::uint64_t from, std::uint64_t to) const {
  const std::int64_t laps =
      static_cast<std::int64_t>(to >> 32) - static_cast<std::int64_t>(from >> 32);
  return laps * m_capacity + OffsetOf(to) - OffsetOf(from);
}

std::int32_t CQxRingBuffer::Reserve(std::int32_t length, std::int64_t* storedBefore,
                                    std::uint32_t* lap) {
  std::uint64_t reserved = m_reserved.load(std::memory_order_relaxed);
  for (;;) {
    // Stored bytes as the place to reserve sees them. A cached or freshly
    // loaded read position is never ahead of the real one, so this is never
    // less than what is really stored once `reserved` is current; when
    // `reserved` is out of date (even negative) the compare-and-swap fails.
    // The cached copy is stored with release and loaded with acquire, so
    // whoever reserves by it is ordered after the consumer's reads of the
    // bytes it frees (and its clearing of their marks), as is the producer
    // that loaded it from m_readLapped.
    std::int64_t stored = Distance(m_sharedSeenRead.load(std::memory_order_acquire), reserved);
    if (length > m_capacity - 1 - stored) {
      const std::uint64_t read = m_readLapped.load(std::memory_order_acquire);
      // Stored only when it moved: producers refused by a full buffer look
      // again and again, and would otherwise pull this line to each other.
      if (read != m_sharedSeenRead.load(std::memory_order_relaxed)) {
        m_sharedSeenRead.store(read, std::memory_order_release);
      }
      stored = Distance(read, reserved);
      if (length > m_capacity - 1 - stored) {
        // Refuse only on a current view of the reservations: one that is
        // out of date may show stored bytes that are long read.
        const std::uint64_t now = m_reserved.load(std::memory_order_relaxed);
        if (now == reserved) return -1;
        reserved = now;
        continue;
      }
    }
    const std::int32_t start = OffsetOf(reserved);
    const std::int32_t untilEnd = m_capacity - start;
    std::uint64_t laps = reserved >> 32;
    std::int32_t next;
    if (length < untilEnd) {
      next = start + length;
    } else {
      next = length - untilEnd;
      ++laps;
    }
    if (m_reserved.compare_exchange_weak(reserved, Lapped(laps, next), std::memory_order_seq_cst,
                                         std::memory_order_relaxed)) {
      *storedBefore = stored;
      *lap = static_cast<std::uint32_t>(reserved >> 32);
      return start;
    }
  }
}

std::int32_t CQxRingBuffer::RefreshQueued() {
  const std::uint64_t read = m_readLapped.load(std::memory_order_acquire);
  if (read != m_sharedSeenRead.load(std::memory_order_relaxed)) {
    m_sharedSeenRead.store(read, std::memory_order_release);
  }
  return static_cast<std::int32_t>(Distance(read, m_reserved.load(std::memory_order_relaxed)));
}

bool CQxRingBuffer::WriteShared(const void* src, std::int32_t length) {
  const SPiece piece{src, length};
  return WriteShared(&piece, 1);
}
