// Central logging with the rsyslog configurations of contrib/rsyslog, run by
// two private rsyslogd instances on 127.0.0.1: a file logger writes dated
// files across a daily roll-over, the machine-side instance tails them with
// imfile and forwards each line over RELP, and the central instance appends
// it raw to one file. The central instance is stopped for a few seconds in
// the middle of the stream and started again. Every line of the logger's
// files must reach the central file exactly once, byte for byte.
//
// Each instance runs in the foreground (-n) with its own configuration, work
// directory and pid file, and loads no system input. The test stops both by
// their pid files in any case; a daemon whose test process dies gets SIGTERM
// from the kernel (PR_SET_PDEATHSIG). QXTEST_RSYSLOG_PID_DIR puts the pid
// files in a directory that CI checks for leftovers. The test skips when
// rsyslogd or its RELP modules are missing, unless QXTEST_RSYSLOG_REQUIRED
// is set.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/platform.h"
#include "qxcommon.h"
#include "support/seam.h"
#include "support/tempdir.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using std::chrono::microseconds;
using std::chrono::milliseconds;
using std::chrono::seconds;

// The machine's name and the logger's base name as the forwarder puts them
// before each line.
constexpr const char* kHost = "qxtest-machine";
constexpr const char* kName = "app";

// The logger's clock: 2025-03-09 23:59:58 UTC, then 2025-03-10 00:00:01.
constexpr std::int64_t kDayOne = 1741564798;
constexpr std::int64_t kDayTwo = 1741564801;
constexpr const char* kDayOneStamp = "2025-03-09 23:59:58 ";
constexpr const char* kDayTwoStamp = "2025-03-10 00:00:01 ";
constexpr const char* kDayOneFile = "app_2025_03_09.log";
constexpr const char* kDayTwoFile = "app_2025_03_10.log";

std::atomic<std::int64_t> g_now{kDayOne};
std::int64_t SeamNow() { return g_now.load(); }

bool Executable(const fs::path& p) {
  return ::access(p.c_str(), X_OK) == 0 && fs::is_regular_file(p);
}

// rsyslogd from QXTEST_RSYSLOGD, else from PATH, /usr/sbin or /sbin; empty
// when there is none.
std::string FindRsyslogd() {
  if (const char* given = std::getenv("QXTEST_RSYSLOGD")) return Executable(given) ? given : "";
  std::string dirs = std::getenv("PATH") != nullptr ? std::getenv("PATH") : "";
  dirs += ":/usr/sbin:/sbin";
  std::stringstream in(dirs);
  std::string dir;
  while (std::getline(in, dir, ':')) {
    if (!dir.empty() && Executable(fs::path(dir) / "rsyslogd")) return dir + "/rsyslogd";
  }
  return "";
}

// A TCP port on 127.0.0.1 that nothing listens on now: the kernel's choice
// for a socket bound to port 0.
int FreeLoopbackPort() {
  const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (s < 0) return -1;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof a;
  int port = -1;
  if (::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
      ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &size) == 0) {
    port = ntohs(a.sin_port);
  }
  ::close(s);
  return port;
}

// The last `n` bytes of a file, for failure messages.
std::string TailOf(const std::string& path, std::size_t n = 3000) {
  const std::string all = qxtest::ReadFile(path);
  return all.size() <= n ? all : "..." + all.substr(all.size() - n);
}

std::uintmax_t SizeOf(const std::string& path) {
  std::error_code ec;
  const std::uintmax_t size = fs::file_size(path, ec);
  return ec ? 0 : size;
}

// Polls `done` every 20 ms until it holds or `limit` has passed; answers
// its last value.
template <class Done>
bool WaitFor(Done done, milliseconds limit) {
  const auto until = Clock::now() + limit;
  while (!done()) {
    if (Clock::now() > until) return done();
    std::this_thread::sleep_for(milliseconds(20));
  }
  return true;
}

// One rsyslogd process started by this test: a child in the foreground,
// its output in `outFile`, stopped by the pid in its pid file.
class Rsyslogd {
 public:
  Rsyslogd(std::string program, std::vector<std::string> args, std::string pidFile,
           std::string outFile)
      : m_pidFile(std::move(pidFile)), m_outFile(std::move(outFile)) {
    m_args.push_back(std::move(program));
    for (std::string& a : args) m_args.push_back(std::move(a));
  }
  ~Rsyslogd() { Stop(); }
  Rsyslogd(const Rsyslogd&) = delete;
  Rsyslogd& operator=(const Rsyslogd&) = delete;

  // Starts the process. False when it could not be started.
  bool Spawn() {
    std::vector<char*> argv;
    for (std::string& a : m_args) argv.push_back(a.data());
    argv.push_back(nullptr);
    const int out = ::open(m_outFile.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    const int in = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (out < 0 || in < 0) {
      ADD_FAILURE() << "cannot open " << m_outFile << " or /dev/null";
      if (out >= 0) ::close(out);
      if (in >= 0) ::close(in);
      return false;
    }
    const pid_t parent = ::getpid();
    const pid_t child = ::fork();
    if (child == 0) {
      // Only async-signal-safe calls between fork and exec. The kernel sends
      // SIGTERM when the test's thread that started it ends, whatever way.
      ::prctl(PR_SET_PDEATHSIG, SIGTERM);
      if (::getppid() != parent) ::_exit(127);
      ::dup2(in, 0);
      ::dup2(out, 1);
      ::dup2(out, 2);
      ::execv(argv[0], argv.data());
      ::_exit(127);
    }
    ::close(out);
    ::close(in);
    if (child < 0) {
      ADD_FAILURE() << "fork failed";
      return false;
    }
    m_child = child;
    m_exited = false;
    return true;
  }

  // Starts a daemon and waits until its pid file names it. False, with a
  // failure added, when it ended first or did not write it in time.
  bool StartDaemon() {
    if (!Spawn()) return false;
    const bool ready = WaitFor([&] { return PidInFile() == m_child || Reap(false); }, seconds(60));
    if (!ready || m_exited) {
      ADD_FAILURE() << m_args[0] << " did not come up: " << Describe();
      return false;
    }
    return true;
  }

  // Runs the program to its end (at most `limit`) and answers its exit
  // status, -1 when it did not end normally.
  int RunToEnd(seconds limit) {
    if (!Spawn()) return -1;
    if (!WaitFor([&] { return Reap(false); }, limit)) {
      Kill();
      return -1;
    }
    return WIFEXITED(m_status) ? WEXITSTATUS(m_status) : -1;
  }

  // Ends the daemon: SIGTERM to the pid its pid file names, which must be
  // this test's child, and SIGKILL when it has not ended after a generous
  // bound.
  // Answers true when it ended by itself on SIGTERM with status 0.
  bool Stop() {
    if (m_child <= 0) return true;
    const pid_t named = PidInFile();
    if (named != m_child && named > 0) {
      ADD_FAILURE() << m_pidFile << " names " << named << ", not this test's child " << m_child;
    }
    ::kill(m_child, SIGTERM);
    if (!WaitFor([&] { return Reap(false); }, seconds(60))) {
      ADD_FAILURE() << m_args[0] << " " << m_child << " ignored SIGTERM; killed";
      Kill();
      return false;
    }
    return WIFEXITED(m_status) && WEXITSTATUS(m_status) == 0;
  }

  const std::string& outFile() const { return m_outFile; }

 private:
  pid_t PidInFile() const {
    const std::string text = qxtest::ReadFile(m_pidFile);
    return static_cast<pid_t>(std::atol(text.c_str()));
  }

  // Collects the child's status if it has ended (waiting for it when
  // `block`). True when it has ended.
  bool Reap(bool block) {
    if (m_child <= 0 || m_exited) return true;
    const pid_t r = ::waitpid(m_child, &m_status, block ? 0 : WNOHANG);
    if (r == m_child || (r < 0 && errno == ECHILD)) {
      m_exited = true;
      m_child = -1;
    }
    return m_exited;
  }

  void Kill() {
    if (m_child > 0) ::kill(m_child, SIGKILL);
    Reap(true);
  }

  std::string Describe() const {
    return "status " + std::to_string(m_status) + ", output:\n" + TailOf(m_outFile);
  }

  std::vector<std::string> m_args;
  std::string m_pidFile;
  std::string m_outFile;
  pid_t m_child = -1;
  bool m_exited = true;
  int m_status = 0;
};

// Fills in a shipped configuration with contrib/rsyslog/fill.sh, as
// contrib/rsyslog/README.md has users do, giving each placeholder as
// KEY=VALUE. False, with a failure added, when the script fails: a
// placeholder left without a value, or a key the file does not have, means
// the test and the file disagree.
bool FillIn(const std::string& from, const std::string& to, const std::vector<std::string>& values,
            const std::string& outFile) {
  std::vector<std::string> args = {from, to};
  args.insert(args.end(), values.begin(), values.end());
  Rsyslogd fill(std::string(QXTEST_RSYSLOG_CONF_DIR) + "/fill.sh", args, outFile + ".pid", outFile);
  const int status = fill.RunToEnd(seconds(60));
  if (status != 0) {
    ADD_FAILURE() << "fill.sh " << from << " ended with " << status << ":\n"
                  << qxtest::ReadFile(outFile);
    return false;
  }
  return true;
}

// The text of entry `i`: the shapes that trip a syslog pipeline, each with
// the entry's number so that a missing or doubled line can be named.
std::string EntryText(int i) {
  const std::string n = std::to_string(i);
  switch (i % 14) {
    case 0:
      return "entry " + n;
    case 1:
      return std::to_string(100000 + i) + " begins with digits " + n;
    case 2:
      return "2025-03-09 23:59:58 begins with a date " + n;
    case 3:
      return "<13>Mar  9 23:59:58 host tag[1]: looks like a syslog header " + n;
    case 4:
      return "\t" + n + "\ttab\tseparated\t";
    case 5:
      return n + " control \x01 \x1b[31mred\x1b[0m and a CR\r inside";
    case 6:
      return n +
             " Gr\xc3\xbc\xc3\x9f"
             "e \xe2\x80\x94 \xe6\x97\xa5\xe6\x9c\xac";
    case 7:  // The longest text an entry holds.
      return n + " " + std::string(4086 - n.size(), 'L');
    case 8:  // Longer than an entry holds: the logger writes its first 4,087.
      return n + " " + std::string(5000, 'C');
    case 9: {
      std::string t = n + " ";
      while (t.size() < 4000) t += static_cast<char>('!' + (t.size() * 7 + i) % 94);
      return t;
    }
    case 10:
      return "  spaces around " + n + "  ";
    case 11:
      return "first line of " + n + "\nsecond line, unstamped";
    case 12:
      return "100% of " + n + " %s %d %n";
    default:
      return "";
  }
}

// Binary entry `i`: 4,088 bytes (the most an entry holds), the number in the
// first two; its line is the stamp and 12,264 characters of hex groups, the
// longest line the logger writes.
std::vector<unsigned char> EntryBytes(int i) {
  std::vector<unsigned char> bytes(4088, 0xff);
  bytes[0] = static_cast<unsigned char>(i & 0xff);
  bytes[1] = static_cast<unsigned char>((i >> 8) & 0xff);
  return bytes;
}

// How entry `i` stands in its file after the stamp, line feed included.
std::string EntryLine(int i) {
  if (i % 50 == 49) {
    std::string line;
    char group[4];
    for (unsigned char b : EntryBytes(i)) {
      std::snprintf(group, sizeof group, "%x ", b);
      line += group;
    }
    return line + "\n";
  }
  return EntryText(i).substr(0, 4087) + "\n";
}

std::vector<std::string> SplitLines(const std::string& content) {
  std::vector<std::string> lines;
  std::size_t at = 0;
  while (at < content.size()) {
    std::size_t end = content.find('\n', at);
    if (end == std::string::npos) end = content.size();
    lines.push_back(content.substr(at, end - at));
    at = end + 1;
  }
  return lines;
}

std::string Shown(const std::string& line) {
  return line.size() <= 120
             ? line
             : line.substr(0, 120) + "... (" + std::to_string(line.size()) + " bytes)";
}

class CentralLoggingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("TZ", "UTC", 1);
    ::tzset();
    m_rsyslogd = FindRsyslogd();
    const bool required = std::getenv("QXTEST_RSYSLOG_REQUIRED") != nullptr;
    if (m_rsyslogd.empty()) {
      if (required) FAIL() << "rsyslogd not found, and QXTEST_RSYSLOG_REQUIRED is set";
      GTEST_SKIP() << "rsyslogd not found (Debian: apt-get install rsyslog rsyslog-relp)";
    }
    // The modules the configurations load, as rsyslogd finds them when it
    // checks a configuration that loads only them. Other complaints about
    // that configuration do not matter here.
    const std::string probe = m_dir.Join("probe.conf");
    fs::create_directories(m_dir.Join("probe"));
    qxtest::WriteFile(probe, "global(workDirectory=\"" + m_dir.Join("probe") +
                                 "\" processInternalMessages=\"on\")\n"
                                 "module(load=\"imfile\")\nmodule(load=\"imrelp\")\n"
                                 "module(load=\"omrelp\")\n");
    Rsyslogd check(m_rsyslogd, {"-N1", "-f", probe}, m_dir.Join("probe.pid"),
                   m_dir.Join("probe.out"));
    check.RunToEnd(seconds(60));
    const std::string said = qxtest::ReadFile(check.outFile());
    if (said.find("could not load module") != std::string::npos) {
      if (required) FAIL() << "rsyslogd cannot load its modules:\n" << said;
      GTEST_SKIP() << "rsyslogd cannot load imfile, imrelp or omrelp (Debian: apt-get install "
                      "rsyslog-relp):\n"
                   << said;
    }
  }

  void TearDown() override {
    // Daemons first, then the files they leave are shown if anything failed.
    m_machine.reset();
    m_central.reset();
    if (HasFailure()) {
      for (const char* f :
           {"machine.out", "machine/rsyslogd.log", "central.out", "central/rsyslogd.log"}) {
        std::printf("---- %s:\n%s\n", f, TailOf(m_dir.Join(f)).c_str());
      }
    }
  }

  // Where pid file `name` goes: QXTEST_RSYSLOG_PID_DIR if set, else the
  // test's directory.
  std::string PidFile(const std::string& name) const {
    if (const char* dir = std::getenv("QXTEST_RSYSLOG_PID_DIR")) {
      return std::string(dir) + "/rsyslog-" + std::to_string(::getpid()) + "-" + name + ".pid";
    }
    return m_dir.Join(name + ".pid");
  }

  std::unique_ptr<Rsyslogd> Daemon(const std::string& name) {
    return std::make_unique<Rsyslogd>(
        m_rsyslogd,
        std::vector<std::string>{"-n", "-f", m_dir.Join(name + ".conf"), "-i", PidFile(name)},
        PidFile(name), m_dir.Join(name + ".out"));
  }

  // Checks a configuration as rsyslogd reads it (-N1).
  void Validate(const std::string& name) {
    Rsyslogd check(m_rsyslogd, {"-N1", "-f", m_dir.Join(name + ".conf")},
                   m_dir.Join(name + "-check.pid"), m_dir.Join(name + "-check.out"));
    EXPECT_EQ(check.RunToEnd(seconds(60)), 0) << name << ".conf is refused:\n"
                                              << TailOf(check.outFile());
  }

  qxtest::TempDir m_dir;
  std::string m_rsyslogd;
  std::unique_ptr<Rsyslogd> m_central;
  std::unique_ptr<Rsyslogd> m_machine;
};

TEST_F(CentralLoggingTest, EveryLineArrivesOnceAcrossARollOverAndACentralRestart) {
  const std::string logs = m_dir.Join("logs");
  const std::string centralFile = m_dir.Join("central.log");
  for (const char* d : {"logs", "machine", "central"}) fs::create_directories(m_dir.Join(d));
  const int port = FreeLoopbackPort();
  ASSERT_GT(port, 0);
  const std::string contrib = QXTEST_RSYSLOG_CONF_DIR;
  ASSERT_TRUE(FillIn(contrib + "/forward.conf", m_dir.Join("machine.conf"),
                     {"WORK_DIR=" + m_dir.Join("machine"), "LOG_DIR=" + logs,
                      std::string("LOG_NAME=") + kName, std::string("HOST=") + kHost,
                      "CENTRAL_HOST=127.0.0.1", "CENTRAL_PORT=" + std::to_string(port)},
                     m_dir.Join("fill-machine.out")));
  ASSERT_TRUE(FillIn(contrib + "/central.conf", m_dir.Join("central.conf"),
                     {"WORK_DIR=" + m_dir.Join("central"), "LISTEN_ADDRESS=127.0.0.1",
                      "LISTEN_PORT=" + std::to_string(port), "CENTRAL_FILE=" + centralFile},
                     m_dir.Join("fill-central.out")));
  Validate("machine");
  Validate("central");
  ASSERT_FALSE(HasFailure());

  m_central = Daemon("central");
  ASSERT_TRUE(m_central->StartDaemon());
  m_machine = Daemon("machine");
  ASSERT_TRUE(m_machine->StartDaemon());

  g_now = kDayOne;
  const qxtest::SeamSwap<&qxplat::Seam::timeNow> clock(&SeamNow);
  SQxVersion v = kQxInterfaceVersion;
  std::unique_ptr<ZEMA::IQxFileLogger, void (*)(ZEMA::IQxFileLogger*)> logger(
      QxCreateFileLogger(&v), [](ZEMA::IQxFileLogger* l) {
        if (l != nullptr) l->Release();
      });
  ASSERT_NE(logger, nullptr);
  ASSERT_TRUE(logger->Open(logs.c_str(), kName, 1));

  // Writes entries [from, to), waiting `pause` after each. A full queue is
  // waited out, never skipped; false when it stayed full for a minute.
  constexpr int kEntries = 3000;
  std::atomic<int> progress{0};
  auto write = [&](int from, int to, microseconds pause) {
    for (int i = from; i < to; ++i) {
      const auto until = Clock::now() + seconds(60);
      for (;;) {
        bool accepted;
        if (i % 50 == 49) {
          const std::vector<unsigned char> bytes = EntryBytes(i);
          accepted = logger->WriteBinary(bytes.data(), static_cast<std::uint32_t>(bytes.size()));
        } else {
          accepted = logger->WriteText(EntryText(i).c_str());
        }
        if (accepted) break;
        if (Clock::now() > until) {
          ADD_FAILURE() << "the logger refused entry " << i << " for a minute";
          return false;
        }
        std::this_thread::sleep_for(milliseconds(1));
      }
      progress = i + 1;
      if (pause.count() > 0) std::this_thread::sleep_for(pause);
    }
    return true;
  };

  // A writer streams entries 0 to 2199. The central instance is stopped
  // once lines reach it and entry 600 is written, while the stream goes
  // on; the writer holds at entry 1200 until it is down. Then about three
  // seconds of entries follow without it, and the day changes in the
  // middle of them, so the new day's file is first read while its lines
  // cannot be delivered.
  std::atomic<bool> centralDown{false};
  bool writerDone = false;
  std::thread writer([&] {
    writerDone = write(0, 1200, microseconds(200)) &&
                 WaitFor([&] { return centralDown.load(); }, seconds(120)) &&
                 write(1200, 1700, microseconds(3000));
    g_now = kDayTwo;
    writerDone = writerDone && write(1700, 2200, microseconds(3000));
  });
  const bool flowing =
      WaitFor([&] { return progress >= 600 && SizeOf(centralFile) > 0; }, seconds(60));
  EXPECT_TRUE(flowing) << "nothing reached the central file";
  EXPECT_TRUE(m_central->Stop()) << "the central instance did not stop cleanly";
  m_central.reset();
  centralDown = true;
  writer.join();
  ASSERT_TRUE(flowing && writerDone);
  m_central = Daemon("central");
  ASSERT_TRUE(m_central->StartDaemon());
  ASSERT_TRUE(write(2200, kEntries, microseconds(500)));
  logger.reset();  // Every entry is on disk and the files are closed.

  // The logger's files hold every entry once, in order: a first part
  // stamped on day one, the rest on day two.
  const std::string dayOne = qxtest::ReadFile(logs + "/" + kDayOneFile);
  const std::string dayTwo = qxtest::ReadFile(logs + "/" + kDayTwoFile);
  {
    std::size_t at1 = 0, at2 = 0;
    int firstOfDayTwo = -1;
    for (int i = 0; i < kEntries; ++i) {
      const std::string line = EntryLine(i);
      if (firstOfDayTwo < 0 && dayOne.compare(at1, 20 + line.size(), kDayOneStamp + line) == 0) {
        at1 += 20 + line.size();
        continue;
      }
      if (firstOfDayTwo < 0) firstOfDayTwo = i;
      ASSERT_EQ(dayTwo.compare(at2, 20 + line.size(), kDayTwoStamp + line), 0)
          << "entry " << i << " is not where it belongs in the logger's files";
      at2 += 20 + line.size();
    }
    ASSERT_EQ(at1, dayOne.size()) << "day one's file holds more than the entries";
    ASSERT_EQ(at2, dayTwo.size()) << "day two's file holds more than the entries";
    // Entries that reached the central file before the change are on day
    // one; every entry written after it is on day two.
    ASSERT_GE(firstOfDayTwo, 1) << "no entry on day one";
    ASSERT_LE(firstOfDayTwo, 1700) << "entries written on day two stamped on day one";
  }

  // Each of those lines arrives once, behind the machine's name and the
  // logger's name.
  const std::string prefix = std::string(kHost) + " " + kName + " ";
  std::vector<std::string> expected;
  std::uintmax_t expectedBytes = 0;
  for (const std::string* content : {&dayOne, &dayTwo}) {
    for (const std::string& line : SplitLines(*content)) {
      expected.push_back(prefix + line);
      expectedBytes += expected.back().size() + 1;
    }
  }
  const bool complete = WaitFor([&] { return SizeOf(centralFile) >= expectedBytes; }, seconds(120));
  EXPECT_TRUE(complete) << "the central file has " << SizeOf(centralFile) << " of " << expectedBytes
                        << " bytes after two minutes";
  // Both instances are stopped before the central file is read, so a line
  // sent twice has had every chance to arrive twice.
  EXPECT_TRUE(m_machine->Stop()) << "the machine instance did not stop cleanly";
  EXPECT_TRUE(m_central->Stop()) << "the central instance did not stop cleanly";

  const std::string central = qxtest::ReadFile(centralFile);
  ASSERT_FALSE(central.empty());
  EXPECT_EQ(central.back(), '\n') << "the central file ends inside a line";
  std::vector<std::string> arrived = SplitLines(central);
  std::sort(expected.begin(), expected.end());
  std::sort(arrived.begin(), arrived.end());
  std::vector<std::string> missing, extra;
  std::set_difference(expected.begin(), expected.end(), arrived.begin(), arrived.end(),
                      std::back_inserter(missing));
  std::set_difference(arrived.begin(), arrived.end(), expected.begin(), expected.end(),
                      std::back_inserter(extra));
  EXPECT_EQ(arrived.size(), expected.size()) << "lines in the central file";
  EXPECT_EQ(missing.size(), 0u) << "lines of the logger's files missing or changed centrally";
  EXPECT_EQ(extra.size(), 0u) << "lines in the central file that are no line of the logger's "
                                 "files, or repeat one";
  for (std::size_t k = 0; k < missing.size() && k < 5; ++k) {
    ADD_FAILURE() << "missing: " << Shown(missing[k]);
  }
  for (std::size_t k = 0; k < extra.size() && k < 5; ++k) {
    ADD_FAILURE() << "extra: " << Shown(extra[k]);
  }
}

}  // namespace
