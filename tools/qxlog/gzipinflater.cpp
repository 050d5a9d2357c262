#include "gzipinflater.h"

#include <zlib.h>

#include <limits>

namespace qxlog {

struct GzipInflater::State {
  z_stream z{};
  bool ready = false;
};

bool LooksGzipped(const std::uint8_t* data, std::size_t size) {
  return size >= 2 && data[0] == 0x1f && data[1] == 0x8b;
}

GzipInflater::GzipInflater() : m_state(new State) {
  // 15 + 16: a gzip wrapper with the largest window.
  m_state->ready = inflateInit2(&m_state->z, 15 + 16) == Z_OK;
  if (!m_state->ready) {
    m_damaged = true;
    m_error = "zlib cannot start";
  }
}

GzipInflater::~GzipInflater() {
  if (m_state->ready) inflateEnd(&m_state->z);
  delete m_state;
}

GzipInflater::Result GzipInflater::Inflate(const std::uint8_t* in, std::size_t inSize,
                                           std::size_t* inUsed, std::uint8_t* out,
                                           std::size_t outSize, std::size_t* outMade) {
  *inUsed = 0;
  *outMade = 0;
  if (m_damaged) return Result::kDamaged;
  z_stream& z = m_state->z;
  // zlib counts in uInt; a larger piece is taken a bit at a time by the caller's
  // next calls.
  constexpr std::size_t kMaxPiece = std::numeric_limits<uInt>::max();
  const std::size_t inPiece = inSize < kMaxPiece ? inSize : kMaxPiece;
  const std::size_t outPiece = outSize < kMaxPiece ? outSize : kMaxPiece;
  std::size_t taken = 0;
  std::size_t made = 0;
  // zlib may hold decompressed bytes after it took the last compressed ones,
  // so it is asked while there is room, until it makes no progress.
  while (made < outPiece) {
    if (m_betweenMembers) {
      // Another member, or bytes that are no gzip data.
      if (taken == inPiece) break;
      if (in[taken] != 0x1f) {
        m_damaged = true;
        m_error = "bytes after the end of the gzip data";
        break;
      }
      inflateReset(&z);
      m_betweenMembers = false;
    }
    z.next_in = const_cast<Bytef*>(in + taken);
    z.avail_in = static_cast<uInt>(inPiece - taken);
    z.next_out = out + made;
    z.avail_out = static_cast<uInt>(outPiece - made);
    const int rc = inflate(&z, Z_NO_FLUSH);
    const std::size_t took = (inPiece - taken) - z.avail_in;
    const std::size_t gave = (outPiece - made) - z.avail_out;
    taken += took;
    made += gave;
    m_taken += took;
    if (rc == Z_STREAM_END) {
      m_betweenMembers = true;
      continue;
    }
    if (rc == Z_OK && (took > 0 || gave > 0)) continue;
    if (rc == Z_OK || rc == Z_BUF_ERROR) break;  // needs more bytes
    m_damaged = true;
    m_error = z.msg != nullptr ? z.msg : "zlib error " + std::to_string(rc);
    break;
  }
  *inUsed = taken;
  *outMade = made;
  // Bytes decompressed before damage are answered first; the damage is
  // answered by the next call.
  return m_damaged && made == 0 ? Result::kDamaged : Result::kOk;
}

}  // namespace qxlog
