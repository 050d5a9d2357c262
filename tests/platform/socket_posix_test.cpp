// The POSIX sockets layer: the socket's modes.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "platform/platform.h"

namespace {

// Opens one datagram socket between SocketsStart and SocketsEnd and asks the kernel, through fcntl
// and getsockopt, for its flags, type and address family.
TEST(SocketTest, DatagramSocketIsNonBlockingAndCloseOnExec) {
  ASSERT_TRUE(qxplat::SocketsStart());
  const qxplat::SocketHandle s = qxplat::OpenDatagramSocket();
  ASSERT_NE(s, qxplat::kNoSocket);
  const int fd = static_cast<int>(s);
  EXPECT_NE(::fcntl(fd, F_GETFD) & FD_CLOEXEC, 0);
  EXPECT_NE(::fcntl(fd, F_GETFL) & O_NONBLOCK, 0);
  int value = 0;
  socklen_t size = sizeof value;
  ASSERT_EQ(::getsockopt(fd, SOL_SOCKET, SO_TYPE, &value, &size), 0);
  EXPECT_EQ(value, SOCK_DGRAM);
  ASSERT_EQ(::getsockopt(fd, SOL_SOCKET, SO_DOMAIN, &value, &size), 0);
  EXPECT_EQ(value, AF_INET);
  qxplat::CloseSocket(s);
  // fcntl answers -1 for a descriptor that is not open, so this must run before anything could
  // reuse the number.
  EXPECT_EQ(::fcntl(fd, F_GETFD), -1) << "closed";
  qxplat::CloseSocket(qxplat::kNoSocket);
  qxplat::SocketsEnd();
}

}  // namespace
