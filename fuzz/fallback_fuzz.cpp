// Feeds arbitrary bytes to qxlog's reader of UDP fallback files, both whole
// and in pieces of a size the first byte picks (as a file is read), and
// checks that both walks agree and that every datagram lies inside the
// bytes given, whatever its length field says. The second byte picks
// whether damage stops the walk or is skipped (resync); a walk that skips
// covers every byte exactly once, with datagrams and skipped ranges.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

#include "datagram.h"
#include "fuzzsupport.h"

namespace {

using qxfuzz::Check;

struct Walk {
  std::vector<std::pair<std::size_t, std::size_t>> datagrams;  // offset, size
  std::vector<std::pair<std::size_t, std::size_t>> skips;      // offset, end
  qxlog::Step last = qxlog::Step::kEnd;
  std::size_t stoppedAt = 0;
};

Walk WalkWhole(const std::vector<std::uint8_t>& file, bool resync) {
  Walk w;
  std::size_t pos = 0;
  for (;;) {
    const qxlog::FallbackStep s =
        qxlog::NextFallbackDatagram(file.data() + pos, file.size() - pos, true, resync);
    Check(s.step != qxlog::Step::kNeedMore);
    if (s.step == qxlog::Step::kDatagram) {
      Check(s.used >= qxlog::kMinDatagram && s.used <= qxlog::kMaxDatagram);
      Check(s.used <= file.size() - pos);
      Check(s.datagram.bytes == file.data() + pos && s.datagram.size == s.used);
      Check(s.datagram.payload + s.datagram.payloadSize == file.data() + pos + s.used);
      w.datagrams.emplace_back(pos, s.used);
      pos += s.used;
      continue;
    }
    if (s.step == qxlog::Step::kEnd || !resync) {
      w.last = s.step;
      w.stoppedAt = pos;
      return w;
    }
    const qxlog::ResyncStep r =
        qxlog::FindResyncPoint(file.data() + pos, file.size() - pos, 1, true);
    Check(r.result != qxlog::ResyncStep::kNeedMore);
    Check(r.offset >= 1 && r.offset <= file.size() - pos);
    if (r.result == qxlog::ResyncStep::kNone) Check(r.offset == file.size() - pos);
    w.skips.emplace_back(pos, pos + r.offset);
    pos += r.offset;
  }
}

// As the file reader does: a window that grows by `piece` bytes whenever the
// parser asks for more, and at least by what it asks for.
Walk WalkInPieces(const std::vector<std::uint8_t>& file, std::size_t piece, bool resync) {
  Walk w;
  std::size_t pos = 0;
  std::size_t have = 0;  // bytes of the file read so far
  auto grow = [&](std::size_t needed) {
    std::size_t to = have + piece;
    if (to < pos + needed) to = pos + needed;
    have = to < file.size() ? to : file.size();
  };
  std::size_t from = 0;
  bool skipping = false;
  std::size_t skipStart = 0;
  for (;;) {
    const bool atEnd = have == file.size();
    // Only the bytes read so far are handed over, in a buffer of their size.
    std::vector<std::uint8_t> window(file.begin() + static_cast<long>(pos),
                                     file.begin() + static_cast<long>(have));
    if (skipping) {
      const qxlog::ResyncStep r = qxlog::FindResyncPoint(window.data(), window.size(), from, atEnd);
      Check(r.offset <= window.size() || r.result == qxlog::ResyncStep::kNeedMore);
      pos += r.offset;
      if (r.result == qxlog::ResyncStep::kNeedMore) {
        Check(!atEnd && r.needed > window.size() && r.needed - r.offset <= qxlog::kMaxNeeded);
        grow(r.needed - r.offset);
        from = 0;
        continue;
      }
      w.skips.emplace_back(skipStart, pos);
      skipping = false;
      continue;
    }
    const qxlog::FallbackStep s =
        qxlog::NextFallbackDatagram(window.data(), window.size(), atEnd, resync);
    if (s.step == qxlog::Step::kNeedMore) {
      Check(!atEnd && s.needed > window.size() && s.needed <= qxlog::kMaxNeeded);
      grow(s.needed);
      continue;
    }
    if (s.step == qxlog::Step::kDatagram) {
      Check(s.used <= window.size());
      w.datagrams.emplace_back(pos, s.used);
      pos += s.used;
      continue;
    }
    if (s.step == qxlog::Step::kEnd || !resync) {
      w.last = s.step;
      w.stoppedAt = pos;
      return w;
    }
    skipping = true;
    skipStart = pos;
    from = 1;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const std::size_t piece = 1 + data[0] % 64 * 37;
  const bool resync = (data[1] & 1) != 0;
  const std::vector<std::uint8_t> file(data + 2, data + size);
  const Walk whole = WalkWhole(file, resync);
  const Walk pieces = WalkInPieces(file, piece, resync);
  Check(whole.datagrams == pieces.datagrams && whole.skips == pieces.skips);
  Check(whole.last == pieces.last && whole.stoppedAt == pieces.stoppedAt);
  if (whole.last == qxlog::Step::kEnd) Check(whole.stoppedAt == file.size());
  if (resync) {
    // Datagrams and skipped ranges follow one another without a gap to the
    // end of the file.
    std::size_t d = 0;
    std::size_t k = 0;
    std::size_t at = 0;
    while (d < whole.datagrams.size() || k < whole.skips.size()) {
      if (d < whole.datagrams.size() && whole.datagrams[d].first == at) {
        at += whole.datagrams[d++].second;
      } else {
        Check(k < whole.skips.size() && whole.skips[k].first == at);
        Check(whole.skips[k].second > at);
        at = whole.skips[k++].second;
      }
    }
    Check(at == file.size() && whole.last == qxlog::Step::kEnd);
  }
  return 0;
}
