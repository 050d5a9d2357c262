// Feeds arbitrary bytes, broken heads included, through a queue to the logger
// thread's record reader, and checks what every answer must hold: a record
// comes out as the very bytes posted, no payload is longer than a record can
// carry, an open payload's texts end inside their fields, each answer but
// "empty" covers bytes of the queue and no more than are there, and the
// reader never reads past its buffer or the queue's view (which
// AddressSanitizer watches).
//
// Input: two bytes that place the queue's offsets (so records wrap at every
// point of the storage), one byte that sets the size of the pieces the rest
// is posted in, then the bytes to post. The reader walks what the queue
// holds after each piece, as the logger thread does, and takes out what it
// walked, so records may also be cut between two pieces.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "fuzzsupport.h"
#include "qxassert.h"
#include "qxlogger/loggerthread.h"
#include "qxlogger/logrecords.h"
#include "ringbuffer.h"

namespace {

using qxfuzz::Check;

void IgnoreAssertion(const char*, const char*, int) {}

CQxRingBuffer& Queue() {
  static CQxRingBuffer* queue = [] {
    qx::SetAssertHandler(&IgnoreAssertion);
    CQxRingBuffer* q = new CQxRingBuffer;
    Check(q->Init(CLoggerThread::kQueueSize));
    return q;
  }();
  return *queue;
}

// Moves both offsets of the empty queue to `offset`.
void PlaceAt(CQxRingBuffer& queue, std::int32_t offset) {
  static std::vector<unsigned char> filler(CLoggerThread::kQueueSize);
  std::int32_t step = offset - queue.ReadOffset();
  if (step < 0) step += queue.Capacity();
  Check(queue.Write(filler.data(), step));
  queue.Skip(step);
  Check(queue.ReadOffset() == offset && queue.WriteOffset() == offset);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 3) return 0;
  CQxRingBuffer& queue = Queue();
  PlaceAt(queue, static_cast<std::int32_t>((data[0] | data[1] << 8) * 4 % queue.Capacity()));
  const std::size_t piece = 1 + static_cast<std::size_t>(data[2]) * 17;
  const std::uint8_t* stream = data + 3;
  const std::size_t length = size - 3;

  std::size_t posted = 0;  // bytes of `stream` posted so far
  LogRecordBuffer buf;
  while (posted < length) {
    std::size_t n = length - posted < piece ? length - posted : piece;
    const std::int32_t room = queue.Capacity() - 1 - queue.Queued();
    if (n > static_cast<std::size_t>(room)) n = static_cast<std::size_t>(room);
    Check(queue.Write(stream + posted, static_cast<std::int32_t>(n)));
    posted += n;

    const CQxRingBuffer::SView view = queue.Peek();
    // Where in the stream the view starts.
    const std::size_t base = posted - static_cast<std::size_t>(view.Size());
    std::int32_t walked = 0;
    for (;;) {
      CLoggerThread::SRecord record;
      const CLoggerThread::RecordTaken taken =
          CLoggerThread::TakeRecordAt(view, walked, &record, buf);
      if (taken == CLoggerThread::RecordTaken::kEmpty) {
        Check(view.Size() - walked < static_cast<std::int32_t>(sizeof(SLogHead)));
        break;
      }
      Check(record.size > 0 && record.size <= view.Size() - walked);
      const std::size_t at = base + static_cast<std::size_t>(walked);
      walked += record.size;
      if (taken != CLoggerThread::RecordTaken::kRecord) continue;

      const SLogHead& head = record.stHead;
      Check(std::memcmp(&head, stream + at, sizeof head) == 0);
      const bool hasPayload = head.wCmd != LOG_CMD_CLOSE;
      Check(head.wCmd >= LOG_CMD_OPEN && head.wCmd <= LOG_CMD_BINARY);
      Check(head.wLen <= kLogPayloadMax);
      Check(static_cast<std::size_t>(record.size) == sizeof head + (hasPayload ? head.wLen : 0u));
      if (hasPayload) {
        Check(std::memcmp(record.payload, stream + at + sizeof head, head.wLen) == 0);
      }
      if (head.wCmd == LOG_CMD_OPEN) {
        SLogOpen open;
        CLoggerThread::ReadOpenPayload(record.payload, head.wLen, &open);
        Check(std::memchr(open.szDir, 0, sizeof open.szDir) != nullptr);
        Check(std::memchr(open.szName, 0, sizeof open.szName) != nullptr);
      }
    }
    queue.Skip(walked);
  }
  // A cut head may be left; the next input starts on an empty queue.
  queue.Skip(queue.Queued());
  return 0;
}
