// A datagram socket the test binds on 127.0.0.1, on a port the OS picks:
// the only place network tests send to.
#ifndef QXTEST_SUPPORT_UDPRECEIVER_H
#define QXTEST_SUPPORT_UDPRECEIVER_H

#include <cstdint>
#include <string>

namespace qxtest {

class UdpReceiver {
 public:
  // Binds a port the OS picks (port 0) or the given one, which a receiver of
  // the test had before. A failure to bind is a failure of the calling test.
  UdpReceiver() : UdpReceiver(0) {}
  explicit UdpReceiver(std::uint16_t port);
  ~UdpReceiver();
  UdpReceiver(const UdpReceiver&) = delete;
  UdpReceiver& operator=(const UdpReceiver&) = delete;

  std::uint16_t port() const { return m_port; }

  // The next datagram, waiting at most `timeoutMs`; false when none came.
  bool Next(std::string* out, int timeoutMs = 2000);

 private:
  // The bound socket, or -1. On Windows a receiver with a socket holds one
  // start of Windows Sockets.
  std::intptr_t m_socket = -1;
  std::uint16_t m_port = 0;
};

}  // namespace qxtest

#endif  // QXTEST_SUPPORT_UDPRECEIVER_H
