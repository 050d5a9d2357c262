#include "filelog.h"

#include <sched.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>

#include "cli.h"
#include "logname.h"
#include "qxcommon.h"

namespace qxlog {

namespace {

// The dated file name of the writer's plain file is "/NAME_YYYY_MM_DD.log"
// after the directory, and the whole path holds at most 259 characters.
constexpr std::size_t kPathMax = 259;
constexpr std::size_t kDatedTail = 1 + 15;

// A refused entry is offered again every 20 us for about 50 ms: the logger
// thread, when it writes, frees room within microseconds, and when it has
// gone to sleep on an empty queue it wakes within 10 ms. Only a logger
// thread held up for longer (a slow disk) is waited for in 1 ms sleeps. A
// sleeping producer would wake late and find the thread asleep again.
constexpr unsigned kSpinAttempts = 2500;
constexpr std::uint64_t kSpinNs = 20000;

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
  if (kept.size() + name.size() + kDatedTail > kPathMax) {
    *error = "the log file path " + kept + "/" + name + "_YYYY_MM_DD.log would be longer than " +
             std::to_string(kPathMax) + " characters";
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
  const std::string today = kept + "/" + PlainLogFileName(name, LocalDate(std::time(nullptr)));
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
  const SQxVersion version = kQxInterfaceVersion;
  m_logger = QxCreateFileLogger(&version);
  if (m_logger == nullptr) {
    *error = "the library made no file logger";
    return false;
  }
  if (!m_logger->Open(OsPath(dir).c_str(), name.c_str(), mode)) {
    *error = "the file logger refused to open " + dir + "/" + name;
    Close();
    return false;
  }
  return true;
}

void FileLog::WriteText(const char* text) {
  for (unsigned attempt = 0; !m_logger->WriteText(text); ++attempt) Wait(attempt);
}

void FileLog::WriteBinary(const void* data, std::size_t size) {
  if (size == 0) return;  // the logger takes no empty binary entry
  const std::uint32_t n = static_cast<std::uint32_t>(size);
  for (unsigned attempt = 0; !m_logger->WriteBinary(data, n); ++attempt) Wait(attempt);
}

void FileLog::Close() {
  if (m_logger == nullptr) return;
  m_logger->Release();
  m_logger = nullptr;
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
