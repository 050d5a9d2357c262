// The C++ layer's UDP logger owner over the shared library, sending to a
// receiver the test binds on 127.0.0.1.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "qxcommon.hpp"
#include "support/tempdir.h"
#include "support/udpreceiver.h"

namespace {

using qxcommon::OpenError;
using qxcommon::Parents;
using qxcommon::UdpLogger;

namespace fs = std::filesystem;

// The datagram's 4-byte length and 20-byte stamp come before the payload.
constexpr std::size_t kHead = 24;

// The payload of the next datagram, or "(none)" when none came in time.
std::string NextPayload(qxtest::UdpReceiver& receiver) {
  // Faults come back as marker texts that no test expects as a payload, so a bad datagram shows up
  // in the failed comparison.
  std::string datagram;
  if (!receiver.Next(&datagram, 10000)) return "(none)";
  // This must come before the length bytes are read and before substr, which throws when its start
  // lies behind the end.
  if (datagram.size() < kHead) return "(short)";
  // The length is stored with its lowest byte first. The casts keep bytes above 127 from turning
  // negative, and the top byte is widened so that its shift cannot reach an int's sign bit.
  const std::uint32_t length = static_cast<unsigned char>(datagram[0]) |
                               static_cast<unsigned char>(datagram[1]) << 8 |
                               static_cast<unsigned char>(datagram[2]) << 16 |
                               static_cast<std::uint32_t>(static_cast<unsigned char>(datagram[3]))
                                   << 24;
  // The field counts the whole datagram, head included: "started" has 7 bytes, so it must say 31.
  if (length != datagram.size()) return "(wrong length field)";
  return datagram.substr(kHead);
}

TEST(LayerUdpLogger, EntriesArriveAsOneDatagramEach) {
  qxtest::TempDir temp;
  qxtest::UdpReceiver receiver;
  UdpLogger log;
  const std::error_code error =
      log.Open("127.0.0.1", receiver.port(), temp.Join("fallback.bin"), Parents::kLeave);
  ASSERT_FALSE(error) << error.message();
  const std::string zeroInside("a\0b", 3);
  const std::vector<unsigned char> bytes = {0x00, 0xFF};
  EXPECT_TRUE(log.Write("started"));
  EXPECT_TRUE(log.Write(std::string_view(zeroInside)));
  EXPECT_TRUE(log.WriteBinary(bytes));
  EXPECT_TRUE(log.Info("%d workers", 4));
  // The payloads are expected in the order of the writes, one datagram for each.
  EXPECT_EQ(NextPayload(receiver), "started");
  EXPECT_EQ(NextPayload(receiver), zeroInside);
  EXPECT_EQ(NextPayload(receiver), std::string("\x00\xFF", 2));
  EXPECT_EQ(NextPayload(receiver), "[INF] 4 workers");
  // Closing first ends the logger's use of the fallback file, so what is read next is final.
  log.Close();
  EXPECT_EQ(qxtest::ReadFile(temp.Join("fallback.bin")), "") << "a sent entry was kept";
}

TEST(LayerUdpLogger, AFailedOpenSaysWhy) {
  qxtest::TempDir temp;
  qxtest::UdpReceiver receiver;
  std::error_code error;
  // A refused version yields an empty owner, and the reason is found in error only.
  EXPECT_FALSE(UdpLogger::Create(error, SQxVersion{4, 0, 0, 1}));
  EXPECT_EQ(error, OpenError::kVersionRefused);

  UdpLogger log;
  // The length of 10 keeps the zero byte behind the nine characters of the address, which the
  // layer must refuse.
  EXPECT_EQ(log.Open(std::string("127.0.0.1\0", 10), receiver.port(), temp.Join("f.bin")),
            OpenError::kInvalidArgument);
  EXPECT_FALSE(log);
  // A plain file stands where a directory is needed, so making "plain-file/sub" has to fail.
  ASSERT_TRUE(qxtest::WriteFile(temp.Join("plain-file"), "x"));
  EXPECT_EQ(log.Open("127.0.0.1", receiver.port(), temp.Join("plain-file/sub/f.bin"),
                     Parents::kMake),
            OpenError::kDirectoryNotMade);
  EXPECT_FALSE(log);

  // A fallback file that cannot be opened: the logger is kept and sends.
  EXPECT_EQ(log.Open("127.0.0.1", receiver.port(), temp.Join("missing/f.bin"), Parents::kLeave),
            OpenError::kUdpNotReady);
  // Unlike the two refusals above, kUdpNotReady leaves a usable logger in the owner.
  ASSERT_TRUE(log);
  EXPECT_TRUE(log.Write("sent without a fallback file"));
  EXPECT_EQ(NextPayload(receiver), "sent without a fallback file");
  // With Parents::kLeave the missing directory must not have been made on the way.
  EXPECT_FALSE(fs::exists(temp.Join("missing")));
  EXPECT_EQ(log.Open("127.0.0.1", receiver.port(), ""), OpenError::kUdpNotReady);
}

TEST(LayerUdpLogger, MakesTheFallbackFilesDirectoriesWhenAsked) {
  // Declared first and so destroyed last: the logger is gone before the directory with its
  // fallback file is.
  qxtest::TempDir temp;
  qxtest::UdpReceiver receiver;
  UdpLogger log;
  const std::string fallback = temp.Join("spool/udp/fallback.bin");
  // An error_code converts to true when it holds an error, so false means that the open succeeded.
  ASSERT_FALSE(log.Open("127.0.0.1", receiver.port(), fallback, Parents::kMake));
  EXPECT_TRUE(fs::is_regular_file(fallback));
  EXPECT_TRUE(log.Write("sent"));
  EXPECT_EQ(NextPayload(receiver), "sent");
}

}  // namespace
