#include "filelog.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <utility>

#include "cli.h"
#include "logname.h"
#include "qxcommon.h"
#include "qxlogger/logpath.h"

namespace qxlog {

namespace {

// A refused entry is offered again every 20 us for about 50 ms: the logger
// thread, when it writes, frees room within microseconds, and when it has
// gone to sleep on an empty queue it wakes within 10 ms. Only a logger
// thread held up for longer (a slow disk) is waited for in 1 ms sleeps. A
// sleeping producer would wake late and find the thread asleep again.
constexpr unsigned kSpinAttempts = 2500;
constexpr std::uint64_t kSpinNs = 20000;

// "YYYY-MM-DD hh:mm:ss " before every entry, and the line end after it.
constexpr std::uint64_t kStampBytes = 20;
constexpr std::uint64_t kLineEndBytes = 1;

std::int64_t SystemClock() { return static_cast<std::int64_t>(std::time(nullptr)); }

WallClock g_clock = &SystemClock;

// The clock reading at which the writer next starts a new file by date as
// `mode` rolls files over (StartOfNextFile of logpath.h: the next midnight,
// or the first of the next month); INT64_MAX for mode 0 or a time that
// cannot be converted.
std::int64_t NextChangeOfDate(std::int64_t now, std::int32_t mode) {
  const std::time_t t = static_cast<std::time_t>(now);
  std::tm local{};
  if (::localtime_r(&t, &local) == nullptr || !StartOfNextFile(mode, &local)) return INT64_MAX;
  const std::time_t next = std::mktime(&local);
  if (next == static_cast<std::time_t>(-1) || next <= t) return INT64_MAX;
  return static_cast<std::int64_t>(next);
}

// "YYYY-MM-DD hh:mm:ss" of a clock reading in local time.
std::string LocalStamp(std::int64_t when) {
  const std::time_t t = static_cast<std::time_t>(when);
  std::tm local{};
  char text[32] = "?";
  if (::localtime_r(&t, &local) != nullptr) {
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
  }
  return text;
}

void CpuRelax() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#endif
}

bool MakeDirectories(const std::string& dir, std::string* error) {
  std::string path;
  std::size_t pos = 0;
  while (pos <= dir.size()) {
    std::size_t slash = dir.find('/', pos);
    if (slash == std::string::npos) slash = dir.size();
    path = dir.substr(0, slash);
    pos = slash + 1;
    if (path.empty() || path == "." || path == "..") continue;
    if (path.back() == '/') continue;
    if (::mkdir(path.c_str(), 0777) != 0 && errno != EEXIST) {
      *error = "cannot make the directory " + path + ": " + ErrnoText(errno);
      return false;
    }
  }
  return true;
}

}  // namespace

std::uint64_t TextEntryBytes(std::size_t size) { return kStampBytes + size + kLineEndBytes; }

std::uint64_t BinaryEntryBytes(const void* data, std::size_t size) {
  const unsigned char* p = static_cast<const unsigned char*>(data);
  std::uint64_t groups = 0;
  // "%x " is two characters for a byte below 16, three for the others.
  for (std::size_t i = 0; i < size; ++i) groups += p[i] < 16 ? 2 : 3;
  return kStampBytes + groups + kLineEndBytes;
}

void SetWallClock(WallClock clock) { g_clock = clock; }

std::string OsPath(const std::string& dir) {
  std::string s = dir;
  for (char& c : s) {
    if (c == '\\') c = '/';
  }
  return s;
}

bool PrepareLogDirectory(const std::string& dirGiven, const std::string& name, std::string* error) {
  const std::string dir = OsPath(dirGiven);
  if (dir.empty()) {
    *error = "the directory is empty";
    return false;
  }
  std::string kept = dir;
  if (kept.size() > 1 && kept.back() == '/') kept.pop_back();
  // The logger refuses, without a word, texts its writer cannot keep.
  if (!FitsLogPath(dir.c_str(), name.c_str())) {
    *error = "the log file path " + kept + "/" + name + "_YYYY_MM_DD.log would be longer than " +
             std::to_string(kLogPathMax) + " characters";
    return false;
  }
  if (!MakeDirectories(dir, error)) return false;
  struct stat st {};
  if (::stat(dir.c_str(), &st) != 0) {
    *error = "cannot reach the directory " + dir + ": " + ErrnoText(errno);
    return false;
  }
  if (!S_ISDIR(st.st_mode)) {
    *error = dir + " is not a directory";
    return false;
  }
  if (::access(dir.c_str(), W_OK | X_OK) != 0) {
    *error = "cannot write in the directory " + dir + ": " + ErrnoText(errno);
    return false;
  }
  const std::string today = kept + "/" + PlainLogFileName(name, LocalDate(g_clock()));
  if (::stat(today.c_str(), &st) == 0) {
    if (!S_ISREG(st.st_mode)) {
      *error = today + " is not a regular file";
      return false;
    }
    if (::access(today.c_str(), W_OK) != 0) {
      *error = "cannot write to " + today + ": " + ErrnoText(errno);
      return false;
    }
  }
  return true;
}

bool FileLog::Open(const std::string& dir, const std::string& name, std::int32_t mode,
                   std::string* error) {
  Close();
  if (!IsValidBaseName(name, error)) return false;
  if (!PrepareLogDirectory(dir, name, error)) return false;
  m_dir = OsPath(dir);
  m_name = name;
  m_mode = mode;
  m_complete = true;
  m_lostLogger = false;
  // The files as they are before the logger opens today's.
  BeginPeriod(g_clock());
  if (!MakeLogger(error)) return false;
  m_open = true;
  return true;
}

bool FileLog::MakeLogger(std::string* error) {
  m_fileDate = LocalDate(g_clock());
  const SQxVersion version = kQxInterfaceVersion;
  m_logger = QxCreateFileLogger(&version);
  if (m_logger == nullptr) {
    *error = "the library made no file logger";
    return false;
  }
  if (!m_logger->Open(m_dir.c_str(), m_name.c_str(), m_mode)) {
    *error = "the file logger refused to open " + m_dir + "/" + m_name;
    m_logger->Release();
    m_logger = nullptr;
    return false;
  }
  return true;
}

bool FileLog::Account(std::uint64_t bytes) {
  const std::int64_t now = g_clock();
  if (now >= m_nextCheck) {
    // Every entry of the old date goes to disk and its files are closed;
    // the new logger opens the new date's file.
    if (m_logger != nullptr) m_logger->Release();
    m_logger = nullptr;
    CheckPeriod(now);
  }
  ++m_period.entries;
  m_period.bytes += bytes;
  if (m_logger == nullptr) {
    std::string error;
    if (!MakeLogger(&error)) {
      if (!m_lostLogger) {
        PrintError(m_command, error + "; entries are lost until one can be made");
      }
      m_lostLogger = true;
      return false;
    }
    m_lostLogger = false;
    RefreshLink();
  }
  return true;
}

void FileLog::WriteText(const char* text, std::size_t size) {
  if (!Account(TextEntryBytes(size))) return;
  for (unsigned attempt = 0; !m_logger->WriteText(text); ++attempt) Wait(attempt);
}

void FileLog::WriteBinary(const void* data, std::size_t size) {
  if (size == 0) return;  // the logger takes no empty binary entry
  if (!Account(BinaryEntryBytes(data, size))) return;
  const std::uint32_t n = static_cast<std::uint32_t>(size);
  for (unsigned attempt = 0; !m_logger->WriteBinary(data, n); ++attempt) Wait(attempt);
}

void FileLog::Close() {
  if (!m_open) return;
  if (m_logger != nullptr) m_logger->Release();
  m_logger = nullptr;
  m_open = false;
  // Every file is on disk now: the link ends on the last one.
  RefreshLink();
  CheckPeriod(g_clock());
}

bool FileLog::Reopen(std::string* error) {
  if (!m_open) return true;
  if (m_logger != nullptr) m_logger->Release();
  m_logger = nullptr;
  const bool prepared = PrepareLogDirectory(m_dir, m_name, error);
  CheckPeriod(g_clock());
  if (!prepared || !MakeLogger(error)) return false;
  m_lostLogger = false;
  RefreshLink();
  return true;
}

bool FileLog::SetLink(const std::string& path, std::string* error) {
  const std::size_t slash = path.rfind('/');
  const std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
  const std::string linkDir = slash == std::string::npos ? "." : path.substr(0, slash + 1);
  const std::string prefix = m_name + "_";
  if (base.empty() || base == "." || base == "..") {
    *error = "the link " + path + " names no file";
    return false;
  }
  if (base.size() >= prefix.size() + 4 && base.compare(0, prefix.size(), prefix) == 0 &&
      base.compare(base.size() - 4, 4, ".log") == 0) {
    *error = "the link's name " + base + " matches " + prefix +
             "*.log, the pattern of the log files that prune and a forwarding glob look at";
    return false;
  }
  struct stat st {};
  if (::lstat(path.c_str(), &st) == 0 && !S_ISLNK(st.st_mode)) {
    *error = path + " exists and is not a symbolic link";
    return false;
  }
  struct stat linkDirStat {};
  struct stat logDirStat {};
  if (::stat(linkDir.c_str(), &linkDirStat) != 0) {
    *error = "cannot reach the directory of the link " + path + ": " + ErrnoText(errno);
    return false;
  }
  if (::stat(m_dir.c_str(), &logDirStat) != 0) {
    *error = "cannot reach the directory " + m_dir + ": " + ErrnoText(errno);
    return false;
  }
  if (linkDirStat.st_dev == logDirStat.st_dev && linkDirStat.st_ino == logDirStat.st_ino) {
    m_linkDir.clear();
  } else {
    char* real = ::realpath(m_dir.c_str(), nullptr);
    if (real == nullptr) {
      *error = "cannot find the absolute path of " + m_dir + ": " + ErrnoText(errno);
      return false;
    }
    m_linkDir = std::string(real) + (std::strcmp(real, "/") == 0 ? "" : "/");
    std::free(real);
  }
  m_link = path;
  m_linkTarget.clear();
  if (!UpdateLink(error)) {
    m_link.clear();
    return false;
  }
  m_nextLinkLook = MonotonicNanoseconds() + 1000000000u;
  return true;
}

void FileLog::Tick() {
  if (m_link.empty()) return;
  const std::uint64_t now = MonotonicNanoseconds();
  if (now < m_nextLinkLook) return;
  m_nextLinkLook = now + 1000000000u;
  RefreshLink();
}

void FileLog::RefreshLink() {
  if (m_link.empty()) return;
  std::string error;
  if (UpdateLink(&error)) {
    m_linkFailing = false;
    return;
  }
  if (!m_linkFailing) PrintError(m_command, error + "; tried again each second");
  m_linkFailing = true;
}

bool FileLog::UpdateLink(std::string* error) {
  std::vector<LogFile> files;
  const int fd = ::open(m_dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  const bool listed = fd >= 0 && ListLogFiles(fd, m_name, &files);
  if (fd >= 0) ::close(fd);
  if (!listed) {
    *error =
        "cannot read the directory " + m_dir + " for the link " + m_link + ": " + ErrnoText(errno);
    return false;
  }
  const Date today = LocalDate(g_clock());
  std::string file = PlainLogFileName(m_name, m_fileDate);
  SortNewestFirst(&files);
  for (const LogFile& f : files) {
    if (!(today < f.parsed.date) && !(f.parsed.date < m_fileDate)) {
      file = f.name;
      break;
    }
  }
  const std::string target = m_linkDir + file;
  if (target == m_linkTarget) return true;
  // The rename would put the link in the place of whatever is there: only a
  // link is replaced, so a file put there since is left alone.
  struct stat there {};
  if (::lstat(m_link.c_str(), &there) == 0 && !S_ISLNK(there.st_mode)) {
    *error = m_link + " exists and is not a symbolic link";
    return false;
  }
  // A new link under a temporary name, renamed over the old one: a reader
  // finds the old link or the new one, never none.
  const std::string temporary = m_link + ".tmp";
  struct stat st {};
  if (::lstat(temporary.c_str(), &st) == 0) {
    if (!S_ISLNK(st.st_mode)) {
      *error = "cannot make the link " + m_link + ": " + temporary +
               " is in the way and is not a symbolic link";
      return false;
    }
    (void)::unlink(temporary.c_str());
  }
  if (::symlink(target.c_str(), temporary.c_str()) != 0) {
    *error = "cannot make the link " + temporary + ": " + ErrnoText(errno);
    return false;
  }
  if (::rename(temporary.c_str(), m_link.c_str()) != 0) {
    *error = "cannot rename the link " + temporary + " to " + m_link + ": " + ErrnoText(errno);
    (void)::unlink(temporary.c_str());
    return false;
  }
  m_linkTarget = target;
  return true;
}

bool FileLog::ListFiles(int dirFd, std::vector<LogFile>* out) {
  const bool ok = dirFd >= 0 && ListLogFiles(dirFd, m_name, out);
  if (!ok) {
    PrintError(m_command, "cannot read the directory " + m_dir + " (" + ErrnoText(errno) +
                              "): the log files cannot be checked against their entries");
  }
  return ok;
}

void FileLog::BeginPeriod(std::int64_t now) {
  m_period.start = now;
  m_period.date = LocalDate(now);
  m_period.entries = 0;
  m_period.bytes = 0;
  m_period.dir = ScopedFd(::open(m_dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  m_period.listed = ListFiles(m_period.dir.get(), &m_period.files);
  m_nextCheck = NextChangeOfDate(now, m_mode);
}

void FileLog::CheckPeriod(std::int64_t now) {
  const Period done = std::move(m_period);
  // The files as they are now in the directory the period began in, which
  // may have been moved away since.
  std::vector<LogFile> after;
  const bool listed = done.entries > 0 && done.listed && ListFiles(done.dir.get(), &after);
  BeginPeriod(now);
  if (!listed) return;

  // What each file grew by, and where. A file of the period's date or later
  // that was there at its start and is gone or shorter now may have held
  // entries that cannot be counted any more; older files are not written
  // in the period and may come and go (prune).
  struct Growth {
    std::string name;
    std::uint64_t from;
    std::uint64_t to;
  };
  std::vector<Growth> grown;
  std::uint64_t bytes = 0;
  std::string unsure;
  for (const LogFile& f : after) {
    const LogFile* before = nullptr;
    for (const LogFile& b : done.files) {
      if (b.device == f.device && b.inode == f.inode) before = &b;
    }
    if (before == nullptr) {
      grown.push_back({f.name, 0, f.size});
      bytes += f.size;
    } else if (f.size >= before->size) {
      grown.push_back({f.name, before->size, f.size});
      bytes += f.size - before->size;
    } else if (!(f.parsed.date < done.date)) {
      unsure = f.name;
    }
  }
  for (const LogFile& b : done.files) {
    bool there = false;
    for (const LogFile& f : after) there = there || (b.device == f.device && b.inode == f.inode);
    if (!there && !(b.parsed.date < done.date)) unsure = b.name;
  }
  if (bytes >= done.bytes) return;

  const std::string entries = std::to_string(done.entries) +
                              (done.entries == 1 ? " entry" : " entries") + " written from " +
                              LocalStamp(done.start) + " to " + LocalStamp(now);
  const std::string shownDir = m_dir.back() == '/' ? m_dir : m_dir + "/";
  if (!unsure.empty()) {
    PrintError(m_command, "cannot tell whether the log files hold the " + entries + ": " +
                              shownDir + unsure + " was removed, renamed or cut meanwhile");
    return;
  }
  m_complete = false;
  std::uint64_t lines = 0;
  for (const Growth& g : grown) lines += CountLines(done.dir.get(), g.name, g.from, g.to);
  const std::string figures =
      std::to_string(done.bytes - bytes) + " of " + std::to_string(done.bytes) + " bytes";
  if (lines < done.entries) {
    PrintError(m_command, "the log files lack " + std::to_string(done.entries - lines) + " of the " +
                              entries + " (" + figures +
                              "): the disk refused them or a file could not be written (or files "
                              "of the name were removed or renamed meanwhile)");
  } else {
    PrintError(m_command, "the log files lack " + figures + " of the " + entries);
  }
}

std::uint64_t FileLog::CountLines(int dirFd, const std::string& name, std::uint64_t from,
                                  std::uint64_t to) {
  // Without waiting: a FIFO put at the name since the listing would hold a
  // blocking open for good. Only a regular file is counted.
  const int fd =
      ::openat(dirFd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return 0;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return 0;
  }
  std::vector<char> buffer(1u << 20);
  std::uint64_t lines = 0;
  while (from < to) {
    const std::size_t want =
        to - from < buffer.size() ? static_cast<std::size_t>(to - from) : buffer.size();
    const ssize_t n = ::pread(fd, buffer.data(), want, static_cast<off_t>(from));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    const char* p = buffer.data();
    const char* const end = p + n;
    while ((p = static_cast<const char*>(std::memchr(p, '\n', static_cast<std::size_t>(end - p)))) !=
           nullptr) {
      ++lines;
      ++p;
    }
    from += static_cast<std::uint64_t>(n);
  }
  ::close(fd);
  return lines;
}

void FileLog::Wait(unsigned attempt) {
  if (attempt < kSpinAttempts) {
    // Spinning on the clock leaves the queue's memory alone, so the logger
    // thread drains at full speed meanwhile; the yield gives way to it on a
    // machine with fewer free cores than threads.
    const std::uint64_t end = MonotonicNanoseconds() + kSpinNs;
    while (MonotonicNanoseconds() < end) CpuRelax();
    ::sched_yield();
    return;
  }
  timespec pause{0, 1000000};
  ::nanosleep(&pause, nullptr);
}

}  // namespace qxlog
