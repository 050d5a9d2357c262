/*
 * Binds a UDP socket to the loopback address and hands out its datagrams one by one, each wait
 * bounded by poll.
 */
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "support/udpreceiver.h"

namespace qxtest {

UdpReceiver::UdpReceiver(std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  m_socket = fd;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(port);
  socklen_t size = sizeof addr;
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &size) != 0) {
    ADD_FAILURE() << "cannot bind a receiver on 127.0.0.1";
    // The port stays 0; a socket that was opened is still closed by the destructor.
    return;
  }
  // For port 0 this is the number the kernel chose, read back by getsockname.
  m_port = ntohs(addr.sin_port);
}

UdpReceiver::~UdpReceiver() {
  if (m_socket >= 0) ::close(static_cast<int>(m_socket));
}

bool UdpReceiver::Next(std::string* out, int timeoutMs) {
  pollfd p{static_cast<int>(m_socket), POLLIN, 0};
  if (::poll(&p, 1, timeoutMs) != 1) return false;
  // Larger than any IPv4 UDP payload (65,507 bytes), so nothing is cut.
  char buffer[65536];
  const ssize_t n = ::recv(static_cast<int>(m_socket), buffer, sizeof buffer, 0);
  if (n < 0) return false;
  // An empty datagram has n == 0 and counts as received.
  out->assign(buffer, static_cast<std::size_t>(n));
  return true;
}

}  // namespace qxtest
