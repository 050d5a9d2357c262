// The POSIX sockets layer: the socket's modes, the address record's bytes,
// and a send to a receiver the test binds on 127.0.0.1.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "platform/platform.h"

namespace {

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
  EXPECT_EQ(::fcntl(fd, F_GETFD), -1) << "closed";
  qxplat::CloseSocket(qxplat::kNoSocket);
  qxplat::SocketsEnd();
}

TEST(SocketTest, AddressRecordBytes) {
  struct Row {
    const char* what;
    const char* text;
    unsigned char address[4];
  };
  const Row rows[] = {
      {"dotted decimal", "127.0.0.1", {127, 0, 0, 1}},
      {"another address", "10.20.30.40", {10, 20, 30, 40}},
      {"unreadable text gives all ones", "not an address", {255, 255, 255, 255}},
      {"host names are not looked up", "localhost", {255, 255, 255, 255}},
      {"no text gives all ones", nullptr, {255, 255, 255, 255}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    qxplat::Ipv4SocketAddress a;
    std::memset(a.bytes, 0xCC, sizeof a.bytes);
    qxplat::MakeIpv4Address(row.text, 0x1234, &a);
    sockaddr_in record;
    std::memcpy(&record, a.bytes, sizeof record);
    EXPECT_EQ(record.sin_family, AF_INET);
    EXPECT_EQ(a.bytes[2], 0x12) << "port in network byte order";
    EXPECT_EQ(a.bytes[3], 0x34);
    EXPECT_EQ(std::memcmp(a.bytes + 4, row.address, 4), 0);
    for (int i = 8; i < 16; ++i) EXPECT_EQ(a.bytes[i], 0) << "byte " << i;
  }
}

TEST(SocketTest, SendsOneDatagramToALoopbackReceiver) {
  const int receiver = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(receiver, 0);
  sockaddr_in bound{};
  bound.sin_family = AF_INET;
  bound.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof bound;
  ASSERT_EQ(::bind(receiver, reinterpret_cast<sockaddr*>(&bound), sizeof bound), 0);
  ASSERT_EQ(::getsockname(receiver, reinterpret_cast<sockaddr*>(&bound), &size), 0);

  const qxplat::SocketHandle s = qxplat::OpenDatagramSocket();
  ASSERT_NE(s, qxplat::kNoSocket);
  qxplat::Ipv4SocketAddress to;
  qxplat::MakeIpv4Address("127.0.0.1", ntohs(bound.sin_port), &to);
  EXPECT_EQ(qxplat::SendDatagram(s, "hello", 5, to), 5);

  pollfd p{receiver, POLLIN, 0};
  ASSERT_EQ(::poll(&p, 1, 2000), 1);
  char buffer[64];
  const ssize_t n = ::recv(receiver, buffer, sizeof buffer, 0);
  EXPECT_EQ(std::string(buffer, n > 0 ? static_cast<std::size_t>(n) : 0), "hello");

  qxplat::MakeIpv4Address("127.0.0.1", 0, &to);
  EXPECT_EQ(qxplat::SendDatagram(s, "x", 1, to), -1) << "port 0 is refused at once";
  qxplat::CloseSocket(s);
  ::close(receiver);
}

}  // namespace
