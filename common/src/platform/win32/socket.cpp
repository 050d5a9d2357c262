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

long RealSendDatagram(std::intptr_t socket, const void* data, std::size_t size, const void* address,
                      std::uint32_t addressSize) {
  if (size > 0x7FFFFFFFu) return -1;
  const int sent =
      ::sendto(static_cast<SOCKET>(socket), static_cast<const char*>(data), static_cast<int>(size),
               0, static_cast<const sockaddr*>(address), static_cast<int>(addressSize));
  if (sent != SOCKET_ERROR) return static_cast<long>(sent);
  // Windows reports a datagram's port-unreachable answer on the next send
  // as a reset; Wine passes on the POSIX refusal.
  const int error = ::WSAGetLastError();
  return error == WSAECONNRESET || error == WSAECONNREFUSED ? kSendRefused : -1;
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
