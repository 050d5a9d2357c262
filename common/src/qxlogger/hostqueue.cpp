/*
 * Lays a host thread's queue out in one block of memory: the CHostQueue object, then the main
 * ring's records and marks, then the nested ring's. MappingSize and Make both work from LayOut, so
 * they must be given the same mainBytes and page.
 */
#include "qxlogger/hostqueue.h"

#include <new>

#include "qxlogger/logrecords.h"

namespace {

// Every record is at least its head long: one mark per head's bytes of ring.
constexpr std::int32_t kBytesPerMark = static_cast<std::int32_t>(sizeof(SLogHead));

std::size_t RoundUp(std::size_t n, std::size_t to) { return (n + to - 1) / to * to; }

// Where each part of a queue lies in its mapping, from its start.
struct SLayout {
  std::size_t mainRecords;
  std::size_t mainMarks;
  std::size_t nestedRecords;
  std::size_t nestedMarks;
  std::size_t size;
};

SLayout LayOut(std::int32_t mainBytes, std::size_t page) {
  SLayout at;
  const auto marksOf = [](std::int32_t bytes) {
    // With a head of 8 bytes, 8192 bytes of ring get 1024 marks, which take another 8192 bytes.
    return static_cast<std::size_t>(bytes / kBytesPerMark) * sizeof(std::uint64_t);
  };
  at.mainRecords = RoundUp(sizeof(CHostQueue), 64);
  at.mainMarks = at.mainRecords + static_cast<std::size_t>(mainBytes);
  at.nestedRecords = at.mainMarks + marksOf(mainBytes);
  at.nestedMarks = at.nestedRecords + static_cast<std::size_t>(CHostQueue::kNestedBytes);
  at.size = RoundUp(at.nestedMarks + marksOf(CHostQueue::kNestedBytes), page);
  return at;
}

}  // namespace

void CHostRing::Attach(unsigned char* records, std::int32_t bytes, std::uint64_t* marks) {
  m_ring.Attach(records, bytes);
  m_marks = marks;
  // The number of marks is a power of two, as `bytes` is, so a mask wraps the index: 8192 bytes
  // give mask 1023, and count 1024 lands on mark 0 again.
  m_markMask = static_cast<std::uint32_t>(bytes / kBytesPerMark) - 1u;
  m_posted = 0;
  m_taken = 0;
  m_marksOff = false;
}

std::size_t CHostQueue::MappingSize(std::int32_t mainBytes, std::size_t page) {
  return LayOut(mainBytes, page).size;
}

CHostQueue* CHostQueue::Make(void* mapping, std::int32_t mainBytes, std::size_t page) {
  const SLayout at = LayOut(mainBytes, page);
  unsigned char* base = static_cast<unsigned char*>(mapping);
  // Built at the mapping's first byte, so the queue's address is also the one Retire unmaps.
  CHostQueue* queue = new (mapping) CHostQueue;
  queue->main.Attach(base + at.mainRecords, mainBytes,
                     reinterpret_cast<std::uint64_t*>(base + at.mainMarks));
  queue->nested.Attach(base + at.nestedRecords, kNestedBytes,
                       reinterpret_cast<std::uint64_t*>(base + at.nestedMarks));
  return queue;
}
