// The log file writer: naming and roll-over. Each entry costs one copy into
// the writer's buffer (entrybuffer.cpp): the owner reads the clock once for
// many entries (AppendText, AppendBinary), the local time is converted and
// the stamp formatted once per second (stampclock.cpp), the date and the
// open retries are looked at only when the second changes, and the file's
// size is counted here and read from the file before each write of the
// buffer (one system call per 256 KiB under load), once a second after a
// write, and near the roll-over limit.
#include "qxlogger/basiclogger.h"

#include <cstdint>
#include <cstring>

#include "directory.h"
#include "platform/platform.h"

CBasicLogger::CBasicLogger()
    : m_mode(0),
      m_loggerId(0),
      m_dir{},
      m_name{},
      m_file(qxplat::kNoFile),
      m_dirty(false),
      m_rollCount(0),
      m_lastTime{},
      m_fileDate{},
      m_refused(false),
      m_position(0),
      m_recheck(false),
      m_sizeReadAt(0),
      m_noNumberedName(false),
      m_triedOpen(false),
      m_openTriedAt(0),
      m_rollFailed(false),
      m_rollFailedAt(0) {}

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

  m_clock.Read(qxplat::TimeNow());
  m_lastTime = m_clock.Now();
  m_fileDate = m_clock.Now();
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
  MakeRoom(CEntryBuffer::TextEntrySize(m_clock.StampLength(), text, n));
  if (m_file == qxplat::kNoFile) return false;
  m_dirty = true;
  Count(m_out.AppendText(m_file, m_clock.Stamp(), m_clock.StampLength(), text, n));
  return true;
}

bool CBasicLogger::AppendBinary(const void* bytes, std::size_t n, std::int64_t now) {
  if (RollOverDue(now)) CheckRollOver(now);
  if (m_file == qxplat::kNoFile) return false;
  if (bytes == nullptr) n = 0;
  MakeRoom(CEntryBuffer::BinaryEntryRoom(m_clock.StampLength(), n));
  if (m_file == qxplat::kNoFile) return false;
  m_dirty = true;
  Count(m_out.AppendBinary(m_file, m_clock.Stamp(), m_clock.StampLength(),
                           static_cast<const unsigned char*>(bytes), n));
  return true;
}

void CBasicLogger::MakeRoom(std::size_t size) {
  if (m_out.HasRoom(size)) return;
  FlushBuffer();
  // An entry too long for the buffer goes to the file straight.
  if (size > CEntryBuffer::kSize) PrepareWrite();
}

void CBasicLogger::Count(const CEntryBuffer::SAppended& appended) {
  m_position += static_cast<std::int64_t>(appended.bytes);
  // The file's real size (and whether it still has a name) is read at the
  // next entry, at most once a second.
  if (appended.wrote) m_recheck = true;
}

void CBasicLogger::Flush() {
  if (!m_dirty) return;
  FlushBuffer();
  // The rest of a torn entry that the disk still refuses is tried again at
  // the next flush.
  m_dirty = m_out.Used() > 0;
}

void CBasicLogger::Abandon() {
  m_out.Drop();
  qxplat::CloseFile(m_file);
  m_file = qxplat::kNoFile;
  m_position = 0;
  m_refused = true;
  m_dirty = false;
}

void CBasicLogger::CheckRollOver(std::int64_t now) {
  m_clock.Read(now);
  if (m_file != qxplat::kNoFile) {
    // The real size after a write to disk is read once a second. Past the
    // limit by the count with a numbered file that failed to open in this
    // second, nothing is tried before the next second.
    if ((m_recheck && m_sizeReadAt != m_clock.ReadTime()) ||
        (RollAllowed() && m_position > kRollOverSize - kNearLimit)) {
      RecheckSize();
    }
    if (m_file != qxplat::kNoFile && m_position > kRollOverSize && RollAllowed()) RollBySize();
  }
  if (ChangesFile(m_mode, m_lastTime, m_clock.Now())) {
    RollByDate();
  } else if (m_file == qxplat::kNoFile) {
    RetryOpen();
  }
  m_lastTime = m_clock.Now();
}

qxplat::FileHandle CBasicLogger::OpenPath(const char* path) {
  // An existing directory is fine; a missing parent makes the open fail.
  static_cast<void>(MakeDirectory(m_dir, false));
  return qxplat::OpenAppendFile(path);
}

void CBasicLogger::Adopt(qxplat::FileHandle file, const char* path, const std::tm& date,
                         std::int32_t number) {
  m_file = file;
  m_fileDate = date;
  m_rollCount = number;
  m_position = 0;
  std::int64_t size = 0;
  if (qxplat::FileSizeAndLinks(file, &size, nullptr)) m_position = size;
  // A writer killed in the middle of a write may have left part of its last
  // entry: a line end ends that line first, so that this writer's entries
  // start lines of their own (unless another writer has the file open, whose
  // write that part may be).
  m_position += static_cast<std::int64_t>(qxplat::EndTornLastLine(file, path));
  m_position += static_cast<std::int64_t>(m_out.Used());
  m_recheck = false;
  m_noNumberedName = false;
  m_rollFailed = false;
}

void CBasicLogger::OpenTarget() {
  m_triedOpen = true;
  m_openTriedAt = m_clock.ReadTime();
  char path[kLogPathMax + 1];
  if (!FormLogPath(m_dir, m_name, m_fileDate, m_rollCount, path)) return;
  const qxplat::FileHandle file = OpenPath(path);
  if (file != qxplat::kNoFile) Adopt(file, path, m_fileDate, m_rollCount);
}

bool CBasicLogger::RollAllowed() const {
  return !m_noNumberedName && !(m_rollFailed && m_rollFailedAt == m_clock.ReadTime());
}

bool CBasicLogger::OpenNumbered(const std::tm& date) {
  char path[kLogPathMax + 1];
  // A numbered file that is past the limit already (from an earlier run of
  // the host on the same day, or another writer's) is passed over for the
  // next number.
  constexpr int kMostPassedOver = 10000;
  std::int32_t number = m_rollCount;
  for (int passed = 0;; ++passed) {
    if (number == INT32_MAX || !FormLogPath(m_dir, m_name, date, number + 1, path)) {
      // The file the writer is on takes the entries past the limit.
      m_noNumberedName = true;
      return false;
    }
    ++number;
    const qxplat::FileHandle file = OpenPath(path);
    if (file == qxplat::kNoFile) {
      m_rollFailed = true;
      m_rollFailedAt = m_clock.ReadTime();
      return false;
    }
    std::int64_t size = 0;
    if (passed < kMostPassedOver && qxplat::FileSizeAndLinks(file, &size, nullptr) &&
        size > kRollOverSize) {
      qxplat::CloseFile(file);
      continue;
    }
    LeaveFile();
    Adopt(file, path, date, number);
    return true;
  }
}

void CBasicLogger::RollBySize() {
  // The entries counted for the current file go to it first (to the next
  // numbered file already, should other writers have taken it past the limit
  // meanwhile).
  FlushBuffer();
  if (m_file != qxplat::kNoFile && m_position > kRollOverSize && RollAllowed()) {
    OpenNumbered(m_clock.Now());
  }
}

void CBasicLogger::RollByDate() {
  char path[kLogPathMax + 1];
  // A new name that cannot be formed (a year of five digits) leaves the
  // writer on the file it has.
  if (m_refused || !FormLogPath(m_dir, m_name, m_clock.Now(), 0, path)) return;
  CloseFile();
  m_fileDate = m_clock.Now();
  m_rollCount = 0;
  m_triedOpen = true;
  m_openTriedAt = m_clock.ReadTime();
  const qxplat::FileHandle file = OpenPath(path);
  if (file != qxplat::kNoFile) Adopt(file, path, m_clock.Now(), 0);
}

void CBasicLogger::RetryOpen() {
  if (m_refused || (m_triedOpen && m_openTriedAt == m_clock.ReadTime())) return;
  OpenTarget();
}

void CBasicLogger::RecheckSize() {
  m_recheck = false;
  m_sizeReadAt = m_clock.ReadTime();
  std::int64_t size = 0;
  std::int64_t links = 1;
  if (!qxplat::FileSizeAndLinks(m_file, &size, &links)) return;
  if (links == 0) {
    // Every name of the file is gone (its directory was removed, say):
    // nothing written to it could be read again. The writer is without a
    // file from here and opens the name anew; what its buffer holds goes to
    // the new file should that open before the buffer is written.
    LeaveFile();
    return;
  }
  m_position = size + static_cast<std::int64_t>(m_out.Used());
}

void CBasicLogger::PrepareWrite() {
  if (m_file == qxplat::kNoFile) return;
  std::int64_t size = 0;
  std::int64_t links = 1;
  if (!qxplat::FileSizeAndLinks(m_file, &size, &links)) return;
  if (links == 0) {
    // As in RecheckSize; the name's new file may be tried at once when this
    // second has not tried it yet.
    LeaveFile();
    RetryOpen();
    return;
  }
  const std::int64_t used = static_cast<std::int64_t>(m_out.Used());
  // What the writer took the file to hold: its size when last read and the
  // writer's own writes since.
  const std::int64_t counted = m_position - used;
  m_position = size + used;
  // Other writers have taken the file past the limit while this writer's
  // count had not reached it: the buffer goes to the next numbered file,
  // named by the date of its entries. (Past the limit by the writer's own
  // count, the entries stay in the current file, as a numbered file that
  // cannot be opened or named leaves them.)
  if (size > kRollOverSize && counted <= kRollOverSize && RollAllowed()) {
    OpenNumbered(m_lastTime);
  }
}

void CBasicLogger::LeaveFile() {
  if (m_file == qxplat::kNoFile) return;
  qxplat::CloseFile(m_file);
  m_file = qxplat::kNoFile;
  m_position = 0;
}

void CBasicLogger::CloseFile() {
  FlushBuffer();
  m_out.Drop();
  LeaveFile();
}

void CBasicLogger::FlushBuffer() {
  if (m_out.Used() > 0) PrepareWrite();
  if (m_out.WriteOut(m_file)) m_recheck = true;
}
