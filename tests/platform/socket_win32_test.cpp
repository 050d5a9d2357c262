// The Windows sockets layer: the socket's modes, and every SocketsStart
// ended by its SocketsEnd, so that the process's use of Windows Sockets ends
// with the last one.
// winsock2.h brings windows.h in the order Windows Sockets needs.
#include <gtest/gtest.h>
#include <winsock2.h>

#include "platform/platform.h"

namespace {

// Whether Windows Sockets is started in this process: socket() answers
// WSANOTINITIALISED when it is not.
bool SocketsStarted() {
  const SOCKET probe = ::socket(AF_INET, SOCK_DGRAM, 0);
  if (probe != INVALID_SOCKET) {
    ::closesocket(probe);
    return true;
  }
  return ::WSAGetLastError() != WSANOTINITIALISED;
}

TEST(SocketWin32Test, DatagramSocketIsNonBlockingAndNotInherited) {
  ASSERT_TRUE(qxplat::SocketsStart());
  const qxplat::SocketHandle handle = qxplat::OpenDatagramSocket();
  ASSERT_NE(handle, qxplat::kNoSocket);
  const SOCKET s = static_cast<SOCKET>(handle);

  int type = 0;
  int size = sizeof type;
  ASSERT_EQ(::getsockopt(s, SOL_SOCKET, SO_TYPE, reinterpret_cast<char*>(&type), &size), 0);
  EXPECT_EQ(type, SOCK_DGRAM);
  DWORD flags = 0;
  ASSERT_TRUE(::GetHandleInformation(reinterpret_cast<HANDLE>(s), &flags));
  EXPECT_EQ(flags & HANDLE_FLAG_INHERIT, 0u) << "a child process would inherit the socket";

  // A blocking socket would wait here for a datagram that never comes.
  sockaddr_in bound{};
  bound.sin_family = AF_INET;
  bound.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(s, reinterpret_cast<sockaddr*>(&bound), sizeof bound), 0);
  char byte = 0;
  EXPECT_EQ(::recv(s, &byte, 1, 0), SOCKET_ERROR);
  EXPECT_EQ(::WSAGetLastError(), WSAEWOULDBLOCK);

  qxplat::CloseSocket(handle);
  qxplat::SocketsEnd();
}

TEST(SocketWin32Test, EachStartIsEndedByOneEnd) {
  ASSERT_FALSE(SocketsStarted()) << "this test needs a process that has not started the layer";
  ASSERT_TRUE(qxplat::SocketsStart());
  ASSERT_TRUE(qxplat::SocketsStart());
  EXPECT_TRUE(SocketsStarted());
  qxplat::SocketsEnd();
  EXPECT_TRUE(SocketsStarted()) << "the second start is still in force";
  qxplat::SocketsEnd();
  EXPECT_FALSE(SocketsStarted()) << "the last end ended the process's use";
}

}  // namespace
