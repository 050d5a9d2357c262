// The log file writer. Each entry costs one copy into the writer's buffer:
// the owner reads the clock once for many entries (AppendText, AppendBinary),
// the local time is converted and the stamp formatted once per second, the
// date and the open retries are looked at only when the second changes, the
// file's size is counted here and read from the file only once a second or
// near the roll-over limit, hex groups come from a table, and the buffer goes
// to the file with one OS write when full.
#include "qxlogger/basiclogger.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "directory.h"
#include "platform/platform.h"
#include "qxlogger/logstamp.h"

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

// Pieces of an entry too long for the writer's buffer (only a direct caller
// writes one; no record is) are assembled here.
constexpr std::size_t kLineBufferSize = 16 * 1024;

// Text files end their lines in qxplat::kTextLineEnd (CR LF on Windows):
// every "\n" of an entry, its own line end included, is written as that, as
// a text-mode stream would store it, so the buffer holds exactly the bytes
// that reach the disk and the count of the file's bytes stays exact.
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

bool SameDay(const std::tm& a, const std::tm& b) {
  return a.tm_year == b.tm_year && a.tm_mon == b.tm_mon && a.tm_mday == b.tm_mday;
}

bool SameMonth(const std::tm& a, const std::tm& b) {
  return a.tm_year == b.tm_year && a.tm_mon == b.tm_mon;
}

// The stamp before each entry of `t`, the log stamp and a space, into `out`
// of `size` (kLogStampRoom) bytes; answers its length.
std::size_t FormatStamp(const std::tm& t, char* out, std::size_t size) {
  const std::size_t n = FormatLogStamp(LogDateOf(t), out, size - 1);
  out[n] = ' ';
  out[n + 1] = '\0';
  return n + 1;
}

}  // namespace

CBasicLogger::CBasicLogger()
    : m_mode(0),
      m_loggerId(0),
      m_dir{},
      m_name{},
      m_file(qxplat::kNoFile),
      m_dirty(false),
      m_rollCount(0),
      m_fileDate{},
      m_lastTime{},
      m_refused(false),
      m_position(0),
      m_recheck(false),
      m_sizeReadAt(0),
      m_noNumberedName(false),
      m_triedOpen(false),
      m_openTriedAt(0),
      m_rollFailed(false),
      m_rollFailedAt(0),
      m_readTime(0),
      m_haveReading(false),
      m_haveClock(false),
      m_clockTime(0),
      m_now{},
      m_stampLength(0),
      m_stamp{},
      m_largeWritten(0),
      m_largeFailed(false),
      m_unwrittenSince(0),
      m_continuation(false),
      m_used(0),
      m_entries(0) {
  m_stampLength = FormatStamp(m_now, m_stamp, sizeof m_stamp);
}

CBasicLogger::~CBasicLogger() { CloseFile(); }

bool CBasicLogger::Open(std::int32_t mode, std::uint32_t loggerId, const char* dir,
                        const char* name) {
  CloseFile();
  m_mode = mode;
  m_loggerId = loggerId;
  m_dir[0] = '\0';
  m_name[0] = '\0';
  m_refused = true;
  if (dir != nullptr && name != nullptr) {
    const std::size_t dirLength = BoundedLength(dir, kLogDirMax + 1);
    const std::size_t nameLength = BoundedLength(name, kLogNameMax + 1);
    if (dirLength <= kLogDirMax && nameLength <= kLogNameMax) {
      std::memcpy(m_dir, dir, dirLength);
      m_dir[dirLength] = '\0';
      std::memcpy(m_name, name, nameLength);
      m_name[nameLength] = '\0';
      for (std::size_t i = 0; i < dirLength; ++i) {
        if (m_dir[i] == '/') m_dir[i] = '\\';
      }
      m_dir[KeptDirLength(m_dir, dirLength)] = '\0';
      m_refused = false;
    }
  }

  ReadClock(qxplat::TimeNow());
  m_lastTime = m_now;
  m_fileDate = m_now;
  m_rollCount = 0;
  m_triedOpen = false;
  m_rollFailed = false;
  m_noNumberedName = false;
  if (!m_refused) OpenTarget();
  return true;
}

bool CBasicLogger::WriteText(const char* text, std::int32_t length) {
  if (text == nullptr) text = "";
  const std::size_t n =
      length > 0 ? BoundedLength(text, static_cast<std::size_t>(length)) : std::strlen(text);
  return AppendText(text, n, qxplat::TimeNow());
}

bool CBasicLogger::WriteBinary(const void* bytes, std::int32_t length) {
  const std::size_t count =
      (bytes == nullptr || length <= 0) ? 0 : static_cast<std::size_t>(length);
  return AppendBinary(bytes, count, qxplat::TimeNow());
}

bool CBasicLogger::AppendTextSlowly(const char* text, std::size_t n, std::int64_t now) {
  if (RollOverDue(now)) CheckRollOver(now);
  if (m_file == qxplat::kNoFile) return false;
  m_dirty = true;

  const std::size_t size = m_stampLength + TextSizeOnDisk(text, n) + qxplat::kTextLineEndSize;
  if (size <= kStreamBufferSize) {
    char* const out = Reserve(size);
    // No room: the rest of a torn entry waits for a disk that refuses it, so
    // this entry is dropped as every entry is while the disk is full.
    if (out == nullptr) return true;
    std::memcpy(out, m_stamp, m_stampLength);
    PutLineEnd(CopyText(out + m_stampLength, text, n));
    Commit(size);
  } else if (BeginLargeEntry()) {
    PutLarge(m_stamp, m_stampLength);
    PutLargeText(text, n);
    PutLarge(qxplat::kTextLineEnd, qxplat::kTextLineEndSize);
    EndLargeEntry();
  }
  return true;
}

bool CBasicLogger::AppendBinary(const void* bytes, std::size_t n, std::int64_t now) {
  if (RollOverDue(now)) CheckRollOver(now);
  if (m_file == qxplat::kNoFile) return false;
  const std::size_t count = bytes == nullptr ? 0 : n;
  const unsigned char* in = static_cast<const unsigned char*>(bytes);
  m_dirty = true;

  // The longest the entry can be: three characters a byte. Each group is
  // copied as four bytes, the last one at most one byte past its three, which
  // the line end then takes.
  if (count <= (kStreamBufferSize - m_stampLength - qxplat::kTextLineEndSize) / 3) {
    char* const line = Reserve(m_stampLength + 3 * count + qxplat::kTextLineEndSize);
    if (line == nullptr) return true;  // dropped, as in WriteText
    std::memcpy(line, m_stamp, m_stampLength);
    char* out = line + m_stampLength;
    for (std::size_t i = 0; i < count; ++i) {
      const SHexGroup& g = kHex.group[in[i]];
      std::memcpy(out, &g, sizeof g);
      out += g.size;
    }
    out = PutLineEnd(out);
    Commit(static_cast<std::size_t>(out - line));
    return true;
  }

  if (!BeginLargeEntry()) return true;
  // Room for the line end and for the last group's four-byte copy.
  char line[kLineBufferSize];
  char* const limit = line + kLineBufferSize - sizeof(SHexGroup) - qxplat::kTextLineEndSize;
  std::memcpy(line, m_stamp, m_stampLength);
  char* out = line + m_stampLength;
  for (std::size_t i = 0; i < count; ++i) {
    if (out > limit) {
      PutLarge(line, static_cast<std::size_t>(out - line));
      out = line;
    }
    const SHexGroup& g = kHex.group[in[i]];
    std::memcpy(out, &g, sizeof g);
    out += g.size;
  }
  out = PutLineEnd(out);
  PutLarge(line, static_cast<std::size_t>(out - line));
  EndLargeEntry();
  return true;
}

void CBasicLogger::Flush() {
  if (!m_dirty) return;
  FlushBuffer();
  // The rest of a torn entry that the disk still refuses is tried again at
  // the next flush.
  m_dirty = m_used > 0;
}

void CBasicLogger::Abandon() {
  m_used = 0;
  m_entries = 0;
  m_continuation = false;
  qxplat::CloseFile(m_file);
  m_file = qxplat::kNoFile;
  m_position = 0;
  m_refused = true;
  m_dirty = false;
}

void CBasicLogger::CheckRollOver(std::int64_t now) {
  ReadClock(now);
  if (m_file != qxplat::kNoFile) {
    // Past the limit by the count with a numbered file that failed to open
    // in this second, nothing is tried before the next second.
    const bool waiting = m_rollFailed && m_rollFailedAt == m_readTime;
    // The real size after a write to disk is read once a second.
    if ((m_recheck && m_sizeReadAt != m_readTime) ||
        (!m_noNumberedName && !waiting && m_position > kRollOverSize - kNearLimit)) {
      RecheckSize();
    }
    if (m_file != qxplat::kNoFile && m_position > kRollOverSize && !m_noNumberedName && !waiting) {
      RollBySize();
    }
  }
  if ((m_mode == 1 && !SameDay(m_now, m_lastTime)) ||
      (m_mode == 2 && !SameMonth(m_now, m_lastTime))) {
    RollByDate();
  } else if (m_file == qxplat::kNoFile) {
    RetryOpen();
  }
  m_lastTime = m_now;
}

void CBasicLogger::ReadClock(std::int64_t t) {
  m_readTime = t;
  m_haveReading = true;
  if (m_haveClock && t == m_clockTime) return;
  std::tm local;
  // A time the platform cannot convert keeps the last reading.
  if (!qxplat::LocalTime(t, &local)) return;
  m_now = local;
  m_clockTime = t;
  m_haveClock = true;
  m_stampLength = FormatStamp(m_now, m_stamp, sizeof m_stamp);
}

qxplat::FileHandle CBasicLogger::OpenPath(const char* path) {
  // An existing directory is fine; a missing parent makes the open fail.
  static_cast<void>(MakeDirectory(m_dir, false));
  return qxplat::OpenAppendFile(path);
}

void CBasicLogger::Adopt(qxplat::FileHandle file, const std::tm& date, std::int32_t number) {
  m_file = file;
  m_fileDate = date;
  m_rollCount = number;
  m_position = 0;
  std::int64_t size = 0;
  if (qxplat::FileSizeAndLinks(file, &size, nullptr)) m_position = size;
  m_position += static_cast<std::int64_t>(m_used);
  m_recheck = false;
  m_noNumberedName = false;
  m_rollFailed = false;
}

void CBasicLogger::OpenTarget() {
  m_triedOpen = true;
  m_openTriedAt = m_readTime;
  char path[kLogPathMax + 1];
  if (!FormLogPath(m_dir, m_name, m_fileDate, m_rollCount, path)) return;
  const qxplat::FileHandle file = OpenPath(path);
  if (file != qxplat::kNoFile) Adopt(file, m_fileDate, m_rollCount);
}

void CBasicLogger::RollBySize() {
  char path[kLogPathMax + 1];
  // A numbered file that is past the limit already (from an earlier run of
  // the host on the same day) is passed over for the next number.
  constexpr int kMostPassedOver = 10000;
  std::int32_t number = m_rollCount;
  for (int passed = 0;; ++passed) {
    if (number == INT32_MAX || !FormLogPath(m_dir, m_name, m_now, number + 1, path)) {
      // The file the writer is on takes the entries past the limit.
      m_noNumberedName = true;
      return;
    }
    ++number;
    const qxplat::FileHandle file = OpenPath(path);
    if (file == qxplat::kNoFile) {
      m_rollFailed = true;
      m_rollFailedAt = m_readTime;
      return;
    }
    std::int64_t size = 0;
    if (passed < kMostPassedOver && qxplat::FileSizeAndLinks(file, &size, nullptr) &&
        size > kRollOverSize) {
      qxplat::CloseFile(file);
      continue;
    }
    CloseFile();
    Adopt(file, m_now, number);
    return;
  }
}

void CBasicLogger::RollByDate() {
  char path[kLogPathMax + 1];
  // A new name that cannot be formed (a year of five digits) leaves the
  // writer on the file it has.
  if (m_refused || !FormLogPath(m_dir, m_name, m_now, 0, path)) return;
  CloseFile();
  m_fileDate = m_now;
  m_rollCount = 0;
  m_triedOpen = true;
  m_openTriedAt = m_readTime;
  const qxplat::FileHandle file = OpenPath(path);
  if (file != qxplat::kNoFile) Adopt(file, m_now, 0);
}

void CBasicLogger::RetryOpen() {
  if (m_refused || (m_triedOpen && m_openTriedAt == m_readTime)) return;
  OpenTarget();
}

void CBasicLogger::RecheckSize() {
  m_recheck = false;
  m_sizeReadAt = m_readTime;
  std::int64_t size = 0;
  std::int64_t links = 1;
  if (!qxplat::FileSizeAndLinks(m_file, &size, &links)) return;
  if (links == 0) {
    // Every name of the file is gone (its directory was removed, say):
    // nothing written to it could be read again. The writer is without a
    // file from here and opens the name anew.
    CloseFile();
    return;
  }
  m_position = size + static_cast<std::int64_t>(m_used);
}

void CBasicLogger::CloseFile() {
  FlushBuffer();
  m_used = 0;
  m_entries = 0;
  m_continuation = false;
  if (m_file == qxplat::kNoFile) return;
  qxplat::CloseFile(m_file);
  m_file = qxplat::kNoFile;
  m_position = 0;
}

void CBasicLogger::FlushBuffer() {
  if (m_used == 0) return;
  if (m_file == qxplat::kNoFile) {
    m_used = 0;
    m_entries = 0;
    m_continuation = false;
    return;
  }
  // The entries the OS takes whole stay; of the one it tears, what it took is
  // cut off the file again where that can be done.
  const std::size_t done = qxplat::AppendWhole(m_file, m_buffer, m_used, m_ends, m_entries);
  // The file's real size (and whether it still has a name) is read at the
  // next entry, at most once a second.
  m_recheck = true;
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
      return;
    }
  }
  m_used = 0;
  m_entries = 0;
  m_continuation = false;
}

char* CBasicLogger::Reserve(std::size_t size) {
  if (kStreamBufferSize - m_used < size || m_entries == kMaxBufferedEntries) FlushBuffer();
  if (kStreamBufferSize - m_used < size || m_entries == kMaxBufferedEntries) return nullptr;
  return m_buffer + m_used;
}

void CBasicLogger::Commit(std::size_t size) {
  if (m_used == 0) m_unwrittenSince = 0;
  m_used += size;
  m_ends[m_entries++] = static_cast<std::uint32_t>(m_used);
  m_position += static_cast<std::int64_t>(size);
}

bool CBasicLogger::BeginLargeEntry() {
  FlushBuffer();
  m_largeWritten = 0;
  m_largeFailed = false;
  // The rest of a torn entry still waiting: this one would follow it.
  return m_used == 0;
}

void CBasicLogger::PutLarge(const void* data, std::size_t size) {
  if (m_largeFailed || size == 0) return;
  std::int64_t end = -1;
  const std::size_t done = qxplat::AppendToFile(m_file, data, size, &end);
  m_largeWritten += static_cast<std::int64_t>(done);
  m_position += static_cast<std::int64_t>(done);
  if (done < size) {
    m_largeFailed = true;
    // What the file took of this entry is cut off again. (Should that be
    // refused, its start stays; no entry from a record is ever this long.)
    static_cast<void>(qxplat::CutAppendedTail(m_file, end, m_largeWritten));
  }
}

void CBasicLogger::PutLargeText(const char* text, std::size_t n) {
  if (kLineEndIsLf) {
    PutLarge(text, n);
    return;
  }
  const char* const end = text + n;
  while (text < end) {
    const char* const lineFeed =
        static_cast<const char*>(std::memchr(text, '\n', static_cast<std::size_t>(end - text)));
    const char* const stop = lineFeed != nullptr ? lineFeed : end;
    PutLarge(text, static_cast<std::size_t>(stop - text));
    if (lineFeed == nullptr) break;
    PutLarge(qxplat::kTextLineEnd, qxplat::kTextLineEndSize);
    text = lineFeed + 1;
  }
}

void CBasicLogger::EndLargeEntry() { m_recheck = true; }
