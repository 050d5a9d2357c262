// Reads the datagrams of a UDP fallback file one after another, in pieces of
// a megabyte, so a file of any size (or a pipe) can be read. A gzipped file
// (one that starts as gzip data does) is decompressed as it is read, and
// its offsets are those of the decompressed bytes. The bytes are checked by
// the parser of datagram.h; this class only moves them.
//
// By default reading stops at the first damage. With resync, every datagram
// is read with confirmation (datagram.h), and damage is skipped up to the
// next place where a datagram and the one after it agree; each skipped
// range is reported (kSkipped) and reading goes on after it.
#ifndef QXLOG_FALLBACKREADER_H
#define QXLOG_FALLBACKREADER_H

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "datagram.h"
#include "gzipinflater.h"

namespace qxlog {

class FallbackReader {
 public:
  enum class State {
    kReading,      // Next may answer more datagrams
    kEnd,          // every byte was read as whole datagrams
    kDamaged,      // the bytes at offset() are no datagram (fault())
    kTruncated,    // the file ends inside the datagram at offset()
    kReadError,    // reading failed (readError() holds errno)
    kSkipped,      // with resync: the bytes from skipStart() to offset() were no
                   // datagrams (fault() says what was found at skipStart());
                   // Next goes on after them
    kGzipDamaged,  // a gzipped file's compressed bytes are damaged or cut
                   // short; offset() is where the decompressed bytes stop
  };

  FallbackReader() = default;
  ~FallbackReader();
  FallbackReader(const FallbackReader&) = delete;
  FallbackReader& operator=(const FallbackReader&) = delete;

  // Opens `path` ("-" is standard input). False sets `error`.
  bool Open(const std::string& path, std::string* error);
  // Skips damage instead of stopping at it (see above). Before the first Next.
  void SetResync(bool resync) { m_resync = resync; }

  // The next datagram, valid until the next call; false once the state is no
  // longer kReading. `offset` gets the datagram's byte offset in the file.
  bool Next(Datagram* datagram, std::uint64_t* offset);

  State state() const { return m_state; }
  // Where the next datagram starts, or the damage or the cut datagram (for
  // kSkipped: where reading goes on, or the end of the file).
  std::uint64_t offset() const { return m_offset; }
  // For kSkipped: where the skipped bytes start.
  std::uint64_t skipStart() const { return m_skipStart; }
  Fault fault() const { return m_fault; }
  std::uint32_t lengthField() const { return m_lengthField; }
  int readError() const { return m_readError; }
  // Size of the file when it is a regular file, else 0.
  std::uint64_t fileSize() const { return m_fileSize; }
  // Whether the file is gzipped.
  bool gzipped() const { return m_gzip != nullptr; }
  // How far into the file reading has come: offset() for a plain file, the
  // compressed bytes taken for a gzipped one. For a progress bar.
  std::uint64_t progress() const {
    return m_gzip != nullptr ? m_gzip->compressedOffset() : m_offset;
  }
  // Bytes left after offset() when the file ended (for kTruncated).
  std::uint64_t bytesLeft() const { return m_fill - m_pos; }

  // A sentence on what stopped the reading (for kDamaged, kTruncated,
  // kReadError) or was skipped (kSkipped).
  std::string Describe() const;

 private:
  // Makes at least `needed` bytes available from m_pos on, short of the
  // end. False on a failure, after which State() is FailedState().
  bool Fill(std::size_t needed);
  // The next bytes of the file, decompressed when it is gzipped, into
  // `room` bytes at `into`: the count, 0 at the end, -1 on a failure (a
  // read error, or damaged gzip data when m_gzipError is set).
  ssize_t ReadSome(std::uint8_t* into, std::size_t room);
  State FailedState() const {
    return m_gzipError.empty() ? State::kReadError : State::kGzipDamaged;
  }
  // With resync: searches from the damage at m_offset (whose step was
  // `found`) for the place reading goes on. False on a read error.
  bool Skip(const FallbackStep& found);
  // The sentence on damage or a cut datagram at `at`.
  std::string DescribeDamage(bool truncated, std::uint64_t at, std::uint64_t left) const;

  int m_fd = -1;
  bool m_ownFd = false;
  std::vector<std::uint8_t> m_buffer;
  std::size_t m_pos = 0;
  std::size_t m_fill = 0;
  bool m_eof = false;
  State m_state = State::kReading;
  std::uint64_t m_offset = 0;
  Fault m_fault = Fault::kNone;
  std::uint32_t m_lengthField = 0;
  int m_readError = 0;
  std::uint64_t m_fileSize = 0;
  bool m_resync = false;
  // For kSkipped: where the skipped bytes start, whether they began with a
  // cut datagram, and how many bytes were left there then (for a cut one).
  std::uint64_t m_skipStart = 0;
  bool m_skipTruncated = false;
  std::uint64_t m_skipLeft = 0;
  bool m_skipToEnd = false;
  // For a gzipped file: the decompressor, the compressed bytes read and not
  // yet taken, whether the file's end was read, and what went wrong.
  std::unique_ptr<GzipInflater> m_gzip;
  std::vector<std::uint8_t> m_zin;
  std::size_t m_zpos = 0;
  std::size_t m_zfill = 0;
  bool m_zEof = false;
  std::string m_gzipError;
};

}  // namespace qxlog

#endif  // QXLOG_FALLBACKREADER_H
