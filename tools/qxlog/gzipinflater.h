// Gzipped bytes, from a file anybody may have damaged, decompressed piece by
// piece: one gzip member after another, as gzip writes them and as cat joins
// them. Nothing here does I/O; zlib does the decompressing and checks each
// member's CRC and length.
#ifndef QXLOG_GZIPINFLATER_H
#define QXLOG_GZIPINFLATER_H

#include <cstddef>
#include <cstdint>
#include <string>

namespace qxlog {

// Whether `size` bytes begin as gzip data does (1f 8b). No fallback file
// does: its first length field would say 35,615 bytes.
bool LooksGzipped(const std::uint8_t* data, std::size_t size);

class GzipInflater {
 public:
  enum class Result {
    kOk,       // go on: hand more bytes, or more room
    kDamaged,  // the bytes are no gzip data from compressedOffset() on (error())
  };

  GzipInflater();
  ~GzipInflater();
  GzipInflater(const GzipInflater&) = delete;
  GzipInflater& operator=(const GzipInflater&) = delete;

  // Decompresses from the `inSize` bytes at `in` into the `outSize` bytes of
  // room at `out`; `inUsed` and `outMade` get how many were taken and made.
  // Answers kOk with nothing made only when it needs more bytes or room.
  Result Inflate(const std::uint8_t* in, std::size_t inSize, std::size_t* inUsed, std::uint8_t* out,
                 std::size_t outSize, std::size_t* outMade);

  // Whether the bytes taken so far end at the end of a member, which is
  // where whole gzip data ends.
  bool AtMemberEnd() const { return m_betweenMembers; }
  // Compressed bytes taken so far.
  std::uint64_t compressedOffset() const { return m_taken; }
  // For kDamaged: what is wrong.
  const std::string& error() const { return m_error; }

 private:
  struct State;
  State* m_state;
  bool m_betweenMembers = false;
  bool m_damaged = false;
  std::uint64_t m_taken = 0;
  std::string m_error;
};

}  // namespace qxlog

#endif  // QXLOG_GZIPINFLATER_H
