// IPv4 datagram sockets over Windows Sockets 2.2. Each successful
// SocketsStart is one WSAStartup, ended by one WSACleanup.
// winsock2.h brings windows.h in the order Windows Sockets needs.
#include <winsock2.h>

#include <cstring>

#include "platform/platform.h"
#include "platform/realcalls.h"

namespace qxplat {

static_assert(sizeof(sockaddr_in) == sizeof(Ipv4SocketAddress::bytes),
              "Ipv4SocketAddress must hold a sockaddr_in exactly");
static_assert(sizeof(SOCKET) == sizeof(SocketHandle) &&
                  static_cast<SocketHandle>(INVALID_SOCKET) == kNoSocket,
              "kNoSocket is INVALID_SOCKET");

bool RealSocketsStart() {
  WSADATA details;
  return ::WSAStartup(MAKEWORD(2, 2), &details) == 0;
}

void RealSocketsEnd() { ::WSACleanup(); }

std::intptr_t RealOpenDatagramSocket() {
  const SOCKET s = ::socket(AF_INET, SOCK_DGRAM, 0);
  if (s == INVALID_SOCKET) return kNoSocket;
  u_long nonBlocking = 1;
  ::ioctlsocket(s, FIONBIO, &nonBlocking);
  // A host's child processes never inherit the socket.
  ::SetHandleInformation(reinterpret_cast<HANDLE>(s), HANDLE_FLAG_INHERIT, 0);
  return static_cast<SocketHandle>(s);
}

void MakeIpv4Address(const char* address, std::uint16_t port, Ipv4SocketAddress* out) {
  sockaddr_in record;
  std::memset(&record, 0, sizeof record);
  record.sin_family = AF_INET;
  record.sin_port = ::htons(port);
  record.sin_addr.s_addr = address != nullptr ? ::inet_addr(address) : INADDR_NONE;
  std::memcpy(out->bytes, &record, sizeof record);
}

bool ConnectDatagramSocket(SocketHandle socket, const Ipv4SocketAddress& to) {
  if (socket == kNoSocket) return false;
  // A datagram socket connects at once, without a packet: nothing waits.
  return ::connect(static_cast<SOCKET>(socket), reinterpret_cast<const sockaddr*>(to.bytes),
                   static_cast<int>(sizeof to.bytes)) == 0;
}

void CloseSocket(SocketHandle socket) {
  if (socket == kNoSocket) return;
  ::closesocket(static_cast<SOCKET>(socket));
}

}  // namespace qxplat
