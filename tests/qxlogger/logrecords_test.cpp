// The bytes of the command records as they are posted to the logger queue.
#include "qxlogger/logrecords.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "qxcommon.hpp"
#include "qxlogger/logpath.h"
#include "qxlogger/udplogger.h"

namespace {

// The C++ layer's header stands alone and states the loggers' limits again;
// these keep its copies equal to the limits the loggers enforce.
static_assert(qxcommon::kMaxFileText == kLogTextMax);
// These checks run at compile time, so changing a limit in only one of the two headers stops the
// build. The text limit is one below the payload limit, 4,087 against 4,088, because a text record
// also carries a zero byte.
static_assert(qxcommon::kMaxFileBinary == kLogPayloadMax);
static_assert(qxcommon::kMaxLogName == kLogNameMax);
static_assert(qxcommon::kMaxLogPath == kLogPathMax);
static_assert(qxcommon::kMaxUdpPayload == CQxUdpLogger::kMaxPayload);
static_assert(qxcommon::kMaxUdpEntry == CQxUdpLogger::kBufferSize);

using Bytes = std::vector<unsigned char>;

// The bytes a record builder left in `buf`, `length` of them.
Bytes Posted(const LogRecordBuffer& buf, std::int32_t length) {
  // A negative length counts as zero, since the range would otherwise end before it begins. The
  // bytes are copied, so the result outlives a reuse of the buffer.
  return Bytes(buf, buf + (length < 0 ? 0 : length));
}

// A head written out by hand in little-endian order.
Bytes Head(std::uint16_t len, std::uint16_t cmd, std::uint32_t id) {
  // Shifting the values apart keeps the expectation independent of the layout of SLogHead and of
  // the machine's byte order.
  return {
      static_cast<unsigned char>(len & 0xFF),        static_cast<unsigned char>(len >> 8),
      static_cast<unsigned char>(cmd & 0xFF),        static_cast<unsigned char>(cmd >> 8),
      static_cast<unsigned char>(id & 0xFF),         static_cast<unsigned char>((id >> 8) & 0xFF),
      static_cast<unsigned char>((id >> 16) & 0xFF), static_cast<unsigned char>(id >> 24)};
}

Bytes Concat(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Text of `n` characters cycling through the printable range.
std::string Text(std::size_t n) {
  std::string s(n, ' ');
  // The characters run from '!' (33) to 'z' (33 + 89 = 122), so no zero byte can end the text
  // before `n`.
  for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>('!' + i % 90);
  return s;
}

// `n` bytes covering every value 0 to 255, zero bytes included.
Bytes Data(std::size_t n) {
  Bytes b(n);
  // 7 shares no factor with 256, so any 256 bytes in a row hold each value once. The first zero
  // byte is at index 219 (219 * 7 + 3 = 6 * 256), which the 300-byte case reaches.
  for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<unsigned char>(i * 7 + 3);
  return b;
}

// Four different bytes, so a swapped or misplaced one shows; in the record they read 01 02 03 04.
constexpr std::uint32_t kId = 0x04030201;

TEST(LogRecordsTest, TextRecordsCarryAtMost4087CharactersAndAZeroByte) {
  struct Case {
    const char* what;
    std::string text;
    // The zero byte is not counted here, so wLen is one more.
    std::size_t kept;  // characters the record keeps
  };
  const std::string longText = Text(5000);
  const Case cases[] = {
      {"empty text: 9 bytes, wLen 1, one zero byte", "", 0},
      {"short text kept whole", "a % b", 5},
      {"4,087 characters fill the 4,096-byte record", Text(4087), 4087},
      {"4,088 characters are cut by one", Text(4088), 4087},
      {"5,000 characters are cut to the first 4,087", longText, 4087},
      {"a text ends at its first zero byte", std::string("ab\0cd", 5), 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    LogRecordBuffer buf;
    // Only a pointer is passed, so the builder has to find the end itself: the five-character
    // string with a zero byte inside yields two characters.
    const std::int32_t length = BuildTextRecord(buf, kId, c.text.c_str());
    // At the limit wLen is 4,087 + 1 = 4,088, and with the 8-byte head the record is 4,096 bytes.
    Bytes expected = Head(static_cast<std::uint16_t>(c.kept + 1), 3, kId);
    expected.insert(expected.end(), c.text.begin(), c.text.begin() + c.kept);
    expected.push_back(0);
    EXPECT_EQ(static_cast<std::size_t>(length), 8 + c.kept + 1);
    EXPECT_EQ(Posted(buf, length), expected);
  }
}

TEST(LogRecordsTest, BinaryRecordsCarryAtMost4088BytesUnchanged) {
  struct Case {
    const char* what;
    std::size_t length;
    std::size_t kept;
  };
  const Case cases[] = {
      {"one byte", 1, 1},
      {"zero bytes inside are kept", 300, 300},
      {"4,088 bytes fill the record", 4088, 4088},
      {"4,089 bytes are cut by one", 4089, 4088},
      {"5,000 bytes are cut to the first 4,088", 5000, 4088},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Bytes data = Data(c.length);
    LogRecordBuffer buf;
    // The length is passed along, so a zero byte is data here and ends nothing.
    const std::int32_t length = BuildBinaryRecord(buf, kId, data.data(), data.size());
    const Bytes expected = Concat(Head(static_cast<std::uint16_t>(c.kept), 4, kId),
                                  Bytes(data.begin(), data.begin() + c.kept));
    EXPECT_EQ(static_cast<std::size_t>(length), 8 + c.kept);
    EXPECT_EQ(Posted(buf, length), expected);
  }
}

TEST(LogRecordsTest, CloseRecordIsItsEightByteHead) {
  LogRecordBuffer buf;
  const std::int32_t length = BuildCloseRecord(buf, kId);
  EXPECT_EQ(Posted(buf, length), (Bytes{0x00, 0x00, 0x02, 0x00, 0x01, 0x02, 0x03, 0x04}));
}

TEST(LogRecordsTest, OpenRecordIs1164BytesWithTextsAtTheirOffsets) {
  LogRecordBuffer buf;
  const std::int32_t length = BuildOpenRecord(buf, kId, 2, "logs/app", "server");
  // Fatal on a mismatch, because the checks below read at fixed offsets as far as byte 1,042.
  ASSERT_EQ(length, 1164);
  const Bytes posted = Posted(buf, length);
  // wLen 1,156 = 0x0484, command 1.
  EXPECT_EQ(Bytes(posted.begin(), posted.begin() + 8), Head(1156, 1, kId));
  EXPECT_EQ(Bytes(posted.begin() + 8, posted.begin() + 12), (Bytes{2, 0, 0, 0}));
  // The explicit length of 9 brings the closing zero byte into the comparison. The directory field
  // takes bytes 12 to 1,035 and the name field 1,036 to 1,163.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&posted[12]), 9),
            std::string("logs/app\0", 9));
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&posted[1036]), 7),
            std::string("server\0", 7));

  // A negative mode travels in two's complement; the front end checks it.
  ASSERT_EQ(BuildOpenRecord(buf, 7, -1, "", ""), 1164);
  EXPECT_EQ(Bytes(buf + 8, buf + 12), (Bytes{0xFF, 0xFF, 0xFF, 0xFF}));
  // The buffer still held "logs/app" and "server" from the first call, so these zeros show that
  // empty texts overwrite what was there.
  EXPECT_EQ(buf[12], 0);
  EXPECT_EQ(buf[1036], 0);
}

TEST(LogRecordsTest, OpenRecordRefusesTextsThatDoNotFitTheirFields) {
  struct Case {
    const char* what;
    std::size_t dirLength;
    std::size_t nameLength;
    // 0 means refused: unlike an entry's text, a directory or name is not shortened to fit.
    std::int32_t expected;
  };
  const Case cases[] = {
      {"1,023-character directory and 127-character name fit", 1023, 127, 1164},
      {"1,024-character directory would be cut", 1024, 5, 0},
      {"128-character name would be cut", 5, 128, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string dir = Text(c.dirLength);
    const std::string name = Text(c.nameLength);
    LogRecordBuffer buf;
    const std::int32_t length = BuildOpenRecord(buf, kId, 1, dir.c_str(), name.c_str());
    EXPECT_EQ(length, c.expected);
    if (length != 0) {
      // Read up to the zero byte: 1,023 characters leave just one byte of the field for it, and
      // without it the text would run on into the name.
      EXPECT_EQ(std::string(reinterpret_cast<const char*>(buf + 12)), dir);
      EXPECT_EQ(std::string(reinterpret_cast<const char*>(buf + 1036)), name);
    }
  }
}

TEST(LogRecordsTest, BuildersAnswerZeroForMissingArguments) {
  LogRecordBuffer buf;
  const unsigned char byte = 1;
  EXPECT_EQ(BuildTextRecord(buf, kId, nullptr), 0);
  EXPECT_EQ(BuildBinaryRecord(buf, kId, nullptr, 4), 0);
  // An empty binary entry is refused even with a valid pointer, whereas an empty text makes a
  // 9-byte record.
  EXPECT_EQ(BuildBinaryRecord(buf, kId, &byte, 0), 0);
  EXPECT_EQ(BuildOpenRecord(buf, kId, 0, nullptr, "name"), 0);
  EXPECT_EQ(BuildOpenRecord(buf, kId, 0, "dir", nullptr), 0);
}

}  // namespace
