// What the qxlog tests that meet the UDP logger share: the library's UDP
// logger with its clock stopped, datagrams built by hand, and sockets the
// test binds on 127.0.0.1 itself.
#ifndef QXTEST_TOOLS_QXLOG_UDPFIXTURE_H
#define QXTEST_TOOLS_QXLOG_UDPFIXTURE_H

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "datagrams.h"
#include "platform/platform.h"
#include "qxcommon.h"
#include "support/seam.h"
#include "support/tempdir.h"

namespace qxtest {

// 2025-03-09 14:05:09 UTC: the loggers' datagrams are stamped kUdpStamp.
constexpr std::int64_t kUdpNow = 1741529109;

// Runs the test process in UTC with the loggers' clock stopped at kUdpNow;
// the seam's clock is put back as it was found.
class StoppedClock {
 public:
  StoppedClock() = default;
  StoppedClock(const StoppedClock&) = delete;
  StoppedClock& operator=(const StoppedClock&) = delete;

 private:
  static std::int64_t Now() { return kUdpNow; }
  // The zone is set before the clock changes.
  static std::int64_t (*InUtc())() {
    ::setenv("TZ", "UTC", 1);
    ::tzset();
    return &Now;
  }

  const SeamSwap<&qxplat::Seam::timeNow> m_clock{InUtc()};
};

struct ReleaseUdpLogger {
  void operator()(ZEMA::IQxUdpLogger* logger) const { logger->Release(); }
};
using UdpLoggerPtr = std::unique_ptr<ZEMA::IQxUdpLogger, ReleaseUdpLogger>;

// A UDP logger made through the exported factory, as hosts make it.
inline UdpLoggerPtr MakeUdpLogger() {
  const SQxVersion version = kQxInterfaceVersion;
  return UdpLoggerPtr(QxCreateUdpLogger(&version));
}

// Bytes 0 to 255, then again, `size` of them.
inline std::string AllBytes(std::size_t size = 256) {
  std::string s(size, '\0');
  for (std::size_t i = 0; i < size; ++i) s[i] = static_cast<char>(i % 256);
  return s;
}

// "[hex] " and the bytes as qxlog shows a payload that is not plain text.
inline std::string Hex(const std::string& bytes) {
  static const char kDigits[] = "0123456789abcdef";
  std::string s = "[hex]";
  for (unsigned char c : bytes) {
    s += ' ';
    s += kDigits[c >> 4];
    s += kDigits[c & 15];
  }
  return s;
}

// A datagram socket the test binds on 127.0.0.1, on a port the kernel picks.
class LoopbackSocket {
 public:
  LoopbackSocket() {
    m_fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof a;
    if (m_fd < 0 || ::bind(m_fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&a), &size) != 0) {
      ADD_FAILURE() << "cannot bind a socket on 127.0.0.1";
      return;
    }
    m_port = ntohs(a.sin_port);
    const int buffer = 8 << 20;
    (void)::setsockopt(m_fd, SOL_SOCKET, SO_RCVBUFFORCE, &buffer, sizeof buffer);
  }
  ~LoopbackSocket() { Close(); }
  LoopbackSocket(const LoopbackSocket&) = delete;
  LoopbackSocket& operator=(const LoopbackSocket&) = delete;

  std::uint16_t port() const { return m_port; }
  std::string endpoint() const { return "127.0.0.1:" + std::to_string(m_port); }
  void Close() {
    if (m_fd >= 0) ::close(m_fd);
    m_fd = -1;
  }

  // Sends `bytes` as one datagram to 127.0.0.1:`port`.
  bool SendTo(std::uint16_t port, const std::string& bytes) {
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    to.sin_port = htons(port);
    return ::sendto(m_fd, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&to),
                    sizeof to) == static_cast<ssize_t>(bytes.size());
  }

  // The next datagram, waiting at most `timeoutMs`; false when none came.
  bool Receive(std::string* out, int timeoutMs = 10000) {
    pollfd p{m_fd, POLLIN, 0};
    if (::poll(&p, 1, timeoutMs) != 1) return false;
    static char buffer[65536];
    const ssize_t n = ::recv(m_fd, buffer, sizeof buffer, 0);
    if (n < 0) return false;
    out->assign(buffer, static_cast<std::size_t>(n));
    return true;
  }

 private:
  int m_fd = -1;
  std::uint16_t m_port = 0;
};

// One entry of a fallback file and how qxlog decode must show it.
struct FallbackEntry {
  bool binary;          // written with WriteBinary, else WriteText
  std::string bytes;    // what the host handed over
  std::string payload;  // what the datagram carries (the first 8,168 bytes)
  bool shownAsText;     // plain text without the hex marker at its start
};

// Entries of every kind that matters: text, bytes of every value, escapes,
// UTF-8, a line feed, text that looks like the hex marker, the largest entry.
inline std::vector<FallbackEntry> FallbackEntries() {
  const std::string largest = AllBytes(8192);
  return {
      {false, "started", "started", true},
      {true, AllBytes(), AllBytes(), false},
      {false, "tab\there \"q\" back\\slash", "tab\there \"q\" back\\slash", true},
      {false,
       "gr\xc3\xb6\xc3\x9f"
       "e \xe2\x82\xac \xf0\x9f\x98\x80",
       "gr\xc3\xb6\xc3\x9f"
       "e \xe2\x82\xac \xf0\x9f\x98\x80",
       true},
      {false, "two\nlines", "two\nlines", false},
      {false, "[hex] 41 42", "[hex] 41 42", false},
      {true, largest, largest.substr(0, 8168), false},
      {true, "\n", "\n", false},
      {false, std::string(8168, 'T'), std::string(8168, 'T'), true},
  };
}

inline long FailingSend(std::intptr_t, const void*, std::size_t, const void*, std::uint32_t) {
  return -1;
}

// Writes `entries` through a UDP logger whose every send fails through the
// platform seam, so that each datagram goes to the fallback file at `path`.
// The caller's StoppedClock stamps them.
inline void WriteFallbackFile(const std::string& path, const std::vector<FallbackEntry>& entries) {
  UdpLoggerPtr logger = MakeUdpLogger();
  ASSERT_NE(logger, nullptr);
  LoopbackSocket nobody;
  ASSERT_TRUE(logger->Open("127.0.0.1", nobody.port(), 0, path.c_str()));
  const SeamSwap<&qxplat::Seam::sendDatagram> failing(&FailingSend);
  for (const FallbackEntry& e : entries) {
    const bool sent =
        e.binary ? logger->WriteBinary(e.bytes.data(), static_cast<std::uint32_t>(e.bytes.size()))
                 : logger->WriteText(e.bytes.c_str());
    EXPECT_FALSE(sent) << "the seam refuses every send";
  }
  logger.reset();
}

// A test with a fallback file of FallbackEntries() made by the library's UDP
// logger, its sends failing through the seam.
class FallbackFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    m_path = m_dir.Join("udp_fallback.log");
    WriteFallbackFile(m_path, m_entries);
    m_file = ReadFile(m_path);
  }

  StoppedClock m_clock;
  TempDir m_dir;
  const std::vector<FallbackEntry> m_entries = FallbackEntries();
  std::string m_path;
  std::string m_file;  // its bytes
};

}  // namespace qxtest

#endif  // QXTEST_TOOLS_QXLOG_UDPFIXTURE_H
