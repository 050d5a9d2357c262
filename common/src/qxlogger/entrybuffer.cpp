// The log file writer's entry buffer. An entry is one copy into it (hex
// groups come from a table), and the buffer goes to the file with one OS
// write when the writer asks, which it does when the buffer is full.
#include "qxlogger/entrybuffer.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace {

// "%x " of one byte: its text (one or two lower-case digits and a space) and
// how many of the four bytes count.
struct SHexGroup {
  char text[3];
  unsigned char size;
};
struct SHexTable {
  SHexGroup group[256];
};

constexpr SHexTable MakeHexTable() {
  SHexTable table{};
  const char digits[] = "0123456789abcdef";
  for (int b = 0; b < 256; ++b) {
    SHexGroup& g = table.group[b];
    if (b < 16) {
      g.text[0] = digits[b];
      g.text[1] = ' ';
      g.text[2] = ' ';
      g.size = 2;
    } else {
      g.text[0] = digits[b >> 4];
      g.text[1] = digits[b & 15];
      g.text[2] = ' ';
      g.size = 3;
    }
  }
  return table;
}

constexpr SHexTable kHex = MakeHexTable();
static_assert(sizeof(SHexGroup) == 4, "a hex group is copied as four bytes");

// Pieces of an entry too long for the buffer (only a direct caller writes
// one; no record is) are assembled here.
constexpr std::size_t kLineBufferSize = 16 * 1024;

constexpr bool kLineEndIsLf = qxplat::kTextLineEndSize == 1;

// Bytes the first `n` characters of `text` take in the file.
std::size_t TextSizeOnDisk(const char* text, std::size_t n) {
  if (kLineEndIsLf) return n;
  std::size_t lineFeeds = 0;
  const char* const end = text + n;
  for (const char* p = text; p < end; ++p) {
    p = static_cast<const char*>(std::memchr(p, '\n', static_cast<std::size_t>(end - p)));
    if (p == nullptr) break;
    ++lineFeeds;
  }
  return n + lineFeeds * (qxplat::kTextLineEndSize - 1);
}

// The line end at `out`; answers the byte after it.
char* PutLineEnd(char* out) {
  std::memcpy(out, qxplat::kTextLineEnd, qxplat::kTextLineEndSize);
  return out + qxplat::kTextLineEndSize;
}

// Copies the first `n` characters of `text` to `out` as the file holds them
// (TextSizeOnDisk bytes); answers the byte after them.
char* CopyText(char* out, const char* text, std::size_t n) {
  if (kLineEndIsLf) {
    std::memcpy(out, text, n);
    return out + n;
  }
  const char* const end = text + n;
  while (text < end) {
    const char* const lineFeed =
        static_cast<const char*>(std::memchr(text, '\n', static_cast<std::size_t>(end - text)));
    const char* const stop = lineFeed != nullptr ? lineFeed : end;
    std::memcpy(out, text, static_cast<std::size_t>(stop - text));
    out += stop - text;
    if (lineFeed == nullptr) break;
    out = PutLineEnd(out);
    text = lineFeed + 1;
  }
  return out;
}

// An entry too long for the buffer, written straight to the file in pieces.
// When the OS refuses a piece, what the file took of the entry is cut off
// again and the pieces after it are not written. (Should the cut be refused,
// its start stays; no entry from a record is ever this long.)
class CLargeEntry {
 public:
  CLargeEntry(qxplat::FileHandle file, CEntryBuffer::SAppended* appended)
      : m_file(file), m_appended(appended) {}

  void Put(const void* data, std::size_t size) {
    if (m_failed || size == 0) return;
    std::int64_t end = -1;
    const std::size_t done = qxplat::AppendToFile(m_file, data, size, &end);
    m_written += static_cast<std::int64_t>(done);
    m_appended->bytes += done;
    if (done < size) {
      m_failed = true;
      static_cast<void>(qxplat::CutAppendedTail(m_file, end, m_written));
    }
  }

  // Put of the first `n` characters of a text, each "\n" as the file holds
  // it.
  void PutText(const char* text, std::size_t n) {
    if (kLineEndIsLf) {
      Put(text, n);
      return;
    }
    const char* const end = text + n;
    while (text < end) {
      const char* const lineFeed =
          static_cast<const char*>(std::memchr(text, '\n', static_cast<std::size_t>(end - text)));
      const char* const stop = lineFeed != nullptr ? lineFeed : end;
      Put(text, static_cast<std::size_t>(stop - text));
      if (lineFeed == nullptr) break;
      Put(qxplat::kTextLineEnd, qxplat::kTextLineEndSize);
      text = lineFeed + 1;
    }
  }

 private:
  const qxplat::FileHandle m_file;
  CEntryBuffer::SAppended* const m_appended;
  // The entry's bytes in the file so far, and whether the OS refused one of
  // its pieces.
  std::int64_t m_written = 0;
  bool m_failed = false;
};

}  // namespace

CEntryBuffer::CEntryBuffer()
    : m_unwrittenSince(0), m_continuation(false), m_used(0), m_entries(0) {}

std::size_t CEntryBuffer::TextEntrySize(std::size_t stampLength, const char* text, std::size_t n) {
  return stampLength + TextSizeOnDisk(text, n) + qxplat::kTextLineEndSize;
}

std::size_t CEntryBuffer::BinaryEntryRoom(std::size_t stampLength, std::size_t n) {
  // Three characters a byte at most; a count that would overflow takes more
  // room than the buffer has in any case.
  if (n > (SIZE_MAX - stampLength - qxplat::kTextLineEndSize) / 3) return SIZE_MAX;
  return stampLength + 3 * n + qxplat::kTextLineEndSize;
}

CEntryBuffer::SAppended CEntryBuffer::AppendText(qxplat::FileHandle file, const char* stamp,
                                                 std::size_t stampLength, const char* text,
                                                 std::size_t n) {
  SAppended appended{0, false};
  const std::size_t size = TextEntrySize(stampLength, text, n);
  if (size <= kSize) {
    char* const out = Reserve(size);
    // No room: the rest of a torn entry waits for a disk that refuses it, so
    // this entry is dropped as every entry is while the disk is full.
    if (out == nullptr) return appended;
    std::memcpy(out, stamp, stampLength);
    PutLineEnd(CopyText(out + stampLength, text, n));
    Commit(size, &appended);
  } else if (BeginLargeEntry(&appended)) {
    CLargeEntry large(file, &appended);
    large.Put(stamp, stampLength);
    large.PutText(text, n);
    large.Put(qxplat::kTextLineEnd, qxplat::kTextLineEndSize);
  }
  return appended;
}

CEntryBuffer::SAppended CEntryBuffer::AppendBinary(qxplat::FileHandle file, const char* stamp,
                                                   std::size_t stampLength,
                                                   const unsigned char* bytes, std::size_t n) {
  SAppended appended{0, false};
  // The longest the entry can be: three characters a byte. Each group is
  // copied as four bytes, the last one at most one byte past its three, which
  // the line end then takes.
  const std::size_t room = BinaryEntryRoom(stampLength, n);
  if (room <= kSize) {
    char* const line = Reserve(room);
    if (line == nullptr) return appended;  // dropped, as in AppendText
    std::memcpy(line, stamp, stampLength);
    char* out = line + stampLength;
    for (std::size_t i = 0; i < n; ++i) {
      const SHexGroup& g = kHex.group[bytes[i]];
      std::memcpy(out, &g, sizeof g);
      out += g.size;
    }
    out = PutLineEnd(out);
    Commit(static_cast<std::size_t>(out - line), &appended);
    return appended;
  }

  if (!BeginLargeEntry(&appended)) return appended;
  CLargeEntry large(file, &appended);
  // Room for the line end and for the last group's four-byte copy.
  char line[kLineBufferSize];
  char* const limit = line + kLineBufferSize - sizeof(SHexGroup) - qxplat::kTextLineEndSize;
  std::memcpy(line, stamp, stampLength);
  char* out = line + stampLength;
  for (std::size_t i = 0; i < n; ++i) {
    if (out > limit) {
      large.Put(line, static_cast<std::size_t>(out - line));
      out = line;
    }
    const SHexGroup& g = kHex.group[bytes[i]];
    std::memcpy(out, &g, sizeof g);
    out += g.size;
  }
  out = PutLineEnd(out);
  large.Put(line, static_cast<std::size_t>(out - line));
  return appended;
}

bool CEntryBuffer::WriteOut(qxplat::FileHandle file) {
  if (m_used == 0) return false;
  if (file == qxplat::kNoFile) {
    Drop();
    return false;
  }
  // The entries the OS takes whole stay; of the one it tears, what it took is
  // cut off the file again where that can be done.
  const std::size_t done = qxplat::AppendWhole(file, m_buffer, m_used, m_ends, m_entries);
  if (done < m_used) {
    // The file holds the first `done` bytes. The torn entry is the first
    // whose end lies past them. When its start is in the file (the cut was
    // refused, or it is the rest of an entry torn before), the rest of it
    // is kept, to be written before anything else; otherwise it is
    // dropped. The entries after it are dropped.
    const std::uint32_t* const ends = m_ends;
    const std::size_t torn = static_cast<std::size_t>(
        std::upper_bound(ends, ends + m_entries, static_cast<std::uint32_t>(done)) - ends);
    const std::size_t start = torn == 0 ? 0 : ends[torn - 1];
    const bool continued = torn == 0 && m_continuation;
    if (continued || done > start) {
      const std::size_t rest = ends[torn] - done;
      std::memmove(m_buffer, m_buffer + done, rest);
      m_used = rest;
      m_ends[0] = static_cast<std::uint32_t>(rest);
      m_entries = 1;
      m_continuation = true;
      return true;
    }
  }
  Drop();
  return true;
}

void CEntryBuffer::Drop() {
  m_used = 0;
  m_entries = 0;
  m_continuation = false;
}

char* CEntryBuffer::Reserve(std::size_t size) {
  return HasRoom(size) ? m_buffer + m_used : nullptr;
}

void CEntryBuffer::Commit(std::size_t size, SAppended* appended) {
  if (m_used == 0) m_unwrittenSince = 0;
  m_used += size;
  m_ends[m_entries++] = static_cast<std::uint32_t>(m_used);
  appended->bytes += size;
}

bool CEntryBuffer::BeginLargeEntry(SAppended* appended) {
  // The rest of a torn entry still waiting: this one would follow it.
  if (m_used != 0) return false;
  // The entry's pieces go to the file.
  appended->wrote = true;
  return true;
}
