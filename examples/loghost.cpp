// An example host of qxcommon: prints the library's version text and the
// directory of this executable, and sends entries through a UDP logger.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "qxcommon.h"

// Sends a few entries through a UDP logger to a receiver this program binds
// on 127.0.0.1, then prints each datagram that arrived: its length field, its
// time stamp and its payload. Answers 0 when every entry arrived.
static int RunUdpLoggerExample() {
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
  // Entries that cannot be sent are kept beside this executable.
  const std::string fallback = std::string(QxGetModulePath()) + "loghost_udp_fallback.log";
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

int main() {
  std::printf("%s", GetVersionInfo());
  std::printf("module path: %s\n", QxGetModulePath());
  if (RunUdpLoggerExample() != 0) return 1;
  return 0;
}
