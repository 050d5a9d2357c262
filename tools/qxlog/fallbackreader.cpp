/*
 * Feeds a parser from one sliding buffer and turns its verdicts into reader states. Next hands the
 * unread bytes, m_buffer from m_pos to m_fill, to NextFallbackDatagram; when that wants more, Fill
 * moves them to the front and ReadSome appends plain or decompressed bytes. m_pos is relative to
 * the buffer and falls back to 0 in Fill, while m_offset counts from the start of the data and
 * only grows, so both must advance together. Open has to succeed before Next can yield anything.
 * With resync, damage goes through Skip, and the following Next call resumes.
 */
#include "fallbackreader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "cli.h"

namespace qxlog {

namespace {

constexpr std::size_t kReadSize = 1u << 20;

}  // namespace

FallbackReader::~FallbackReader() {
  if (m_ownFd && m_fd >= 0) ::close(m_fd);
}

bool FallbackReader::Open(const std::string& path, std::string* error) {
  if (path == "-") {
    m_fd = STDIN_FILENO;
    m_ownFd = false;
  } else {
    m_fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (m_fd < 0) {
      *error = "cannot open " + path + ": " + ErrnoText(errno);
      return false;
    }
    m_ownFd = true;
  }
  struct stat st {};
  // Opening a directory read-only succeeds, so it is caught here rather than at the first read.
  // The descriptor is already owned, and the destructor closes it on this and later failures.
  if (::fstat(m_fd, &st) == 0 && S_ISDIR(st.st_mode)) {
    *error = path + " is a directory";
    return false;
  }
  if (::fstat(m_fd, &st) == 0 && S_ISREG(st.st_mode)) {
    m_fileSize = static_cast<std::uint64_t>(st.st_size);
  }
  // With less than kMaxDatagram bytes left over in the buffer, there is still room for more than
  // kReadSize new ones.
  m_buffer.resize(kReadSize + kMaxDatagram);
  // The first bytes tell a gzipped file; they stay as the file's first
  // bytes, or the first compressed ones.
  while (!m_eof && m_fill < 2) {
    // A pipe may deliver a single byte, hence the loop up to two. Whatever else arrives is kept,
    // since a pipe cannot be rewound.
    const ssize_t n = ::read(m_fd, m_buffer.data() + m_fill, m_buffer.size() - m_fill);
    if (n < 0) {
      if (errno == EINTR) continue;
      *error = "cannot read " + path + ": " + ErrnoText(errno);
      return false;
    }
    if (n == 0) m_eof = true;
    m_fill += static_cast<std::size_t>(n);
  }
  if (LooksGzipped(m_buffer.data(), m_fill)) {
    m_gzip.reset(new GzipInflater);
    m_zin.assign(m_buffer.begin(), m_buffer.begin() + static_cast<std::ptrdiff_t>(m_fill));
    // The first read may have taken more than the compressed bytes' piece.
    m_zin.resize(m_fill > kReadSize ? m_fill : kReadSize);
    m_zfill = m_fill;
    m_zEof = m_eof;
    m_fill = 0;
    // From here m_eof means the end of the decompressed data; the end of the compressed input is
    // tracked in m_zEof.
    m_eof = false;
  }
  return true;
}

ssize_t FallbackReader::ReadSome(std::uint8_t* into, std::size_t room) {
  if (m_gzip == nullptr) {
    for (;;) {
      const ssize_t n = ::read(m_fd, into, room);
      if (n >= 0 || errno != EINTR) {
        // errno is saved at once, before another call can overwrite it.
        if (n < 0) m_readError = errno;
        return n;
      }
    }
  }
  // Compressed bytes left from an earlier call are decompressed before the file is read again.
  bool wantMore = m_zpos == m_zfill;
  for (;;) {
    if (wantMore && !m_zEof) {
      // The bytes not yet taken go to the front, and more follow them.
      if (m_zpos > 0) {
        std::memmove(m_zin.data(), m_zin.data() + m_zpos, m_zfill - m_zpos);
        m_zfill -= m_zpos;
        m_zpos = 0;
      }
      const ssize_t n = ::read(m_fd, m_zin.data() + m_zfill, m_zin.size() - m_zfill);
      if (n < 0) {
        if (errno == EINTR) continue;
        m_readError = errno;
        return -1;
      }
      if (n == 0) m_zEof = true;
      m_zfill += static_cast<std::size_t>(n);
    }
    std::size_t used = 0;
    std::size_t made = 0;
    const GzipInflater::Result r =
        m_gzip->Inflate(m_zin.data() + m_zpos, m_zfill - m_zpos, &used, into, room, &made);
    m_zpos += used;
    // Output comes before the verdict: bytes made ahead of damage are still delivered, and the
    // result is judged only when a call made none.
    if (made > 0) return static_cast<ssize_t>(made);
    if (r == GzipInflater::Result::kDamaged) {
      m_gzipError = "the gzip data is damaged at compressed byte " +
                    std::to_string(m_gzip->compressedOffset()) + ": " + m_gzip->error();
      return -1;
    }
    if (m_zEof && (m_zpos == m_zfill || used == 0)) {
      // The end is good only when every compressed byte was taken and the last gzip member is
      // complete.
      if (m_zpos == m_zfill && m_gzip->AtMemberEnd()) return 0;
      m_gzipError = "the gzip data ends early, after " +
                    std::to_string(m_gzip->compressedOffset()) +
                    " compressed bytes: the file is cut short";
      return -1;
    }
    // No output came, so the next round reads more input even if some is still untaken.
    wantMore = true;
  }
}

bool FallbackReader::Fill(std::size_t needed) {
  // This move overwrites bytes handed out earlier, which is why a datagram lasts only until the
  // next call.
  if (m_pos > 0) {
    std::memmove(m_buffer.data(), m_buffer.data() + m_pos, m_fill - m_pos);
    m_fill -= m_pos;
    m_pos = 0;
  }
  // Each read asks for all the room there is, so steps are large.
  while (!m_eof && m_fill < needed) {
    const ssize_t n = ReadSome(m_buffer.data() + m_fill, m_buffer.size() - m_fill);
    if (n < 0) return false;
    if (n == 0) m_eof = true;
    m_fill += static_cast<std::size_t>(n);
  }
  // True does not promise `needed` bytes: at the end there may be fewer, and the parser, told so
  // by m_eof, decides what that means.
  return true;
}

bool FallbackReader::Next(Datagram* datagram, std::uint64_t* offset) {
  if (m_state == State::kSkipped) m_state = m_skipToEnd ? State::kEnd : State::kReading;
  // Every state but kReading and kSkipped is final, so repeated calls keep answering false and
  // m_offset stays put.
  if (m_state != State::kReading || m_fd < 0) return false;
  for (;;) {
    const FallbackStep s =
        NextFallbackDatagram(m_buffer.data() + m_pos, m_fill - m_pos, m_eof, m_resync);
    switch (s.step) {
      case Step::kDatagram:
        *datagram = s.datagram;
        *offset = m_offset;
        m_pos += s.used;
        m_offset += s.used;
        return true;
      case Step::kNeedMore:
        if (!Fill(s.needed)) {
          m_state = FailedState();
          return false;
        }
        continue;
      case Step::kEnd:
        m_state = State::kEnd;
        return false;
      case Step::kDamaged:
      case Step::kTruncated:
        if (m_resync) {
          // Even a successful skip answers false, with state kSkipped, so the caller can report
          // the range before calling Next again.
          if (!Skip(s)) m_state = FailedState();
          return false;
        }
        // m_pos and m_offset stay at the fault, so offset() and bytesLeft() describe it.
        m_state = s.step == Step::kDamaged ? State::kDamaged : State::kTruncated;
        m_fault = s.fault;
        m_lengthField = s.lengthField;
        return false;
    }
  }
}

bool FallbackReader::Skip(const FallbackStep& found) {
  m_skipStart = m_offset;
  m_skipTruncated = found.step == Step::kTruncated;
  // Taken before the search, which moves m_pos and may refill the buffer.
  m_skipLeft = m_fill - m_pos;
  m_fault = found.fault;
  m_lengthField = found.lengthField;
  // The damaged byte itself starts nothing; the search begins after it.
  std::size_t from = 1;
  for (;;) {
    const ResyncStep r = FindResyncPoint(m_buffer.data() + m_pos, m_fill - m_pos, from, m_eof);
    m_pos += r.offset;
    m_offset += r.offset;
    if (r.result != ResyncStep::kNeedMore) {
      m_skipToEnd = r.result == ResyncStep::kNone;
      m_state = State::kSkipped;
      return true;
    }
    // What lies before r.offset can start no datagram: it is dropped, and
    // the search goes on from there with more bytes.
    if (!Fill(r.needed - r.offset)) return false;
    // m_pos now stands on the first candidate, so the search starts at it. r.needed counted from
    // the old m_pos: with offset 40 and needed 100, Fill is asked for 60.
    from = 0;
  }
}

std::string FallbackReader::DescribeDamage(bool truncated, std::uint64_t at,
                                           std::uint64_t left) const {
  const std::string where =
      std::to_string(at) + (m_gzip != nullptr ? " of the decompressed data" : "");
  if (!truncated) {
    return "damaged at byte " + where + ": " + DescribeFault(m_fault, m_lengthField, 0);
  }
  // With the length field itself cut, there is no datagram length to quote.
  if (left < kLengthFieldSize) {
    return "truncated at byte " + where + ": " + std::to_string(left) +
           " bytes left, fewer than a length field";
  }
  return "truncated at byte " + where + ": the datagram there has " +
         std::to_string(m_lengthField) + " bytes, the file ends after " + std::to_string(left);
}

std::string FallbackReader::Describe() const {
  switch (m_state) {
    case State::kDamaged:
      return DescribeDamage(false, m_offset, 0);
    case State::kTruncated:
      return DescribeDamage(true, m_offset, bytesLeft());
    case State::kSkipped:
      // m_offset is the first byte not skipped, so the range ends one before it: start 100 and
      // offset 150 give "100 to 149 (50 bytes)".
      return DescribeDamage(m_skipTruncated, m_skipStart, m_skipLeft) + "; skipped bytes " +
             std::to_string(m_skipStart) + " to " + std::to_string(m_offset - 1) + " (" +
             std::to_string(m_offset - m_skipStart) + " bytes)" +
             (m_skipToEnd ? ", to the end of the file" : "");
    case State::kReadError:
      if (m_gzip != nullptr) {
        return "cannot read at compressed byte " + std::to_string(progress()) + ": " +
               ErrnoText(m_readError);
      }
      return "cannot read at byte " + std::to_string(m_offset) + ": " + ErrnoText(m_readError);
    case State::kGzipDamaged:
      return m_gzipError + "; the datagrams read end at byte " + std::to_string(m_offset) +
             " of the decompressed data";
    case State::kReading:
    case State::kEnd:
      break;
  }
  return "read to its end";
}

}  // namespace qxlog
