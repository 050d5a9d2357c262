// One host thread's queue of command records for the logger thread: its
// rings, each record beside its order mark (see loggerthread.cpp for how the
// logger thread merges the rings of all threads).
#ifndef QXCOMMON_QXLOGGER_HOSTQUEUE_H
#define QXCOMMON_QXLOGGER_HOSTQUEUE_H

#include <cstddef>
#include <cstdint>

#include "ringbuffer.h"

// A ring of whole records with one producer (one host thread, at one depth of
// its logger calls) and one consumer (the logger thread): a CQxRingBuffer used
// as it is, each record appended whole with one Write and its room rule, and
// beside it, in storage of its own, the order mark of every record in record
// order. A record is at least a head (8 bytes) long and the ring stores fewer
// than its capacity, so capacity / 8 marks always cover the records stored.
//
// Producer:   Post.        Consumer: Peek, MarkOf, GiveBack.
// Marks are plain words: the producer writes a record's mark before the
// ring's release store publishes the record, and the consumer reads it after
// the acquire load that found the record; a mark's word is written again only
// after the consumer has given its record's bytes back, which the producer
// learns with an acquire load.
class CHostRing {
 public:
  CHostRing() = default;
  CHostRing(const CHostRing&) = delete;
  CHostRing& operator=(const CHostRing&) = delete;

  // Sets the ring up, empty, over `bytes` bytes of records at `records` and
  // bytes / 8 marks at `marks` (`bytes` a power of two of at least 16).
  void Attach(unsigned char* records, std::int32_t bytes, std::uint64_t* marks);

  // Producer: appends the record made of `pieces`, marked `mark`, all or
  // nothing, by the ring's room rule; `queued` as CQxRingBuffer::Write.
  bool Post(const CQxRingBuffer::SPiece* pieces, int count, std::uint64_t mark,
            std::int32_t* queued) {
    m_marks[m_posted & m_markMask] = mark;
    if (!m_ring.Write(pieces, count, queued)) return false;
    ++m_posted;
    // The next records' bytes and marks are fetched for writing now, while
    // the host goes on with other work.
    m_ring.FetchAheadForWriting(kPrefetchBytes);
    qxplat::FetchLinesForWriting(&m_marks[(m_posted + kMarksPerLine) & m_markMask],
                             sizeof(std::uint64_t));
    return true;
  }

  // Consumer: the records published now, whole, in order, left in place.
  CQxRingBuffer::SView Peek() { return m_ring.Peek(); }
  // Consumer: the mark of the record `k` records behind the first one not
  // yet given back (0: that record itself).
  std::uint64_t MarkOf(std::uint32_t k) const { return m_marks[(m_taken + k) & m_markMask]; }
  // Consumer: where MarkOf reads, for a reader that walks the records itself:
  // the mark of the record k records behind the first one not given back
  // now is marks[(Taken() + k) & MarkMask()], however many it gives back
  // meanwhile.
  const std::uint64_t* Marks() const { return m_marks; }
  std::uint32_t MarkMask() const { return m_markMask; }
  std::uint32_t Taken() const { return m_taken; }
  // Consumer: gives the first `records` records, `bytes` bytes in all, back.
  void GiveBack(std::uint32_t records, std::int32_t bytes) {
    m_taken += records;
    m_ring.Skip(bytes);
  }
  // Consumer: a broken record made it give back bytes of an unknown number
  // of records as one, so later marks may be read a few records off (which
  // moves the ring's records only among other rings' records).
  void NoteMarksOff() { m_marksOff = true; }
  bool MarksOff() const { return m_marksOff; }

  // Bytes stored at about this moment; any thread may ask.
  std::int32_t Queued() const { return m_ring.Queued(); }
  std::int32_t Capacity() const { return m_ring.Capacity(); }

 private:
  // How far ahead of its writes the producer fetches the ring's bytes: the
  // next few records of a usual length.
  static constexpr std::int32_t kPrefetchBytes = 512;
  static constexpr std::uint32_t kMarksPerLine = 64 / sizeof(std::uint64_t);

  CQxRingBuffer m_ring;
  std::uint64_t* m_marks = nullptr;
  std::uint32_t m_markMask = 0;
  alignas(64) std::uint32_t m_posted = 0;  // records posted; the producer's alone
  alignas(64) std::uint32_t m_taken = 0;   // records given back; the consumer's alone
  bool m_marksOff = false;                 // the consumer's alone
};

// A host thread's queue, laid out in one mapping of its own: the ring of its
// calls (`main`) and a small ring for the calls of a signal handler that
// interrupted one of them (`nested`), each with its marks.
struct CHostQueue {
  // The nested ring holds one record of the largest size at least.
  static constexpr std::int32_t kNestedBytes = 8192;

  CHostRing main;
  CHostRing nested;

  // The bytes a queue whose main ring holds `mainBytes` takes, a whole
  // number of `page` bytes.
  static std::size_t MappingSize(std::int32_t mainBytes, std::size_t page);
  // Lays a queue out over `mapping` (MappingSize bytes, zeroed) and answers
  // it, both rings empty.
  static CHostQueue* Make(void* mapping, std::int32_t mainBytes, std::size_t page);
};

#endif  // QXCOMMON_QXLOGGER_HOSTQUEUE_H
