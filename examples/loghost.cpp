// An example host of qxcommon: writes entries through file loggers from
// several threads into a directory of its own run, sends entries through a
// UDP logger, then prints the library's version text and the directory of
// this executable.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "qxcommon.h"

// Sends a few entries through a UDP logger to a receiver this program binds
// on 127.0.0.1, then prints each datagram that arrived: its length field, its
// time stamp and its payload. What cannot be sent goes to a fallback file in
// `runDir`. Answers 0 when every entry arrived.
static int RunUdpLoggerExample(const std::string& runDir) {
  const int receiver = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in bound{};
  bound.sin_family = AF_INET;
  bound.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t boundSize = sizeof bound;
  if (receiver < 0 || ::bind(receiver, reinterpret_cast<sockaddr*>(&bound), sizeof bound) != 0 ||
      ::getsockname(receiver, reinterpret_cast<sockaddr*>(&bound), &boundSize) != 0) {
    std::printf("udp: cannot bind a receiver on 127.0.0.1\n");
    if (receiver >= 0) ::close(receiver);
    return 1;
  }
  const std::uint16_t port = ntohs(bound.sin_port);

  const SQxVersion version = kQxInterfaceVersion;
  ZEMA::IQxUdpLogger* log = QxCreateUdpLogger(&version);
  if (log == nullptr) {
    std::printf("udp: no logger\n");
    ::close(receiver);
    return 1;
  }
  // Entries that cannot be sent are kept in this run's directory.
  const std::string fallback = runDir + "/udp_fallback.log";
  if (!log->Open("127.0.0.1", port, 0, fallback.c_str())) {
    std::printf("udp: fallback file %s did not open; entries are still sent\n", fallback.c_str());
  }
  std::printf("udp: logging to 127.0.0.1:%u\n", static_cast<unsigned>(port));
  const char* texts[] = {"host started", "listening on 127.0.0.1", "shutting down"};
  const unsigned char binary[] = {0x00, 0x01, 0x7F, 0xFE, 0xFF};
  int sent = 0;
  int entries = 0;
  for (const char* text : texts) {
    ++entries;
    if (log->WriteText(text)) ++sent;
  }
  ++entries;
  if (log->WriteBinary(binary, sizeof binary)) ++sent;
  log->Release();

  for (int i = 0; i < sent; ++i) {
    pollfd ready{receiver, POLLIN, 0};
    unsigned char d[8192];
    const ssize_t n = ::poll(&ready, 1, 1000) == 1 ? ::recv(receiver, d, sizeof d, 0) : -1;
    if (n < 25) {
      std::printf("udp: datagram %d did not arrive\n", i + 1);
      ::close(receiver);
      return 1;
    }
    const std::uint32_t length = static_cast<std::uint32_t>(d[0]) | (static_cast<std::uint32_t>(d[1]) << 8) |
                                 (static_cast<std::uint32_t>(d[2]) << 16) |
                                 (static_cast<std::uint32_t>(d[3]) << 24);
    std::printf("udp: received %zd bytes, length field %u, time %.19s, payload ", n,
                static_cast<unsigned>(length), reinterpret_cast<const char*>(d + 4));
    bool printable = true;
    for (ssize_t k = 24; k < n; ++k) printable = printable && d[k] >= 0x20 && d[k] < 0x7F;
    if (printable) {
      std::printf("\"%.*s\"\n", static_cast<int>(n - 24), reinterpret_cast<const char*>(d + 24));
    } else {
      for (ssize_t k = 24; k < n; ++k) std::printf("%02X%s", d[k], k + 1 < n ? " " : "\n");
    }
  }
  ::close(receiver);
  std::printf("udp: %d of %d entries sent and received\n", sent, entries);
  return sent == entries ? 0 : 1;
}

// Forwards every entry to another logger and counts those it accepted. The
// level-tagged logger ignores its target's answer, and a file logger drops an
// entry when the queue is full; only the accepted ones can be in the files.
class CAcceptedCount final : public ZEMA::IQxLogger {
 public:
  explicit CAcceptedCount(ZEMA::IQxLogger* target) : m_target(target) {}
  bool WriteText(const char* text) override { return Count(m_target->WriteText(text)); }
  bool WriteBinary(const void* data, std::uint32_t length) override {
    return Count(m_target->WriteBinary(data, length));
  }
  long Calls() const { return m_calls.load(); }
  long Accepted() const { return m_accepted.load(); }

 private:
  bool Count(bool accepted) {
    m_calls.fetch_add(1);
    if (accepted) m_accepted.fetch_add(1);
    return accepted;
  }
  ZEMA::IQxLogger* m_target;
  std::atomic<long> m_calls{0};
  std::atomic<long> m_accepted{0};
};

static std::string AbsolutePath(const std::string& path) {
  std::error_code ec;
  const std::filesystem::path absolute = std::filesystem::absolute(path, ec);
  return ec ? path : absolute.lexically_normal().string();
}

// The log files in `dir` (sorted by name) with their number of lines.
static std::vector<std::pair<std::string, long>> LogFileLines(const std::string& dir) {
  std::vector<std::pair<std::string, long>> files;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(dir, ec)) {
    if (!entry.is_regular_file()) continue;
    std::ifstream in(entry.path());
    long lines = 0;
    for (std::string line; std::getline(in, line);) ++lines;
    files.emplace_back(AbsolutePath(entry.path().string()), lines);
  }
  std::sort(files.begin(), files.end());
  return files;
}

// Writes text and binary entries through two file loggers from several
// threads, one of them through a level-tagged logger, releases both, then
// prints each log file with its number of entries. The files go to `logDir`,
// a directory of this run's own, which holds nothing before. Answers 0 when
// every accepted entry is in the files (the workers try a refused entry
// again; the tagged entries are counted only when accepted).
static int RunFileLoggerExample(const std::string& logDir) {
  const char* const dir = logDir.c_str();
  const SQxVersion version = kQxInterfaceVersion;
  ZEMA::IQxFileLogger* app = QxCreateFileLogger(&version);
  ZEMA::IQxFileLogger* audit = QxCreateFileLogger(&version);
  if (app == nullptr || audit == nullptr) {
    std::printf("file: no logger\n");
    if (app != nullptr) app->Release();
    if (audit != nullptr) audit->Release();
    return 1;
  }
  // Daily files for the workers, monthly ones for the audit trail.
  if (!app->Open(dir, "app", 1) || !audit->Open(dir, "audit", 2)) {
    std::printf("file: the loggers did not open\n");
    app->Release();
    audit->Release();
    return 1;
  }

  // Each worker writes texts and binary blocks to the shared logger; a full
  // queue answers false, and the worker then tries again.
  constexpr int kWorkers = 4;
  constexpr int kTexts = 2500;
  constexpr int kBlocks = 100;
  std::atomic<long> retries{0};
  std::vector<std::thread> workers;
  for (int w = 0; w < kWorkers; ++w) {
    workers.emplace_back([app, w, &retries] {
      char text[96];
      for (int i = 0; i < kTexts; ++i) {
        std::snprintf(text, sizeof text, "worker %d handled request %d", w, i);
        while (!app->WriteText(text)) {
          retries.fetch_add(1, std::memory_order_relaxed);
          std::this_thread::yield();
        }
      }
      for (int i = 0; i < kBlocks; ++i) {
        const unsigned char block[] = {static_cast<unsigned char>(w), static_cast<unsigned char>(i),
                                       0x00, 0x0A, 0x7F, 0x80, 0xFF};
        while (!app->WriteBinary(block, sizeof block)) {
          retries.fetch_add(1, std::memory_order_relaxed);
          std::this_thread::yield();
        }
      }
    });
  }

  // The tagged entries are not tried again: those a full queue refused are
  // lost, and only the accepted ones are counted.
  CAcceptedCount auditCount(audit);
  ZEMA::CQxLogger tagged;
  tagged.SetLogger(&auditCount);
  tagged.Info("started %d workers", kWorkers);
  for (auto& worker : workers) worker.join();
  tagged.Debug("workers wrote %d texts and %d blocks each", kTexts, kBlocks);
  tagged.Warn("%ld calls were refused by a full queue and tried again", retries.load());
  tagged.Critical("shutting down");
  const long written = static_cast<long>(kWorkers) * (kTexts + kBlocks) + auditCount.Accepted();

  // The last release returns once every entry is on disk and every file is
  // closed, so the files can be read at once.
  app->Release();
  audit->Release();

  std::printf("file: log files in %s\n", AbsolutePath(dir).c_str());
  long onDisk = 0;
  for (const auto& file : LogFileLines(dir)) {
    onDisk += file.second;
    std::printf("file:   %s: %ld entries\n", file.first.c_str(), file.second);
  }
  std::printf("file: %ld of %ld tagged entries accepted (a full queue refuses the others)\n",
              auditCount.Accepted(), auditCount.Calls());
  std::printf("file: %ld entries accepted from %d threads; the files hold %ld\n", written,
              kWorkers + 1, onDisk);
  return onDisk == written ? 0 : 1;
}

// A new directory "qxcommon-loghost-XXXXXX" of this run in the system's
// temporary directory (TMPDIR, else /tmp), made for this user alone, so
// that no run appends to another's files; empty when it cannot be made.
static std::string MakeRunDirectory() {
  std::error_code tmpError;
  const std::filesystem::path tmp = std::filesystem::temp_directory_path(tmpError);
  std::string pattern =
      ((tmpError ? std::filesystem::path("/tmp") : tmp) / "qxcommon-loghost-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) {
    std::printf("cannot make a directory %s: %s\n", pattern.c_str(), std::strerror(errno));
    return {};
  }
  return AbsolutePath(pattern);
}

int main() {
  const std::string runDir = MakeRunDirectory();
  if (runDir.empty()) return 1;
  std::printf("this run's directory: %s\n", runDir.c_str());
  const int fileResult = RunFileLoggerExample(runDir + "/logs");
  const int udpResult = fileResult == 0 ? RunUdpLoggerExample(runDir) : 1;
  std::printf("%s", GetVersionInfo());
  std::printf("module path: %s\n", QxGetModulePath());
  return fileResult == 0 && udpResult == 0 ? 0 : 1;
}
