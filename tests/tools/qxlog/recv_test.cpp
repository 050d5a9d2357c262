// qxlog recv through the built program, fed by the library's UDP logger and
// by a socket of the test's own that sends malformed datagrams in between.
// To standard output the test goes in lockstep: it sends the next round only
// once qxlog has printed the last, so no datagram can be lost on the way.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "logentries.h"
#include "qxlogprocess.h"
#include "support/poll.h"
#include "support/tempdir.h"
#include "udpfixture.h"

namespace {

// Starts `recv` and answers the port it took; 0 when it did not say.
std::uint16_t StartedPort(qxtest::QxlogProcess* p) {
  // With -p 0 or --port=0 the system picks a free port, so the message on standard error is the
  // one place to learn it. Zero is no port a socket can be bound to, which leaves it free to mean
  // failure; callers assert on it and show err().
  const std::string said = "qxlog recv: receiving on 127.0.0.1:";
  if (!p->WaitForError(said)) return 0;
  return static_cast<std::uint16_t>(std::stoi(p->err().substr(p->err().find(said) + said.size())));
}

// The lines of `text`, without their line ends.
std::vector<std::string> Lines(const std::string& text) {
  // Empty lines in the middle are kept, while a line end at the very end adds no empty last line:
  // "a\n\nb\n" gives "a", "", "b". A last line without its line end counts too.
  std::vector<std::string> lines;
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(at, end - at));
    at = end + 1;
  }
  return lines;
}

// The sender "127.0.0.1:port" of a printed line.
std::string SenderOf(const std::string& line) {
  // A stamp has 19 characters and a space follows, so the sender begins at offset 20 and runs to
  // the next space. The line of a split entry would give the piece mark as well, since "[1/3]"
  // follows the port directly.
  const std::size_t start = 20;
  return line.substr(start, line.find(' ', start) - start);
}

// `bytes` is the whole datagram as sent, `why` the exact reason qxlog prints after the sender, and
// `what` only names the row when a check fails.
struct Malformed {
  const char* what;
  std::string bytes;
  std::string why;
};

std::vector<Malformed> MalformedRows() {
  // The head takes 24 bytes, so "abcdef" makes a datagram of 30 and 8169 characters make 8193, one
  // over the limit. 65507 is the most an IPv4 UDP datagram can carry: 65535 less 20 bytes of IP
  // header and 8 of UDP header. Its length field is wrong too, yet the size is the reason
  // expected, so the order of recv's checks matters here.
  return {
      {"empty", "", "empty"},
      {"a head without payload", qxtest::MakeDatagram(""), "24 bytes, fewer than 25"},
      {"a zero length field", qxtest::MakeDatagram("abcdef", 0),
       "length field says 0, datagram has 30 bytes"},
      {"a field past the datagram", qxtest::MakeDatagram("abcdef", 8192),
       "length field says 8192, datagram has 30 bytes"},
      {"a bad stamp", qxtest::MakeDatagram("abcdef", -1, "2025-03-09 14:05:0x"),
       "no time stamp of the form YYYY-MM-DD hh:mm:ss ended by a zero byte"},
      {"8,193 bytes", qxtest::MakeDatagram(std::string(8169, 'o')), "8193 bytes, more than 8192"},
      {"the largest UDP datagram, claiming 65,535 bytes",
       qxtest::MakeDatagram(std::string(65507 - 24, 'o'), 65535), "65507 bytes, more than 8192"},
  };
}

// Each test gets a fresh clock and directory. The clock is declared first and so outlives the
// directory; the expected lines give the logger's own entries the fixed kUdpStamp, which holds
// only while the clock stands still.
class RecvTest : public ::testing::Test {
 protected:
  qxtest::StoppedClock m_clock;
  qxtest::TempDir m_dir;
};

// Each round mixes three good datagrams with one of every malformed kind, from two senders. The
// output is then compared line by line, and the messages on standard error are added up against
// the number of datagrams sent.
TEST_F(RecvTest, PrintsTextAndBinaryEntriesAndCountsEveryMalformedDatagram) {
  qxtest::QxlogProcess p({"recv", "-p", "0", "--stdout"});
  const std::uint16_t port = StartedPort(&p);
  ASSERT_NE(port, 0) << p.err();
  qxtest::UdpLoggerPtr logger = qxtest::MakeUdpLogger();
  ASSERT_TRUE(logger->Open("127.0.0.1", port, 0, m_dir.Join("fallback").c_str()));
  qxtest::LoopbackSocket raw;
  const std::vector<Malformed> malformed = MalformedRows();
  // Printed as it is, this payload would start a second line that looks like an entry and send an
  // escape sequence to the terminal. The test expects it in hex, on one line.
  const std::string forged = "ok\n2025-01-01 00:00:00 forged \x1b[2J";

  constexpr int kRounds = 40;
  std::vector<std::string> expected;
  for (int r = 0; r < kRounds; ++r) {
    // The euro sign in UTF-8, the tab and the quotes must come out unchanged: none of them turns a
    // text entry into hex.
    const std::string text = "round " + std::to_string(r) + " \xe2\x82\xac\t\"quoted\"";
    ASSERT_TRUE(logger->WriteText(text.c_str()));
    for (const Malformed& m : malformed) ASSERT_TRUE(raw.SendTo(port, m.bytes)) << m.what;
    ASSERT_TRUE(logger->WriteBinary(qxtest::AllBytes().data(), 256));
    ASSERT_TRUE(raw.SendTo(port, qxtest::MakeDatagram(forged)));
    // The logger's port is not known yet, so LOGGER holds its place until the first printed line
    // tells it. The raw socket knows its own endpoint, which goes in at once.
    expected.push_back(std::string(qxtest::kUdpStamp) + " LOGGER " + text);
    expected.push_back(std::string(qxtest::kUdpStamp) + " LOGGER " +
                       qxtest::Hex(qxtest::AllBytes()));
    expected.push_back(std::string(qxtest::kUdpStamp) + " " + raw.endpoint() + " " +
                       qxtest::Hex(forged));
    // The count is cumulative, three lines more each round. The forged datagram is sent last, so
    // once its line is out the malformed ones sent before it have been taken from the socket as
    // well, and the final counts can be exact.
    ASSERT_TRUE(p.WaitForOutputLines(expected.size())) << "round " << r << ": " << p.out();
  }
  p.Signal(SIGTERM);
  // Wait() also reads the rest of both outputs, so out() and err() are complete only from here on.
  EXPECT_EQ(p.Wait(), 0) << p.err();

  const std::vector<std::string> lines = Lines(p.out());
  ASSERT_EQ(lines.size(), expected.size());
  const std::string loggerAt = SenderOf(lines[0]);
  EXPECT_EQ(loggerAt.compare(0, 10, "127.0.0.1:"), 0) << loggerAt;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    std::string want = expected[i];
    const std::size_t at = want.find(" LOGGER ");
    // Puts the address over the six letters of LOGGER and leaves the spaces on both sides.
    if (at != std::string::npos) want.replace(at + 1, 6, loggerAt);
    EXPECT_EQ(lines[i], want) << "line " << i;
  }

  // The first malformed datagrams are described, the rest counted, and the
  // counts add up.
  const std::string& err = p.err();
  for (const Malformed& m : malformed) {
    EXPECT_NE(
        err.find("qxlog recv: malformed datagram from " + raw.endpoint() + ": " + m.why + "\n"),
        std::string::npos)
        << m.what;
  }
  // A malformed datagram is either described on a line of its own or included in the number of a
  // "more ... not described" line. No line matches both searches, so none is counted twice.
  std::size_t described = 0;
  std::size_t hidden = 0;
  for (const std::string& line : Lines(err)) {
    if (line.find("malformed datagram from") != std::string::npos) ++described;
    const std::size_t more = line.find(" more malformed datagrams not described");
    // "qxlog recv: " has 12 characters, so the number stands between offset 12 and the match:
    // "qxlog recv: 5 more malformed ..." gives 5.
    if (more != std::string::npos) hidden += std::stoul(line.substr(12, more - 12));
  }
  EXPECT_EQ(described + hidden, kRounds * malformed.size());
  // 40 rounds of 3 good and 7 malformed datagrams: 400 received, 120 written, 280 malformed.
  const std::size_t received = kRounds * (3 + malformed.size());
  EXPECT_NE(err.find("qxlog recv: stopped by SIGTERM: " + std::to_string(received) +
                     " datagrams received, " + std::to_string(kRounds * 3) + " written, " +
                     std::to_string(kRounds * malformed.size()) +
                     " malformed, 0 dropped by the kernel\n"),
            std::string::npos)
      << err;
  EXPECT_EQ(qxtest::ReadFile(m_dir.Join("fallback")), "") << "every datagram was sent";
}

TEST_F(RecvTest, PrintsJsonLines) {
  qxtest::QxlogProcess p({"recv", "--port=0", "--bind", "127.0.0.1", "--stdout", "--json"});
  const std::uint16_t port = StartedPort(&p);
  ASSERT_NE(port, 0) << p.err();
  qxtest::LoopbackSocket raw;
  ASSERT_TRUE(raw.SendTo(port, qxtest::MakeDatagram("say \"hi\"\t\\ \xc3\xa9")));
  // The explicit length keeps the leading zero byte, which would otherwise end the string at once.
  // Bytes like these are expected under "hex" instead of "text".
  ASSERT_TRUE(raw.SendTo(port, qxtest::MakeDatagram(std::string("\0\n\xff", 3))));
  ASSERT_TRUE(p.WaitForOutputLines(2));
  p.Signal(SIGINT);
  EXPECT_EQ(p.Wait(), 0) << p.err();
  const std::string head =
      "{\"stamp\":\"2025-03-09 14:05:09\",\"from\":\"" + raw.endpoint() + "\",";
  // Quotes, tab and backslash are escaped as JSON asks, while the UTF-8 letter stays as its two
  // raw bytes.
  EXPECT_EQ(p.out(), head + "\"text\":\"say \\\"hi\\\"\\t\\\\ \xc3\xa9\"}\n" + head +
                         "\"hex\":\"000aff\"}\n");
}

TEST_F(RecvTest, WritesEntriesIntoDatedFilesSplittingLongOnes) {
  qxtest::QxlogProcess p({"recv", "-p", "0", "-d", m_dir.Join("central"), "-n", "fleet"});
  const std::uint16_t port = StartedPort(&p);
  ASSERT_NE(port, 0) << p.err();
  qxtest::UdpLoggerPtr logger = qxtest::MakeUdpLogger();
  ASSERT_TRUE(logger->Open("127.0.0.1", port, 0, m_dir.Join("fallback").c_str()));
  qxtest::LoopbackSocket raw;
  // 8168 characters and the 24-byte head make 8192 bytes, the longest datagram still accepted.
  const std::string longText(8168, 'L');
  const std::string binary = qxtest::AllBytes(2000);
  ASSERT_TRUE(logger->WriteText("hello"));
  ASSERT_TRUE(raw.SendTo(port, qxtest::MakeDatagram("x", 0)));
  ASSERT_TRUE(logger->WriteText(longText.c_str()));
  ASSERT_TRUE(logger->WriteBinary(binary.data(), static_cast<std::uint32_t>(binary.size())));
  ASSERT_TRUE(raw.SendTo(port, qxtest::MakeDatagram("line\nforged")));
  // Loopback delivery is done within microseconds; the signal comes later.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  p.Signal(SIGTERM);
  EXPECT_EQ(p.Wait(), 0) << p.err();
  EXPECT_NE(
      p.err().find(
          "5 datagrams received, 4 handed to the logger, 1 malformed, 0 dropped by the kernel"),
      std::string::npos)
      << p.err();

  const std::vector<std::string> e = qxtest::ReadLogEntries(m_dir.Join("central"), "fleet");
  // In the order sent: "hello", three pieces of the long text, two of the binary entry and the
  // forged line. The malformed datagram leaves no entry.
  ASSERT_EQ(e.size(), 1u + 3u + 2u + 1u);
  const std::string stamp = qxtest::kUdpStamp;
  const std::string loggerAt = SenderOf(stamp + " " + e[0].substr(20));
  EXPECT_EQ(e[0], stamp + " " + loggerAt + " hello");
  // Entries are at most 4,087 characters; longer datagrams come in marked
  // pieces that add up to the payload.
  std::string joined;
  // Stamp, sender and mark take about 41 of the 4,087 characters, leaving some 4,046 for text. Two
  // pieces would hold about 8,092, short of 8,168, hence three.
  for (int k = 0; k < 3; ++k) {
    const std::string mark = stamp + " " + loggerAt + "[" + std::to_string(k + 1) + "/3] ";
    ASSERT_EQ(e[1 + k].compare(0, mark.size(), mark), 0) << e[1 + k].substr(0, 60);
    EXPECT_LE(e[1 + k].size(), 4087u);
    joined += e[1 + k].substr(mark.size());
  }
  EXPECT_EQ(joined, longText);
  std::string hex;
  for (int k = 0; k < 2; ++k) {
    const std::string mark = stamp + " " + loggerAt + "[" + std::to_string(k + 1) + "/2] [hex] ";
    ASSERT_EQ(e[4 + k].compare(0, mark.size(), mark), 0) << e[4 + k].substr(0, 60);
    // The space at the break between two pieces is in neither of them, so it is put back before
    // the comparison. The "[hex] " mark is repeated in each piece and is added only once below.
    hex += (k > 0 ? " " : "") + e[4 + k].substr(mark.size());
  }
  EXPECT_EQ("[hex] " + hex, qxtest::Hex(binary));
  EXPECT_EQ(e[6], stamp + " " + raw.endpoint() + " " + qxtest::Hex("line\nforged"));
}

TEST_F(RecvTest, EverySignalThatWouldEndItWritesWhatItReceived) {
  struct Row {
    int signal;
    const char* name;
  };
  const Row rows[] = {{SIGQUIT, "SIGQUIT"},   {SIGUSR1, "SIGUSR1"},        {SIGUSR2, "SIGUSR2"},
                      {SIGALRM, "SIGALRM"},   {SIGXCPU, "SIGXCPU"},        {SIGTERM, "SIGTERM"},
                      {SIGRTMIN, "SIGRTMIN"}, {SIGRTMIN + 2, "SIGRTMIN+2"}};
  qxtest::LoopbackSocket raw;
  // A signal ends the process, so each row needs a new one, with a directory of its own to keep
  // the entries of earlier rows out of the count.
  for (const Row& row : rows) {
    qxtest::TempDir dir;
    qxtest::QxlogProcess p({"recv", "-p", "0", "-d", dir.path(), "-n", "fleet"});
    const std::uint16_t port = StartedPort(&p);
    ASSERT_NE(port, 0) << p.err();
    // Loopback delivers at once: the datagrams wait in the socket when the
    // signal comes, and recv takes what the socket holds before it ends.
    for (int i = 0; i < 3; ++i) {
      ASSERT_TRUE(raw.SendTo(port, qxtest::MakeDatagram(std::string(row.name) + " " +
                                                        std::to_string(i))));
    }
    p.Signal(row.signal);
    EXPECT_EQ(p.Wait(), 0) << row.name << ": " << p.err();
    EXPECT_NE(p.err().find(std::string("qxlog recv: stopped by ") + row.name +
                           ": 3 datagrams received, 3 handed to the logger, 0 malformed"),
              std::string::npos)
        << p.err();
    const std::vector<std::string> e = qxtest::ReadLogEntries(dir.path(), "fleet");
    ASSERT_EQ(e.size(), 3u) << row.name;
    for (int i = 0; i < 3; ++i) {
      EXPECT_EQ(e[i], std::string(qxtest::kUdpStamp) + " " + raw.endpoint() + " " + row.name +
                          " " + std::to_string(i));
    }
  }
}

TEST_F(RecvTest, HupClosesTheFilesAndOpensThemAgainAndGoesOn) {
  qxtest::LoopbackSocket raw;
  const std::string central = m_dir.Join("central");
  qxtest::QxlogProcess p({"recv", "-p", "0", "-d", central, "-n", "fleet"});
  const std::uint16_t port = StartedPort(&p);
  ASSERT_NE(port, 0) << p.err();
  // A failed assertion in here leaves only the lambda, not the test; the entry counts checked
  // later would then be off.
  auto send = [&](int first, int end) {
    for (int i = first; i < end; ++i) {
      ASSERT_TRUE(raw.SendTo(port, qxtest::MakeDatagram("datagram " + std::to_string(i))));
    }
  };
  send(0, 3);
  // On disk once the logger has been idle a quarter of a second.
  ASSERT_TRUE(
      qxtest::WaitUntil([&] { return qxtest::ReadLogEntries(central, "fleet").size() == 3; },
                        std::chrono::seconds(30)));
  // Open files move along with a renamed directory, so recv keeps writing to the old place until
  // SIGHUP. The first three entries must be on disk before this, or the directory might not be
  // there to rename.
  ASSERT_EQ(::rename(central.c_str(), m_dir.Join("central.old").c_str()), 0);
  p.Signal(SIGHUP);
  // Datagrams sent before this message could still land in the old files, and the split into 0 to
  // 2 and 3 to 5 would not be certain.
  ASSERT_TRUE(p.WaitForError("qxlog recv: SIGHUP: closed the log files and opened them again\n"))
      << p.err();
  send(3, 6);
  p.Signal(SIGTERM);
  EXPECT_EQ(p.Wait(), 0) << p.err();
  EXPECT_NE(p.err().find("qxlog recv: stopped by SIGTERM: 6 datagrams received, 6 handed to the "
                         "logger, 0 malformed"),
            std::string::npos)
      << p.err();
  const std::vector<std::string> before =
      qxtest::ReadLogEntries(m_dir.Join("central.old"), "fleet");
  const std::vector<std::string> after = qxtest::ReadLogEntries(central, "fleet");
  ASSERT_EQ(before.size(), 3u);
  ASSERT_EQ(after.size(), 3u);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(before[i], std::string(qxtest::kUdpStamp) + " " + raw.endpoint() + " datagram " +
                             std::to_string(i));
    EXPECT_EQ(after[i], std::string(qxtest::kUdpStamp) + " " + raw.endpoint() + " datagram " +
                            std::to_string(i + 3));
  }
}

TEST_F(RecvTest, AClosedStandardOutputEndsItWithItsCounts) {
  qxtest::QxlogProcess p({"recv", "-p", "0", "--stdout"});
  const std::uint16_t port = StartedPort(&p);
  ASSERT_NE(port, 0) << p.err();
  qxtest::LoopbackSocket raw;
  ASSERT_TRUE(raw.SendTo(port, qxtest::MakeDatagram("seen")));
  // The first line must be read before the output is closed, so that exactly one of the two
  // datagrams counts as written.
  ASSERT_TRUE(p.WaitForOutputLines(1));
  p.CloseOutput();
  ASSERT_TRUE(raw.SendTo(port, qxtest::MakeDatagram("not seen")));
  // No signal is sent: the failed write alone must end recv. Death by SIGPIPE would show as 128 +
  // 13 = 141 instead of 1.
  EXPECT_EQ(p.Wait(), 1) << "not killed by SIGPIPE: " << p.err();
  EXPECT_NE(p.err().find("qxlog recv: stopped: cannot write to standard output (Broken pipe): 2 "
                         "datagrams received, 1 written, 0 malformed"),
            std::string::npos)
      << p.err();
}

TEST_F(RecvTest, ReportsWhatAFullDiskKeptOutOfItsFiles) {
  ::setenv("QXTEST_NOW", "1741514400", 1);
  ::setenv("QXTEST_DISK_BYTES", "3000", 1);
  // The child takes its environment when it starts, so the two variables are set just before this
  // and removed right after, leaving later tests unaffected.
  qxtest::QxlogProcess p({"recv", "-p", "0", "-d", m_dir.Join("central"), "-n", "fleet"}, "", "",
                         QXLOG_SEAMED_PATH);
  ::unsetenv("QXTEST_NOW");
  ::unsetenv("QXTEST_DISK_BYTES");
  const std::uint16_t port = StartedPort(&p);
  ASSERT_NE(port, 0) << p.err();
  qxtest::LoopbackSocket raw;
  constexpr int kDatagrams = 100;
  for (int i = 0; i < kDatagrams; ++i) {
    ASSERT_TRUE(raw.SendTo(port, qxtest::MakeDatagram("datagram " + std::to_string(i) + " " +
                                                      std::string(60, 'x'))));
  }
  // They wait in the socket; recv takes them all before it ends.
  p.Signal(SIGTERM);
  // The same SIGTERM gives status 0 elsewhere; here the entries missing from the files make it 1.
  EXPECT_EQ(p.Wait(), 1) << p.err();
  EXPECT_NE(p.err().find("100 datagrams received, 100 handed to the logger, 0 malformed"),
            std::string::npos)
      << p.err();
  const std::vector<std::string> e = qxtest::ReadLogEntries(m_dir.Join("central"), "fleet");
  // Some entries must fit and some must not; how many is left open, and the number lacking is
  // worked out below from what is found.
  ASSERT_GT(e.size(), 0u);
  ASSERT_LT(e.size(), 100u);
  for (std::size_t i = 0; i < e.size(); ++i) {
    // Entry i must be datagram i, so what was kept is an unbroken run from the start and the loss
    // is all at the end.
    EXPECT_EQ(e[i], std::string(qxtest::kUdpStamp) + " " + raw.endpoint() + " datagram " +
                        std::to_string(i) + " " + std::string(60, 'x'));
  }
  EXPECT_NE(p.err().find("qxlog recv: the log files lack " + std::to_string(100 - e.size()) +
                         " of the 100 entries written from 2025-03-09 10:00:00 to "
                         "2025-03-09 10:00:00 ("),
            std::string::npos)
      << p.err();
}

TEST_F(RecvTest, ReportsAnAddressItCannotReceiveOn) {
  // This socket holds its port until the test ends, so recv cannot bind to it. Both runs must end
  // by themselves, as RunQxlog waits for the end and no signal is sent.
  qxtest::LoopbackSocket taken;
  const qxtest::RunResult r =
      qxtest::RunQxlog({"recv", "-p", std::to_string(taken.port()), "--stdout"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err,
            "qxlog recv: cannot receive on " + taken.endpoint() + ": Address already in use\n");
  // This address is from a block reserved for documentation, so no interface of the machine should
  // have it. The message names the port as it was asked for, 0.
  const qxtest::RunResult foreign =
      qxtest::RunQxlog({"recv", "-p", "0", "--bind", "192.0.2.1", "--stdout"});
  EXPECT_EQ(foreign.status, 1);
  EXPECT_EQ(foreign.err,
            "qxlog recv: cannot receive on 192.0.2.1:0: Cannot assign requested address\n");
}

}  // namespace
