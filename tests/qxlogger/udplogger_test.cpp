// The UDP logger through its factory, as hosts use it. Every datagram goes to
// a socket the test binds on 127.0.0.1; waits for datagrams are bounded by
// poll time-outs. The clock is the seam's, with TZ set by the test.
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/platform.h"
#include "qxcommon.h"
#include "support/seam.h"
#include "support/tempdir.h"
#include "support/testos.h"
#include "support/udpreceiver.h"

namespace {

// 2025-03-09 14:05:09 UTC.
constexpr std::int64_t kFixedTime = 1741529109;

const char kStampUtc[] = "2025-03-09 14:05:09";

struct ReleaseLogger {
  void operator()(ZEMA::IQxUdpLogger* logger) const { logger->Release(); }
};
using LoggerPtr = std::unique_ptr<ZEMA::IQxUdpLogger, ReleaseLogger>;

LoggerPtr MakeLogger() {
  const SQxVersion version = kQxInterfaceVersion;
  return LoggerPtr(QxCreateUdpLogger(&version));
}

// The datagram the logger must produce for `payload` stamped `stamp`.
std::string Datagram(const std::string& stamp, const std::string& payload) {
  const std::uint32_t total = static_cast<std::uint32_t>(24 + payload.size());
  std::string d;
  for (int shift = 0; shift < 32; shift += 8)
    d.push_back(static_cast<char>((total >> shift) & 0xFF));
  d += stamp;
  d.push_back('\0');
  d += payload;
  return d;
}

// Bytes 0, 1, ..., 250, 0, 1, ...: a cut at any place shows.
std::string Pattern(std::size_t size) {
  std::string s(size, '\0');
  for (std::size_t i = 0; i < size; ++i) s[i] = static_cast<char>(i % 251);
  return s;
}

std::uint32_t LengthField(const std::string& d) {
  std::uint32_t v = 0;
  for (int i = 3; i >= 0; --i)
    v = (v << 8) | static_cast<unsigned char>(d[static_cast<std::size_t>(i)]);
  return v;
}

bool FileExists(const std::string& path) { return std::filesystem::exists(path); }

long FailingSend(std::intptr_t, const void*, std::size_t, const void*, std::uint32_t) { return -1; }

long ShortSend(std::intptr_t, const void*, std::size_t size, const void*, std::uint32_t) {
  return static_cast<long>(size) - 1;
}

class UdpLoggerTest : public ::testing::Test {
 protected:
  static void SetTz(const char* tz) { qxtest::SetTimeZone(tz); }

  // A logger opened to the receiver with the fallback file `fallback`.
  LoggerPtr OpenedLogger(const std::string& fallback) {
    LoggerPtr logger = MakeLogger();
    EXPECT_NE(logger, nullptr);
    if (logger != nullptr) {
      EXPECT_TRUE(logger->Open("127.0.0.1", receiver.port(), 0, fallback.c_str()));
    }
    return logger;
  }

  qxtest::ScopedTimeZone zone{"UTC"};
  qxtest::SeamClock clock{kFixedTime};
  qxtest::TempDir dir;
  qxtest::UdpReceiver receiver;
};

TEST_F(UdpLoggerTest, SendsOneTimeStampedDatagramByteForByte) {
  struct Row {
    const char* what;
    const char* tz;
    const char* stamp;
  };
  const Row rows[] = {
      {"local time is UTC", "UTC", kStampUtc},
      {"local time two hours ahead of UTC", "XST-2", "2025-03-09 16:05:09"},
      {"local time on the day before", "XST+15", "2025-03-08 23:05:09"},
  };
  LoggerPtr logger = OpenedLogger(dir.Join("fallback.bin"));
  ASSERT_NE(logger, nullptr);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    SetTz(row.tz);
    const std::string expected = Datagram(row.stamp, "ABC");
    ASSERT_EQ(expected.size(), 27u);
    ASSERT_EQ(expected.substr(0, 4), std::string("\x1B\0\0\0", 4));

    const unsigned char bytes[] = {0x41, 0x42, 0x43};
    EXPECT_TRUE(logger->WriteBinary(bytes, 3));
    std::string got;
    ASSERT_TRUE(receiver.Next(&got));
    EXPECT_EQ(got, expected) << "binary entry";

    EXPECT_TRUE(logger->WriteText("ABC"));
    ASSERT_TRUE(receiver.Next(&got));
    EXPECT_EQ(got, expected) << "text entry carries no terminator";
  }
  logger.reset();
  EXPECT_EQ(qxtest::ReadFile(dir.Join("fallback.bin")), "") << "nothing failed, nothing kept";
}

// Seconds since 1970 of 1 January of `year` 00:00 UTC, in 64 bits.
std::int64_t StartOfYear(std::int64_t year) {
  const std::int64_t y = year - 1;
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const std::int64_t yoe = y - era * 400;
  const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + 306;
  return (era * 146097 + doe - 719468) * 86400;
}

// The stamp's year is worked out beyond an int: a year an int cannot hold
// stamps as zeros, as a time that cannot be converted does; a year of five
// digits keeps the stamp's first 19 characters. Windows' runtime converts no
// year past 3000.
TEST_F(UdpLoggerTest, StampOfExtremeClocks) {
  ASSERT_EQ(StartOfYear(2025) + 5839509, kFixedTime);
  struct Row {
    const char* what;
    std::int64_t time;
    const char* stamp;
  };
  const Row rows[] = {
      {"a year past INT_MAX", StartOfYear(2147484000) + 3661, "0000-00-00 00:00:00"},
      {"the last year the platform converts", StartOfYear(2147485547) + 3661,
       "0000-00-00 00:00:00"},
      {"a time the platform cannot convert", INT64_MAX, "0000-00-00 00:00:00"},
      {"year 10000", StartOfYear(10000) + 3661,
       qxtest::kOnWindows ? "0000-00-00 00:00:00" : "10000-01-01 01:01:0"},
  };
  LoggerPtr logger = OpenedLogger(dir.Join("fallback.bin"));
  ASSERT_NE(logger, nullptr);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    clock.Set(row.time);
    EXPECT_TRUE(logger->WriteText("ABC"));
    std::string got;
    ASSERT_TRUE(receiver.Next(&got));
    EXPECT_EQ(got, Datagram(row.stamp, "ABC"));
  }
}

// Each row makes one call; accepted entries arrive as one datagram of the
// given size holding the first bytes of the entry, refused ones send and keep
// nothing. A marker sent after each row shows what went out before it.
TEST_F(UdpLoggerTest, EntrySizesAndRefusals) {
  const std::string big = Pattern(100000);
  struct Row {
    const char* what;
    bool (*call)(ZEMA::IQxUdpLogger*, const std::string&);
    bool accepted;
    std::size_t datagramSize;
  };
  const Row rows[] = {
      {"one byte",
       [](ZEMA::IQxUdpLogger* l, const std::string& d) { return l->WriteBinary(d.data(), 1); },
       true, 25},
      {"8,168 bytes fit whole",
       [](ZEMA::IQxUdpLogger* l, const std::string& d) { return l->WriteBinary(d.data(), 8168); },
       true, 8192},
      {"8,169 bytes are cut to 8,168",
       [](ZEMA::IQxUdpLogger* l, const std::string& d) { return l->WriteBinary(d.data(), 8169); },
       true, 8192},
      {"8,192 bytes are cut to 8,168",
       [](ZEMA::IQxUdpLogger* l, const std::string& d) { return l->WriteBinary(d.data(), 8192); },
       true, 8192},
      {"8,193 bytes are refused",
       [](ZEMA::IQxUdpLogger* l, const std::string& d) { return l->WriteBinary(d.data(), 8193); },
       false, 0},
      {"the largest length is refused",
       [](ZEMA::IQxUdpLogger* l, const std::string& d) {
         return l->WriteBinary(d.data(), 0xFFFFFFFFu);
       },
       false, 0},
      {"length 0 is refused",
       [](ZEMA::IQxUdpLogger* l, const std::string& d) { return l->WriteBinary(d.data(), 0); },
       false, 0},
      {"null data is refused",
       [](ZEMA::IQxUdpLogger* l, const std::string&) { return l->WriteBinary(nullptr, 5); }, false,
       0},
      {"an empty text is refused",
       [](ZEMA::IQxUdpLogger* l, const std::string&) { return l->WriteText(""); }, false, 0},
      {"a null text is refused",
       [](ZEMA::IQxUdpLogger* l, const std::string&) { return l->WriteText(nullptr); }, false, 0},
      {"a text of 8,192 characters is cut to 8,168",
       [](ZEMA::IQxUdpLogger* l, const std::string&) {
         return l->WriteText(std::string(8192, 'x').c_str());
       },
       true, 8192},
      {"a text of 8,193 characters is refused",
       [](ZEMA::IQxUdpLogger* l, const std::string&) {
         return l->WriteText(std::string(8193, 'x').c_str());
       },
       false, 0},
  };
  const std::string fallback = dir.Join("fallback.bin");
  LoggerPtr logger = OpenedLogger(fallback);
  ASSERT_NE(logger, nullptr);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    EXPECT_EQ(row.call(logger.get(), big), row.accepted);
    ASSERT_TRUE(logger->WriteText("marker"));
    std::string got;
    ASSERT_TRUE(receiver.Next(&got));
    if (row.accepted) {
      ASSERT_EQ(got.size(), row.datagramSize);
      EXPECT_EQ(LengthField(got), row.datagramSize);
      EXPECT_EQ(got.substr(4, 20), std::string(kStampUtc, 20));
      const std::string payload = got.substr(24);
      const bool isText = payload[0] == 'x';
      EXPECT_EQ(payload, isText ? std::string(payload.size(), 'x') : big.substr(0, payload.size()));
      ASSERT_TRUE(receiver.Next(&got));
    }
    EXPECT_EQ(got, Datagram(kStampUtc, "marker"));
  }
  logger.reset();
  EXPECT_EQ(qxtest::ReadFile(fallback), "") << "refused entries are not kept";
}

// A send that fails answers false and appends exactly the datagram's bytes,
// length field first, with nothing between datagrams and after what the file
// held before. The first entry's length field is 0x0A0A: the bytes are stored
// unchanged.
TEST_F(UdpLoggerTest, FailedSendAppendsTheDatagramToTheFallbackFile) {
  struct Row {
    const char* what;
    bool toPortZero;
    long (*send)(std::intptr_t, const void*, std::size_t, const void*, std::uint32_t);
  };
  const Row rows[] = {
      {"the kernel refuses destination port 0", true, nullptr},
      {"the send answers -1", false, &FailingSend},
      {"the send answers less than the whole datagram", false, &ShortSend},
  };
  const std::string first = Pattern(0x0A0A - 24);
  int rowNumber = 0;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    const std::string fallback = dir.Join("fallback" + std::to_string(++rowNumber) + ".bin");
    ASSERT_TRUE(qxtest::WriteFile(fallback, "earlier\n"));
    LoggerPtr logger = MakeLogger();
    ASSERT_NE(logger, nullptr);
    ASSERT_TRUE(
        logger->Open("127.0.0.1", row.toPortZero ? 0 : receiver.port(), 0, fallback.c_str()));
    const qxtest::SeamSwap<&qxplat::Seam::sendDatagram> send(row.send);

    EXPECT_FALSE(logger->WriteBinary(first.data(), static_cast<std::uint32_t>(first.size())));
    EXPECT_FALSE(logger->WriteText("second"));
    logger.reset();

    const std::string expected =
        "earlier\n" + Datagram(kStampUtc, first) + Datagram(kStampUtc, "second");
    ASSERT_EQ(Datagram(kStampUtc, first).substr(0, 4), std::string("\x0A\x0A\0\0", 4));
    EXPECT_EQ(qxtest::ReadFile(fallback), expected);
    std::string got;
    EXPECT_FALSE(receiver.Next(&got, 50)) << "nothing reached the receiver";
  }
}

// A disk that takes only part of a datagram, then nothing: the fallback file
// is a run of datagrams found by their length fields, so the part is cut off
// again and the next datagram that fits starts where the last whole one
// ended. Each datagram is in the file as soon as the call answers, with no
// stream buffer between (so nothing is left to be written twice or lost at
// exit).
long HalfThenFullWrite(std::intptr_t file, const void* data, std::size_t size) {
  static std::atomic<int> calls{0};
  if (calls.fetch_add(1) == 0) return ::write(static_cast<int>(file), data, size / 2);
  errno = ENOSPC;
  return -1;
}

TEST_F(UdpLoggerTest, FallbackFileOnlyEverHoldsWholeDatagrams) {
  const std::string fallback = dir.Join("fallback.bin");
  ASSERT_TRUE(qxtest::WriteFile(fallback, "earlier\n"));
  LoggerPtr logger = OpenedLogger(fallback);
  ASSERT_NE(logger, nullptr);
  const qxtest::SeamFault<&qxplat::Seam::sendDatagram> refused(-1);

  EXPECT_FALSE(logger->WriteText("first"));
  EXPECT_EQ(qxtest::ReadFile(fallback), "earlier\n" + Datagram(kStampUtc, "first"))
      << "on disk before the logger is closed";

  {
    const qxtest::SeamSwap<&qxplat::Seam::writeFile> full(&HalfThenFullWrite);
    EXPECT_FALSE(logger->WriteText("torn by a full disk"));
    EXPECT_EQ(qxtest::ReadFile(fallback), "earlier\n" + Datagram(kStampUtc, "first"))
        << "the part the disk took is cut off again";
  }
  EXPECT_FALSE(logger->WriteText("third"));
  logger.reset();
  EXPECT_EQ(qxtest::ReadFile(fallback),
            "earlier\n" + Datagram(kStampUtc, "first") + Datagram(kStampUtc, "third"));
}

// Two writers of one fallback file (two processes, say): the disk takes part
// of this logger's datagram, the other writer then appends a datagram of its
// own, and the disk is full. The part cannot be cut off without the other
// writer's datagram, so it stays; the other datagram stays whole.
std::atomic<long (*)(std::intptr_t, const void*, std::size_t)> g_realWrite{nullptr};
std::atomic<std::intptr_t> g_otherWriter{-1};
std::string g_otherDatagram;

long HalfThenOtherWriterThenFull(std::intptr_t file, const void* data, std::size_t size) {
  const std::intptr_t other = g_otherWriter.exchange(-1);
  if (other == -1) {
    errno = ENOSPC;
    return -1;
  }
  const long n = g_realWrite.load()(file, data, size / 2);
  g_realWrite.load()(other, g_otherDatagram.data(), g_otherDatagram.size());
  return n;
}

TEST_F(UdpLoggerTest, PartOfADatagramIsNotCutWhenAnotherWriterAppendedBehindIt) {
  const std::string fallback = dir.Join("fallback.bin");
  ASSERT_TRUE(qxtest::WriteFile(fallback, "earlier\n"));
  LoggerPtr logger = OpenedLogger(fallback);
  ASSERT_NE(logger, nullptr);
  const qxplat::FileHandle other = qxplat::OpenAppendFile(fallback.c_str());
  ASSERT_NE(other, qxplat::kNoFile);
  g_otherDatagram = Datagram("2025-03-09 14:05:08", "the other writer's");
  g_otherWriter.store(other);
  g_realWrite.store(qxplat::GetSeam().writeFile.load());
  const qxtest::SeamSwap<&qxplat::Seam::writeFile> write(&HalfThenOtherWriterThenFull);
  const qxtest::SeamFault<&qxplat::Seam::sendDatagram> refused(-1);

  const std::string mine = Datagram(kStampUtc, "torn by a full disk");
  EXPECT_FALSE(logger->WriteText("torn by a full disk"));
  logger.reset();
  qxplat::CloseFile(other);
  EXPECT_EQ(qxtest::ReadFile(fallback),
            "earlier\n" + mine.substr(0, mine.size() / 2) + g_otherDatagram);
}

// A fallback file that does not open makes Open answer false, but the socket
// is made and entries are still sent; a failed send then keeps nothing.
TEST_F(UdpLoggerTest, FallbackThatDidNotOpenStillSends) {
  struct Row {
    const char* what;
    std::string path;
    bool nullPath;
  };
  const Row rows[] = {
      {"directory of the file missing", dir.Join("missing/fallback.bin"), false},
      {"path is a directory", dir.path(), false},
      {"no path", "", true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    LoggerPtr logger = MakeLogger();
    ASSERT_NE(logger, nullptr);
    EXPECT_FALSE(
        logger->Open("127.0.0.1", receiver.port(), 0, row.nullPath ? nullptr : row.path.c_str()));
    EXPECT_TRUE(logger->WriteText("still sent"));
    std::string got;
    ASSERT_TRUE(receiver.Next(&got));
    EXPECT_EQ(got, Datagram(kStampUtc, "still sent"));

    const qxtest::SeamFault<&qxplat::Seam::sendDatagram> refused(-1);
    EXPECT_FALSE(logger->WriteText("lost"));
    logger.reset();
  }
  EXPECT_FALSE(FileExists(dir.Join("missing")));
}

// A logger with no socket (never opened, or opened with no address) sends
// nothing anywhere, not even to descriptor 0, and writes no file.
TEST_F(UdpLoggerTest, LoggerWithoutSocketWritesNothingAnywhere) {
  const qxtest::SeamFault<&qxplat::Seam::sendDatagram> sends(-1);
  const qxtest::SeamFault<&qxplat::Seam::writeFile> writes(-1);
  const qxtest::SeamFault<&qxplat::Seam::openAppend> opens(-1);

  LoggerPtr never = MakeLogger();
  ASSERT_NE(never, nullptr);
  const unsigned char bytes[] = {1, 2, 3};
  EXPECT_FALSE(never->WriteBinary(bytes, 3));
  EXPECT_FALSE(never->WriteText("entry"));
  never.reset();

  LoggerPtr noAddress = MakeLogger();
  ASSERT_NE(noAddress, nullptr);
  EXPECT_FALSE(noAddress->Open(nullptr, receiver.port(), 0, dir.Join("fallback.bin").c_str()));
  EXPECT_FALSE(noAddress->WriteText("entry"));
  noAddress.reset();

  EXPECT_EQ(sends.Calls(), 0);
  EXPECT_EQ(writes.Calls(), 0);
  EXPECT_EQ(opens.Calls(), 0);
  std::string got;
  EXPECT_FALSE(receiver.Next(&got, 50));
}

// Open with no address answers false and leaves an opened logger as it was.
TEST_F(UdpLoggerTest, OpenWithNoAddressKeepsTheEarlierOpen) {
  LoggerPtr logger = OpenedLogger(dir.Join("fallback.bin"));
  ASSERT_NE(logger, nullptr);
  EXPECT_FALSE(logger->Open(nullptr, receiver.port(), 0, dir.Join("other.bin").c_str()));
  EXPECT_TRUE(logger->WriteText("after"));
  std::string got;
  ASSERT_TRUE(receiver.Next(&got));
  EXPECT_EQ(got, Datagram(kStampUtc, "after"));
  logger.reset();
  EXPECT_FALSE(FileExists(dir.Join("other.bin")));
}

// A second Open gives back the first socket and fallback file before making
// new ones, and destruction closes both and writes out the buffered bytes.
TEST_F(UdpLoggerTest, ReopenAndDestructionLeaveNoDescriptorOpen) {
  const int before = qxtest::OpenHandleCount();
  ASSERT_GT(before, 0);
  LoggerPtr logger = MakeLogger();
  ASSERT_NE(logger, nullptr);
  ASSERT_TRUE(logger->Open("127.0.0.1", receiver.port(), 0, dir.Join("first.bin").c_str()));
  EXPECT_EQ(qxtest::OpenHandleCount(), before + 2) << "a socket and a file";
  ASSERT_TRUE(logger->Open("127.0.0.1", receiver.port(), 0, dir.Join("second.bin").c_str()));
  EXPECT_EQ(qxtest::OpenHandleCount(), before + 2) << "the first socket and file were released";

  const qxtest::SeamFault<&qxplat::Seam::sendDatagram> refused(-1);
  EXPECT_FALSE(logger->WriteText("kept"));
  logger.reset();
  EXPECT_EQ(qxtest::OpenHandleCount(), before);
  EXPECT_EQ(qxtest::ReadFile(dir.Join("first.bin")), "");
  EXPECT_EQ(qxtest::ReadFile(dir.Join("second.bin")), Datagram(kStampUtc, "kept"));
}

// Seam entries that fail the sockets layer's start or the socket, and count
// the starts and ends that reach the real layer.
std::atomic<int> g_layerStarts{0};
std::atomic<int> g_layerEnds{0};
std::atomic<bool> g_startFails{false};
std::atomic<bool> g_socketFails{false};
std::atomic<bool (*)()> g_realStart{nullptr};
std::atomic<void (*)()> g_realEnd{nullptr};
std::atomic<std::intptr_t (*)()> g_realSocket{nullptr};

bool ScriptedStart() {
  if (g_startFails.load()) return false;
  if (!g_realStart.load()()) return false;
  g_layerStarts.fetch_add(1);
  return true;
}
void CountedEnd() {
  g_layerEnds.fetch_add(1);
  g_realEnd.load()();
}
std::intptr_t ScriptedSocket() { return g_socketFails.load() ? -1 : g_realSocket.load()(); }

// A sockets layer that does not start (WSAStartup fails) or a socket that
// cannot be made: Open answers false, every entry answers false and goes
// nowhere, and the layer is ended exactly as often as it was started.
TEST_F(UdpLoggerTest, FailedStartOrSocketAnswersFalseAndEndsWhatItStarted) {
  struct Row {
    const char* what;
    bool startFails;
    bool socketFails;
    int starts;  // of the real layer, each ended once by the destruction
  };
  const Row rows[] = {
      {"the sockets layer does not start", true, false, 0},
      {"no socket can be made", false, true, 1},
  };
  qxplat::Seam& seam = qxplat::GetSeam();
  g_realStart.store(seam.startSockets.load());
  g_realEnd.store(seam.endSockets.load());
  g_realSocket.store(seam.openSocket.load());
  const qxtest::SeamSwap<&qxplat::Seam::startSockets> start(&ScriptedStart);
  const qxtest::SeamSwap<&qxplat::Seam::endSockets> end(&CountedEnd);
  const qxtest::SeamSwap<&qxplat::Seam::openSocket> socket(&ScriptedSocket);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    g_startFails.store(row.startFails);
    g_socketFails.store(row.socketFails);
    g_layerStarts.store(0);
    g_layerEnds.store(0);
    const std::string fallback = dir.Join("fallback.bin");
    LoggerPtr logger = MakeLogger();
    ASSERT_NE(logger, nullptr);
    EXPECT_FALSE(logger->Open("127.0.0.1", receiver.port(), 0, fallback.c_str()));
    EXPECT_FALSE(logger->WriteText("lost"));
    const unsigned char bytes[] = {1, 2, 3};
    EXPECT_FALSE(logger->WriteBinary(bytes, 3));
    EXPECT_EQ(g_layerEnds.load(), 0) << "ended before the logger went";
    logger.reset();
    EXPECT_EQ(g_layerStarts.load(), row.starts);
    EXPECT_EQ(g_layerEnds.load(), row.starts);
    std::string got;
    EXPECT_FALSE(receiver.Next(&got, 50)) << "nothing was sent";
    EXPECT_FALSE(FileExists(fallback)) << "no fallback file without a socket";
  }
}

// Two threads write through one logger; every third send fails through the
// seam, so both the socket and the fallback file take datagrams concurrently.
// Every entry must be found exactly once, whole, in one place or the other.
std::atomic<long (*)(std::intptr_t, const void*, std::size_t, const void*, std::uint32_t)>
    g_realSend{nullptr};
std::atomic<unsigned> g_sendCalls{0};

long EveryThirdSendFails(std::intptr_t s, const void* data, std::size_t size, const void* to,
                         std::uint32_t toSize) {
  if (g_sendCalls.fetch_add(1) % 3 == 2) return -1;
  return g_realSend.load()(s, data, size, to, toSize);
}

struct Entry {
  int thread;
  int index;
};

// Parses a datagram written by the load test; false when it is not whole.
bool ParseEntry(const std::string& d, Entry* out) {
  if (d.size() < 25 || LengthField(d) != d.size()) return false;
  if (d.compare(4, 20, std::string(kStampUtc, 20)) != 0) return false;
  const std::string payload = d.substr(24);
  int thread = -1;
  int index = -1;
  int pad = -1;
  if (std::sscanf(payload.c_str(), "T%d:%d:%d:", &thread, &index, &pad) != 3) return false;
  const std::string head =
      "T" + std::to_string(thread) + ":" + std::to_string(index) + ":" + std::to_string(pad) + ":";
  if (payload != head + std::string(static_cast<std::size_t>(pad), '.')) return false;
  out->thread = thread;
  out->index = index;
  return true;
}

TEST_F(UdpLoggerTest, TwoThreadsEveryEntryAccountedForOnce) {
  constexpr int kThreads = 2;
  constexpr int kEntries = 1000;
  constexpr int kWindow = 64;  // entries in flight, well below the receive buffer
  const std::string fallback = dir.Join("fallback.bin");
  LoggerPtr logger = OpenedLogger(fallback);
  ASSERT_NE(logger, nullptr);
  g_realSend.store(qxplat::GetSeam().sendDatagram.load());
  g_sendCalls = 0;
  std::optional<qxtest::SeamSwap<&qxplat::Seam::sendDatagram>> send(std::in_place,
                                                                    &EveryThirdSendFails);

  std::vector<std::vector<int>> seen(kThreads, std::vector<int>(kEntries, 0));
  std::atomic<int> sent{0};
  std::atomic<int> received{0};
  std::atomic<int> malformed{0};
  std::atomic<bool> writersDone{false};
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);

  // Reads while the writers send, so the receive queue never overflows.
  std::thread reader([&] {
    std::string d;
    while (std::chrono::steady_clock::now() < deadline) {
      if (!receiver.Next(&d, 20)) {
        if (writersDone.load() && received.load() == sent.load()) return;
        continue;
      }
      Entry e{};
      if (ParseEntry(d, &e) && e.thread >= 0 && e.thread < kThreads && e.index >= 0 &&
          e.index < kEntries) {
        ++seen[static_cast<std::size_t>(e.thread)][static_cast<std::size_t>(e.index)];
      } else {
        malformed.fetch_add(1);
      }
      received.fetch_add(1);
    }
  });

  std::atomic<bool> go{false};
  std::atomic<int> falseAnswers{0};
  std::vector<std::thread> writers;
  for (int t = 0; t < kThreads; ++t) {
    writers.emplace_back([&, t] {
      while (!go.load()) std::this_thread::yield();
      for (int i = 0; i < kEntries; ++i) {
        while (sent.load() - received.load() >= kWindow &&
               std::chrono::steady_clock::now() < deadline) {
          std::this_thread::yield();
        }
        const int pad = (i * 7 + t) % 50;
        const std::string text = "T" + std::to_string(t) + ":" + std::to_string(i) + ":" +
                                 std::to_string(pad) + ":" +
                                 std::string(static_cast<std::size_t>(pad), '.');
        if (logger->WriteText(text.c_str())) {
          sent.fetch_add(1);
        } else {
          falseAnswers.fetch_add(1);
        }
      }
    });
  }
  go = true;
  for (std::thread& w : writers) w.join();
  writersDone = true;
  reader.join();
  logger.reset();
  send.reset();

  EXPECT_EQ(malformed.load(), 0);
  EXPECT_EQ(received.load(), sent.load()) << "every true answer arrived";
  const std::string kept = qxtest::ReadFile(fallback);
  std::size_t at = 0;
  int inFile = 0;
  while (at + 4 <= kept.size()) {
    const std::uint32_t length = LengthField(kept.substr(at, 4));
    ASSERT_GE(length, 25u) << "at offset " << at;
    ASSERT_LE(at + length, kept.size()) << "datagram cut short at offset " << at;
    Entry e{};
    ASSERT_TRUE(ParseEntry(kept.substr(at, length), &e)) << "at offset " << at;
    ASSERT_TRUE(e.thread >= 0 && e.thread < kThreads && e.index >= 0 && e.index < kEntries);
    ++seen[static_cast<std::size_t>(e.thread)][static_cast<std::size_t>(e.index)];
    ++inFile;
    at += length;
  }
  EXPECT_EQ(at, kept.size()) << "no stray bytes after the last datagram";
  EXPECT_EQ(inFile, falseAnswers.load()) << "every false answer is in the file";
  EXPECT_EQ(sent.load() + falseAnswers.load(), kThreads * kEntries);
  EXPECT_GT(inFile, 0);
  EXPECT_GT(sent.load(), 0);
  int wrong = 0;
  std::string firstWrong;
  for (int t = 0; t < kThreads; ++t) {
    for (int i = 0; i < kEntries; ++i) {
      const int count = seen[static_cast<std::size_t>(t)][static_cast<std::size_t>(i)];
      if (count != 1 && wrong++ == 0) {
        firstWrong = "thread " + std::to_string(t) + " entry " + std::to_string(i) + " found " +
                     std::to_string(count) + " times";
      }
    }
  }
  EXPECT_EQ(wrong, 0) << "entries not found exactly once, first: " << firstWrong;
}

// The send as a script: each call answers g_sendAnswer (kSent: the whole
// datagram) and is counted.
constexpr long kSent = 0;
std::atomic<long> g_sendAnswer{kSent};
std::atomic<int> g_scriptedSends{0};

long ScriptedSend(std::intptr_t, const void*, std::size_t size, const void*, std::uint32_t) {
  g_scriptedSends.fetch_add(1);
  const long answer = g_sendAnswer.load();
  return answer == kSent ? static_cast<long>(size) : answer;
}

// After a refusal the receiver counts as refusing: entries go to the
// fallback file without a send, and the first entry of each new second of
// the clock tries the receiver again. Other failures of a send (a full send
// buffer) do not start that.
TEST_F(UdpLoggerTest, RefusingReceiverIsTriedOncePerSecond) {
  struct Step {
    const char* what;
    std::int64_t second;  // of the clock, from kFixedTime
    long answer;          // what a send would answer
    bool tried;
    bool sent;
  };
  const Step steps[] = {
      {"the receiver refuses", 0, qxplat::kSendRefused, true, false},
      {"the same second is not tried again", 0, kSent, false, false},
      {"nor is it later in that second", 0, kSent, false, false},
      {"the next second tries again, refused", 1, qxplat::kSendRefused, true, false},
      {"then not in that second", 1, kSent, false, false},
      {"a clock set back is a new second: taken", 0, kSent, true, true},
      {"taken again, every entry is sent", 0, kSent, true, true},
      {"a send that fails otherwise", 0, -1, true, false},
      {"does not make the receiver refusing", 0, kSent, true, true},
      {"refused once more", 0, qxplat::kSendRefused, true, false},
      {"a try in a new second that fails otherwise", 2, -1, true, false},
      {"counts as that second's try", 2, kSent, false, false},
      {"the next second's try is taken", 3, kSent, true, true},
  };
  const std::string fallback = dir.Join("fallback.bin");
  LoggerPtr logger = OpenedLogger(fallback);
  ASSERT_NE(logger, nullptr);
  const qxtest::SeamSwap<&qxplat::Seam::sendDatagram> send(&ScriptedSend);
  std::string kept;
  int n = 0;
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    clock.Set(kFixedTime + step.second);
    g_sendAnswer.store(step.answer);
    const int before = g_scriptedSends.load();
    const std::string text = "entry " + std::to_string(++n);
    EXPECT_EQ(logger->WriteText(text.c_str()), step.sent);
    EXPECT_EQ(g_scriptedSends.load() - before, step.tried ? 1 : 0);
    if (!step.sent) {
      char stamp[32];
      std::snprintf(stamp, sizeof stamp, "2025-03-09 14:05:%02d",
                    9 + static_cast<int>(step.second));
      kept += Datagram(stamp, text);
    }
    EXPECT_EQ(qxtest::ReadFile(fallback), kept) << "every entry answered false is kept";
  }
}

std::atomic<int> g_realSends{0};
long CountedRealSend(std::intptr_t s, const void* data, std::size_t size, const void* to,
                     std::uint32_t toSize) {
  g_realSends.fetch_add(1);
  return g_realSend.load()(s, data, size, to, toSize);
}

// A receiver that is not there: a loopback port whose socket the test has
// closed again. The port's refusal shows on the send after the first, so at
// most a few entries are lost (answered true, received by nobody); every
// other entry answers false and is in the fallback file. Each later second
// of the clock tries the port once. Once a receiver is bound there again,
// the next second's entries reach it.
TEST_F(UdpLoggerTest, ReceiverThatIsNotThereGetsItsEntriesInTheFallbackFile) {
  std::uint16_t port = 0;
  {
    qxtest::UdpReceiver gone;
    port = gone.port();
  }
  ASSERT_NE(port, 0);
  const std::string fallback = dir.Join("fallback.bin");
  LoggerPtr logger = MakeLogger();
  ASSERT_NE(logger, nullptr);
  ASSERT_TRUE(logger->Open("127.0.0.1", port, 0, fallback.c_str()));
  g_realSend.store(qxplat::GetSeam().sendDatagram.load());
  const qxtest::SeamSwap<&qxplat::Seam::sendDatagram> send(&CountedRealSend);

  struct Second {
    const char* what;
    int entries;
    bool receiverBack;
  };
  const Second seconds[] = {
      {"the first second: refused after at most a few sends", 1000, false},
      {"the next second: one try, which is refused or lost", 100, false},
      {"and the next", 100, false},
      {"a receiver is bound on the port again: every entry arrives", 100, true},
  };
  constexpr int kFew = 3;
  std::string kept;
  int lost = 0;
  int s = 0;
  for (const Second& second : seconds) {
    SCOPED_TRACE(second.what);
    clock.Set(kFixedTime + s);
    char stamp[32];
    std::snprintf(stamp, sizeof stamp, "2025-03-09 14:05:%02d", 9 + s);
    ++s;
    std::unique_ptr<qxtest::UdpReceiver> back;
    if (second.receiverBack) back = std::make_unique<qxtest::UdpReceiver>(port);
    const int sendsBefore = g_realSends.load();
    int answeredTrue = 0;
    for (int i = 0; i < second.entries; ++i) {
      const std::string text = "second " + std::to_string(s) + " entry " + std::to_string(i);
      if (logger->WriteText(text.c_str())) {
        ++answeredTrue;
        if (back != nullptr) {
          std::string got;
          ASSERT_TRUE(back->Next(&got)) << text;
          EXPECT_EQ(got, Datagram(stamp, text));
        }
      } else {
        kept += Datagram(stamp, text);
      }
    }
    const int sends = g_realSends.load() - sendsBefore;
    if (second.receiverBack) {
      EXPECT_EQ(answeredTrue, second.entries);
      EXPECT_EQ(sends, second.entries);
    } else {
      EXPECT_LE(answeredTrue, kFew) << "entries sent into nothing";
      EXPECT_EQ(sends, answeredTrue + 1) << "nothing is sent after the refusal in that second";
      lost += answeredTrue;
    }
    EXPECT_EQ(qxtest::ReadFile(fallback), kept) << "every entry answered false is kept";
  }
  EXPECT_LE(lost, 3 * kFew);
}

}  // namespace
