// winsock2.h brings windows.h in the order Windows Sockets needs.
#include <gtest/gtest.h>
#include <winsock2.h>

#include "support/udpreceiver.h"

namespace qxtest {

// Receives UDP datagrams for tests on the loopback address. The constructor starts Windows Sockets
// and binds a socket, and Next then waits for one datagram at a time. The destructor undoes both
// steps, with m_socket at -1 meaning there is nothing to undo.
UdpReceiver::UdpReceiver(std::uint16_t port) {
  WSADATA details;
  if (::WSAStartup(MAKEWORD(2, 2), &details) != 0) {
    ADD_FAILURE() << "cannot start Windows Sockets";
    return;
  }
  const SOCKET s = ::socket(AF_INET, SOCK_DGRAM, 0);
  if (s == INVALID_SOCKET) {
    ::WSACleanup();
    ADD_FAILURE() << "cannot make a receiver's socket";
    return;
  }
  // Stored before binding, so that a failed bind still leaves the destructor a socket to close.
  m_socket = static_cast<std::intptr_t>(s);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(port);
  int size = sizeof addr;
  if (::bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::getsockname(s, reinterpret_cast<sockaddr*>(&addr), &size) != 0) {
    ADD_FAILURE() << "cannot bind a receiver on 127.0.0.1";
    return;
  }
  // With port 0 the system picks a free port, which getsockname has just put into addr.
  m_port = ntohs(addr.sin_port);
}

UdpReceiver::~UdpReceiver() {
  if (m_socket == -1) return;
  ::closesocket(static_cast<SOCKET>(m_socket));
  ::WSACleanup();
}

bool UdpReceiver::Next(std::string* out, int timeoutMs) {
  const SOCKET s = static_cast<SOCKET>(m_socket);
  if (m_socket == -1) return false;
  fd_set readable;
  FD_ZERO(&readable);
  FD_SET(s, &readable);
  timeval limit{timeoutMs / 1000, (timeoutMs % 1000) * 1000};
  if (::select(0, &readable, nullptr, nullptr, &limit) != 1) return false;
  // Larger than any UDP payload, so none is cut; an empty datagram gives n of 0 and still counts
  // as received.
  char buffer[65536];
  const int n = ::recv(s, buffer, sizeof buffer, 0);
  if (n < 0) return false;
  out->assign(buffer, static_cast<std::size_t>(n));
  return true;
}

}  // namespace qxtest
