// IPv4 datagram sockets on POSIX. There is no process-wide sockets layer to
// start or end, so the UDP logger closes its own socket.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/platform.h"
#include "platform/realcalls.h"

namespace qxplat {

static_assert(sizeof(sockaddr_in) == sizeof(Ipv4SocketAddress::bytes),
              "Ipv4SocketAddress must hold a sockaddr_in exactly");

bool RealSocketsStart() { return true; }

void RealSocketsEnd() {}

std::intptr_t RealOpenDatagramSocket() {
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return kNoSocket;
  return static_cast<SocketHandle>(fd);
}

void MakeIpv4Address(const char* address, std::uint16_t port, Ipv4SocketAddress* out) {
  sockaddr_in record;
  std::memset(&record, 0, sizeof record);
  record.sin_family = AF_INET;
  record.sin_port = htons(port);
  record.sin_addr.s_addr = address != nullptr ? inet_addr(address) : INADDR_NONE;
  std::memcpy(out->bytes, &record, sizeof record);
}

long RealSendDatagram(std::intptr_t socket, const void* data, std::size_t size, const void* address,
                      std::uint32_t addressSize) {
  const ssize_t sent =
      ::sendto(static_cast<int>(socket), data, size, 0, static_cast<const sockaddr*>(address),
               static_cast<socklen_t>(addressSize));
  if (sent < 0) return errno == ECONNREFUSED ? kSendRefused : -1;
  return static_cast<long>(sent);
}

bool ConnectDatagramSocket(SocketHandle socket, const Ipv4SocketAddress& to) {
  if (socket == kNoSocket) return false;
  // A datagram socket connects at once, without a packet: nothing waits.
  return ::connect(static_cast<int>(socket), reinterpret_cast<const sockaddr*>(to.bytes),
                   sizeof to.bytes) == 0;
}

void CloseSocket(SocketHandle socket) {
  if (socket == kNoSocket) return;
  ::close(static_cast<int>(socket));
}

}  // namespace qxplat
