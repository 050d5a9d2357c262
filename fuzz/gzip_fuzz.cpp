// Feeds arbitrary bytes, as the compressed bytes of a gzipped fallback file,
// to qxlog's gzip decompressor: once whole into ample room, and once in
// pieces and into room of sizes the first two bytes pick (as the file reader
// hands them). Both walks must make the same bytes; where the bytes are
// damaged, both stop at damage, and what each made before it is the same as
// far as the shorter reaches. The decompressed bytes are then walked as a
// fallback file, which must stay inside them.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "datagram.h"
#include "fuzzsupport.h"
#include "gzipinflater.h"

namespace {

using qxfuzz::Check;

// Decompressed bytes, capped: a tiny input may inflate a thousandfold.
constexpr std::size_t kMaxOutput = 4u << 20;

struct Result {
  std::string out;
  bool damaged = false;
  bool wholeEnd = false;  // read to the end of the input at a member's end
};

Result Walk(const std::uint8_t* data, std::size_t size, std::size_t piece, std::size_t room) {
  Result r;
  qxlog::GzipInflater inflater;
  std::vector<std::uint8_t> buffer(room);
  std::size_t pos = 0;
  while (r.out.size() < kMaxOutput) {
    const std::size_t give = size - pos < piece ? size - pos : piece;
    std::size_t used = 0;
    std::size_t made = 0;
    const qxlog::GzipInflater::Result step =
        inflater.Inflate(data + pos, give, &used, buffer.data(), buffer.size(), &made);
    Check(used <= give && made <= buffer.size());
    pos += used;
    r.out.append(reinterpret_cast<const char*>(buffer.data()), made);
    Check(inflater.compressedOffset() == pos);
    if (step == qxlog::GzipInflater::Result::kDamaged) {
      Check(made == 0 && !inflater.error().empty());
      r.damaged = true;
      return r;
    }
    if (made == 0 && used == 0) {
      // Nothing more without more bytes: the end of the input, or a piece
      // that must grow.
      if (pos == size) {
        r.wholeEnd = inflater.AtMemberEnd();
        return r;
      }
      if (give == size - pos) return r;
      piece *= 2;
    }
  }
  return r;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const std::size_t piece = 1 + data[0] % 64;
  const std::size_t room = 1 + data[1] % 97;
  data += 2;
  size -= 2;
  const Result whole = Walk(data, size, size == 0 ? 1 : size, 1u << 20);
  const Result pieces = Walk(data, size, piece, room);
  const std::size_t shorter =
      whole.out.size() < pieces.out.size() ? whole.out.size() : pieces.out.size();
  Check(whole.out.compare(0, shorter, pieces.out, 0, shorter) == 0);
  if (whole.out.size() < kMaxOutput && pieces.out.size() < kMaxOutput) {
    Check(whole.damaged == pieces.damaged);
    Check(whole.wholeEnd == pieces.wholeEnd);
    if (!whole.damaged) Check(whole.out == pieces.out);
  }

  // The decompressed bytes as a fallback file, walked whole.
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(whole.out.data());
  std::size_t pos = 0;
  for (;;) {
    const qxlog::FallbackStep s =
        qxlog::NextFallbackDatagram(bytes + pos, whole.out.size() - pos, true, false);
    if (s.step != qxlog::Step::kDatagram) break;
    Check(s.used >= qxlog::kMinDatagram && s.used <= whole.out.size() - pos);
    pos += s.used;
  }
  return 0;
}
