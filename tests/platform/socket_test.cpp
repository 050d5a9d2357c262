// The sockets layer on every OS: the address record's bytes and a send to a
// receiver the test binds on 127.0.0.1.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "platform/platform.h"
#include "support/udpreceiver.h"

namespace {

// Checks the 16-byte address record field by field, then passes such a record to SendDatagram and
// reads the datagram back through a receiver on the loopback address. The send test needs the
// receiver's port before it can build the address.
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
    // The fill is neither zero nor an expected value, so a byte that MakeIpv4Address leaves
    // unwritten fails a check below, the zero tail in bytes 8 to 15 included.
    std::memset(a.bytes, 0xCC, sizeof a.bytes);
    qxplat::MakeIpv4Address(row.text, 0x1234, &a);
    std::uint16_t family = 0;
    std::memcpy(&family, a.bytes, sizeof family);
    EXPECT_EQ(family, 2) << "AF_INET, in the host's byte order";
    // Port 0x1234 has two different bytes, so a swapped order would give 0x34 here.
    EXPECT_EQ(a.bytes[2], 0x12) << "port in network byte order";
    EXPECT_EQ(a.bytes[3], 0x34);
    EXPECT_EQ(std::memcmp(a.bytes + 4, row.address, 4), 0);
    for (int i = 8; i < 16; ++i) EXPECT_EQ(a.bytes[i], 0) << "byte " << i;
  }
}

TEST(SocketTest, SendsOneDatagramToALoopbackReceiver) {
  qxtest::UdpReceiver receiver;
  ASSERT_NE(receiver.port(), 0);
  ASSERT_TRUE(qxplat::SocketsStart());
  const qxplat::SocketHandle s = qxplat::OpenDatagramSocket();
  ASSERT_NE(s, qxplat::kNoSocket);
  qxplat::Ipv4SocketAddress to;
  qxplat::MakeIpv4Address("127.0.0.1", receiver.port(), &to);
  EXPECT_EQ(qxplat::SendDatagram(s, "hello", 5, to), 5);
  std::string got;
  ASSERT_TRUE(receiver.Next(&got));
  EXPECT_EQ(got, "hello");

  // Reuses the record and the open socket, so only the port differs from the send that succeeded.
  qxplat::MakeIpv4Address("127.0.0.1", 0, &to);
  EXPECT_EQ(qxplat::SendDatagram(s, "x", 1, to), -1) << "port 0 is refused at once";
  qxplat::CloseSocket(s);
  qxplat::CloseSocket(qxplat::kNoSocket);
  qxplat::SocketsEnd();
}

}  // namespace
