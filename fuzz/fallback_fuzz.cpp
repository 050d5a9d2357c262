// Feeds arbitrary bytes to qxlog's reader of UDP fallback files, both whole
// and in pieces of a size the first byte picks (as a file is read), and
// checks that both walks agree and that every datagram lies inside the
// bytes given, whatever its length field says.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "datagram.h"
#include "fuzzsupport.h"

namespace {

using qxfuzz::Check;

struct Walk {
  std::vector<std::size_t> offsets;  // of every datagram
  qxlog::Step last = qxlog::Step::kEnd;
  std::size_t stoppedAt = 0;
};

Walk WalkWhole(const std::vector<std::uint8_t>& file) {
  Walk w;
  std::size_t pos = 0;
  for (;;) {
    const qxlog::FallbackStep s =
        qxlog::NextFallbackDatagram(file.data() + pos, file.size() - pos, true);
    Check(s.step != qxlog::Step::kNeedMore);
    if (s.step != qxlog::Step::kDatagram) {
      w.last = s.step;
      w.stoppedAt = pos;
      return w;
    }
    Check(s.used >= qxlog::kMinDatagram && s.used <= qxlog::kMaxDatagram);
    Check(s.used <= file.size() - pos);
    Check(s.datagram.bytes == file.data() + pos && s.datagram.size == s.used);
    Check(s.datagram.payload + s.datagram.payloadSize == file.data() + pos + s.used);
    w.offsets.push_back(pos);
    pos += s.used;
  }
}

// As the file reader does: a window that grows by `piece` bytes whenever the
// parser asks for more.
Walk WalkInPieces(const std::vector<std::uint8_t>& file, std::size_t piece) {
  Walk w;
  std::size_t pos = 0;
  std::size_t have = 0;  // bytes of the file read so far
  for (;;) {
    const bool atEnd = have == file.size();
    // Only the bytes read so far are handed over, in a buffer of their size.
    std::vector<std::uint8_t> window(file.begin() + static_cast<long>(pos),
                                     file.begin() + static_cast<long>(have));
    const qxlog::FallbackStep s = qxlog::NextFallbackDatagram(window.data(), window.size(), atEnd);
    if (s.step == qxlog::Step::kNeedMore) {
      Check(!atEnd && s.needed > window.size() && s.needed <= qxlog::kMaxDatagram);
      have = have + piece < file.size() ? have + piece : file.size();
      continue;
    }
    if (s.step != qxlog::Step::kDatagram) {
      w.last = s.step;
      w.stoppedAt = pos;
      return w;
    }
    Check(s.used <= window.size());
    w.offsets.push_back(pos);
    pos += s.used;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::size_t piece = 1 + data[0] % 64 * 37;
  const std::vector<std::uint8_t> file(data + 1, data + size);
  const Walk whole = WalkWhole(file);
  const Walk pieces = WalkInPieces(file, piece);
  Check(whole.offsets == pieces.offsets);
  Check(whole.last == pieces.last && whole.stoppedAt == pieces.stoppedAt);
  if (whole.last == qxlog::Step::kEnd) Check(whole.stoppedAt == file.size());
  return 0;
}
