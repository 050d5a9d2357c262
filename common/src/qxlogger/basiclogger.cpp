// The log file writer. Each entry costs one clock read, one copy into a local
// line buffer and one stream write: the local time is converted once per
// second, the file position is kept here (size at open plus bytes written),
// and hex groups come from a table.
#include "qxlogger/basiclogger.h"

#include <cstring>

#include "directory.h"
#include "platform/platform.h"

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

// One entry is assembled here before its single stream write; an entry
// longer than this (never one from a record) is written in pieces.
constexpr std::size_t kLineBufferSize = 16 * 1024;

// Characters of `text` before its first zero byte, at most `max`.
std::size_t BoundedLength(const char* text, std::size_t max) {
  const void* zero = std::memchr(text, 0, max);
  return zero == nullptr ? max : static_cast<std::size_t>(static_cast<const char*>(zero) - text);
}

// Length `dir` keeps once one trailing separator is removed.
std::size_t KeptDirLength(const char* dir, std::size_t length) {
  if (length > 0 && (dir[length - 1] == '\\' || dir[length - 1] == '/')) return length - 1;
  return length;
}

// Characters the plain file name adds to the directory and base name:
// "/" and "_YYYY_MM_DD.log".
constexpr std::size_t kPlainNameExtra = 1 + 15;

bool SameDay(const std::tm& a, const std::tm& b) {
  return a.tm_year == b.tm_year && a.tm_mon == b.tm_mon && a.tm_mday == b.tm_mday;
}

bool SameMonth(const std::tm& a, const std::tm& b) {
  return a.tm_year == b.tm_year && a.tm_mon == b.tm_mon;
}

std::size_t FormatStamp(const std::tm& t, char* out, std::size_t size) {
  const int n = std::snprintf(out, size, "%04d-%02d-%02d %02d:%02d:%02d ", t.tm_year + 1900,
                              t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec);
  if (n < 0) {
    out[0] = '\0';
    return 0;
  }
  return static_cast<std::size_t>(n) < size ? static_cast<std::size_t>(n) : size - 1;
}

}  // namespace

CBasicLogger::CBasicLogger()
    : m_mode(0),
      m_loggerId(0),
      m_dir{},
      m_name{},
      m_file(nullptr),
      m_dirty(false),
      m_rollCount(0),
      m_lastTime{},
      m_refused(false),
      m_position(0),
      m_haveClock(false),
      m_clockTime(0),
      m_now{},
      m_stampLength(0),
      m_stamp{} {
  m_stampLength = FormatStamp(m_now, m_stamp, sizeof m_stamp);
}

CBasicLogger::~CBasicLogger() { CloseFile(); }

bool CBasicLogger::FitsPath(const char* dir, const char* name) {
  if (dir == nullptr || name == nullptr) return false;
  const std::size_t dirLength = BoundedLength(dir, kDirMax + 1);
  const std::size_t nameLength = BoundedLength(name, kNameMax + 1);
  if (dirLength > kDirMax || nameLength > kNameMax) return false;
  return KeptDirLength(dir, dirLength) + nameLength + kPlainNameExtra <= kPathMax;
}

bool CBasicLogger::Open(std::int32_t mode, std::uint32_t loggerId, const char* dir,
                        const char* name) {
  CloseFile();
  m_mode = mode;
  m_loggerId = loggerId;
  m_dir[0] = '\0';
  m_name[0] = '\0';
  m_refused = true;
  if (dir != nullptr && name != nullptr) {
    const std::size_t dirLength = BoundedLength(dir, kDirMax + 1);
    const std::size_t nameLength = BoundedLength(name, kNameMax + 1);
    if (dirLength <= kDirMax && nameLength <= kNameMax) {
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
  // An existing directory is fine; a missing parent makes the open below fail.
  if (!m_refused) static_cast<void>(MakeDirectory(m_dir, false));

  ReadClock();
  m_lastTime = m_now;
  OpenFile(m_lastTime, 0);
  m_rollCount = 0;
  return true;
}

bool CBasicLogger::WriteText(const char* text, std::int32_t length) {
  CheckRollOver();
  if (m_file == nullptr) return false;
  if (text == nullptr) text = "";
  const std::size_t n =
      length > 0 ? BoundedLength(text, static_cast<std::size_t>(length)) : std::strlen(text);

  if (m_stampLength + n + 1 <= kLineBufferSize) {
    char line[kLineBufferSize];
    std::memcpy(line, m_stamp, m_stampLength);
    std::memcpy(line + m_stampLength, text, n);
    line[m_stampLength + n] = '\n';
    Put(line, m_stampLength + n + 1);
  } else {
    Put(m_stamp, m_stampLength);
    Put(text, n);
    Put("\n", 1);
  }
  m_dirty = true;
  return true;
}

bool CBasicLogger::WriteBinary(const void* bytes, std::int32_t length) {
  CheckRollOver();
  if (m_file == nullptr) return false;
  const std::size_t count =
      (bytes == nullptr || length <= 0) ? 0 : static_cast<std::size_t>(length);
  const unsigned char* in = static_cast<const unsigned char*>(bytes);

  // Room for the line end and for the last group's four-byte copy.
  char line[kLineBufferSize];
  char* const limit = line + kLineBufferSize - sizeof(SHexGroup) - 1;
  std::memcpy(line, m_stamp, m_stampLength);
  char* out = line + m_stampLength;
  for (std::size_t i = 0; i < count; ++i) {
    if (out > limit) {
      Put(line, static_cast<std::size_t>(out - line));
      out = line;
    }
    const SHexGroup& g = kHex.group[in[i]];
    std::memcpy(out, &g, sizeof g);
    out += g.size;
  }
  *out++ = '\n';
  Put(line, static_cast<std::size_t>(out - line));
  m_dirty = true;
  return true;
}

void CBasicLogger::Flush() {
  if (!m_dirty) return;
  if (m_file != nullptr) static_cast<void>(std::fflush(m_file));
  m_dirty = false;
}

void CBasicLogger::CheckRollOver() {
  ReadClock();
  if (m_file != nullptr && m_position > kRollOverSize) {
    ++m_rollCount;
    OpenFile(m_now, m_rollCount);
  }
  if ((m_mode == 1 && !SameDay(m_now, m_lastTime)) ||
      (m_mode == 2 && !SameMonth(m_now, m_lastTime))) {
    OpenFile(m_now, 0);
    m_rollCount = 0;
  }
  m_lastTime = m_now;
}

void CBasicLogger::ReadClock() {
  const std::int64_t t = qxplat::TimeNow();
  if (m_haveClock && t == m_clockTime) return;
  std::tm local;
  // A time the platform cannot convert keeps the last reading.
  if (!qxplat::LocalTime(t, &local)) return;
  m_now = local;
  m_clockTime = t;
  m_haveClock = true;
  m_stampLength = FormatStamp(m_now, m_stamp, sizeof m_stamp);
}

void CBasicLogger::OpenFile(const std::tm& date, std::int32_t number) {
  CloseFile();
  if (m_refused) return;
  char path[kPathMax + 1] = {};
  const int year = date.tm_year + 1900;
  const int month = date.tm_mon + 1;
  const int n = number == 0 ? std::snprintf(path, sizeof path, "%s/%s_%04d_%02d_%02d.log", m_dir,
                                            m_name, year, month, date.tm_mday)
                            : std::snprintf(path, sizeof path, "%s/%s_%04d_%02d_%02d_%d.log", m_dir,
                                            m_name, year, month, date.tm_mday, number);
  // A path that does not fit would be cut and name another file.
  if (n < 0 || static_cast<std::size_t>(n) > kPathMax) return;

  std::FILE* stream = qxplat::OpenStream(path, "a");
  if (stream == nullptr) return;
  static_cast<void>(std::setvbuf(stream, m_streamBuffer, _IOFBF, sizeof m_streamBuffer));
  m_position = 0;
  if (std::fseek(stream, 0, SEEK_END) == 0) {
    const long size = std::ftell(stream);
    if (size > 0) m_position = size;
  }
  m_file = stream;
}

void CBasicLogger::CloseFile() {
  if (m_file == nullptr) return;
  static_cast<void>(std::fclose(m_file));
  m_file = nullptr;
  m_position = 0;
}

void CBasicLogger::Put(const char* data, std::size_t size) {
  m_position += static_cast<std::int64_t>(
      qxplat::GetSeam().writeStream.load(std::memory_order_acquire)(data, size, m_file));
}
