// qxlog send through the built program, to a socket the test binds on
// 127.0.0.1: each argument or line is one well-formed datagram of the UDP
// logger, long ones split between characters, and what a missing receiver
// refuses is reported and kept in the fallback file.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "datagram.h"
#include "qxlogprocess.h"
#include "scopedenvironment.h"
#include "support/tempdir.h"
#include "udpfixture.h"

namespace {

// The payloads of the datagrams that arrive, each checked as recv checks it
// and stamped by the seamed clock (2025-03-09 10:00:00 UTC).
std::vector<std::string> ReceivePayloads(qxtest::LoopbackSocket* socket, std::size_t count) {
  std::vector<std::string> payloads;
  std::string bytes;
  while (payloads.size() < count && socket->Receive(&bytes)) {
    qxlog::Datagram d;
    const qxlog::Fault fault =
        qxlog::CheckDatagram(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size(), &d);
    EXPECT_EQ(fault, qxlog::Fault::kNone) << "datagram " << payloads.size();
    if (fault != qxlog::Fault::kNone) continue;
    EXPECT_EQ(std::string(d.stamp, 19), "2025-03-09 10:00:00");
    payloads.emplace_back(reinterpret_cast<const char*>(d.payload), d.payloadSize);
  }
  std::string more;
  EXPECT_FALSE(socket->Receive(&more, 100)) << "more datagrams than expected";
  return payloads;
}

class SendTest : public ::testing::Test {
 protected:
  qxtest::ScopedEnvironment m_environment{{{std::string("TZ"), std::string("UTC")},
                                           {std::string("QXTEST_NOW"), std::string("1741514400")}}};
  qxtest::TempDir m_dir;
  qxtest::LoopbackSocket m_receiver;
};

TEST_F(SendTest, SendsEachArgumentAsOneDatagram) {
  const std::string euro = "\xe2\x82\xac";
  std::string longText(8166, 'x');
  longText += euro + euro;  // 8,172 bytes: the first euro sign would be cut at 8,168
  qxtest::QxlogProcess p({"send", "--to", m_receiver.endpoint(), "started 4 workers",
                          "gr\xc3\xb6\xc3\x9f"
                          "e",
                          "", "tab\tand \"quotes\"", longText},
                         "", "", QXLOG_SEAMED_PATH);
  EXPECT_EQ(p.Wait(), 0) << p.err();
  EXPECT_EQ(p.err(), "qxlog send: 1 empty text was skipped: a datagram carries 1 to 8168 bytes\n");
  EXPECT_EQ(ReceivePayloads(&m_receiver, 5),
            (std::vector<std::string>{"started 4 workers",
                                      "gr\xc3\xb6\xc3\x9f"
                                      "e",
                                      "tab\tand \"quotes\"", std::string(8166, 'x'), euro + euro}));
}

TEST_F(SendTest, SendsEachLineOfStandardInput) {
  const std::string input = "first\n\nwith a carriage return\r\n" + std::string(20000, 'L') + "\n" +
                            std::string("zero\0byte", 9) + "\nlast without a line end";
  qxtest::QxlogProcess p({"send", "--to", "localhost:" + std::to_string(m_receiver.port())}, "", "",
                         QXLOG_SEAMED_PATH);
  ASSERT_TRUE(p.Write(input));
  EXPECT_EQ(p.Wait(), 0) << p.err();
  EXPECT_EQ(p.err(), "qxlog send: 1 empty text was skipped: a datagram carries 1 to 8168 bytes\n");
  EXPECT_EQ(ReceivePayloads(&m_receiver, 7),
            (std::vector<std::string>{"first", "with a carriage return\r", std::string(8168, 'L'),
                                      std::string(8168, 'L'), std::string(20000 - 2 * 8168, 'L'),
                                      std::string("zero\0byte", 9), "last without a line end"}));
}

TEST_F(SendTest, KeepsWhatAMissingReceiverRefusesInTheFallbackFile) {
  const std::string nobody = m_receiver.endpoint();
  m_receiver.Close();
  const std::string fallback = m_dir.Join("fallback");
  qxtest::QxlogProcess p({"send", "--to", nobody, "--fallback", fallback, "one", "two", "three"},
                         "", "", QXLOG_SEAMED_PATH);
  EXPECT_EQ(p.Wait(), 1) << p.err();
  // The first datagram goes out before the refusal is known; from the
  // refusal on, the logger keeps every datagram within the same second.
  const qxtest::RunResult kept = qxtest::RunQxlog({"decode", fallback});
  EXPECT_EQ(kept.status, 0) << kept.err;
  const std::vector<std::string> texts = {"one", "two", "three"};
  std::size_t first = 0;  // of the datagrams kept
  while (first < texts.size() && kept.out.find(texts[first]) == std::string::npos) ++first;
  ASSERT_GE(first, 1u) << kept.out;
  ASSERT_LT(first, 3u) << p.err();
  std::string expected;
  for (std::size_t i = first; i < texts.size(); ++i) {
    expected += "2025-03-09 10:00:00 " + texts[i] + "\n";
  }
  EXPECT_EQ(kept.out, expected);
  const std::string kept_in = "the datagrams are kept in " + fallback + "\n";
  EXPECT_EQ(p.err(), "qxlog send: cannot send datagram " + std::to_string(first + 1) + " to " +
                         nobody + " (datagram " + std::to_string(first) +
                         ", sent before it, may be lost too); until a send goes again, " + kept_in +
                         "qxlog send: " + std::to_string(3 - first) +
                         " of 3 datagrams "
                         "were not sent to " +
                         nobody + ": they are kept in " + fallback + "\n");

  const qxtest::RunResult missing = qxtest::RunQxlog(
      {"send", "--to", nobody, "--fallback", m_dir.Join("missing/fallback"), "text"});
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(missing.err, "qxlog send: cannot open the fallback file " +
                             m_dir.Join("missing/fallback") + ": No such file or directory\n");
}

TEST_F(SendTest, KeepsTheLastDatagramWhenTheReceiverRefusesIt) {
  // One text to a receiver that is not there: the OS reports the refusal only
  // on the socket, after the send. send waits a moment for it and keeps the
  // datagram in the fallback file.
  const std::string nobody = m_receiver.endpoint();
  m_receiver.Close();
  const std::string fallback = m_dir.Join("fallback");
  qxtest::QxlogProcess p({"send", "--to", nobody, "--fallback", fallback, "only"}, "", "",
                         QXLOG_SEAMED_PATH);
  EXPECT_EQ(p.Wait(), 1) << p.err();
  EXPECT_EQ(p.err(), "qxlog send: datagram 1, the last, was refused by " + nobody +
                         ": it is kept in " + fallback + "\nqxlog send: 1 of 1 datagrams were " +
                         "not sent to " + nobody + ": they are kept in " + fallback + "\n");
  const qxtest::RunResult kept = qxtest::RunQxlog({"decode", fallback});
  EXPECT_EQ(kept.status, 0) << kept.err;
  EXPECT_EQ(kept.out, "2025-03-09 10:00:00 only\n");
}

TEST_F(SendTest, RefusesAFallbackNameThatIsNoFileWithoutWaiting) {
  const std::string fifo = m_dir.Join("fifo");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::string link = m_dir.Join("link");
  ASSERT_EQ(::symlink(m_dir.Join("elsewhere").c_str(), link.c_str()), 0);
  struct Row {
    std::string path;
    std::string why;
  };
  const Row rows[] = {
      {fifo, "it is not a regular file"},
      {link, "it is a symbolic link, which the fallback file is never written through"},
      {m_dir.path(), "it is not a regular file"},
  };
  for (const Row& row : rows) {
    qxtest::QxlogProcess p({"send", "--to", m_receiver.endpoint(), "--fallback", row.path, "text"});
    EXPECT_EQ(p.Wait(10000), 1) << row.path;
    EXPECT_EQ(p.err(),
              "qxlog send: cannot open the fallback file " + row.path + ": " + row.why + "\n");
  }
  EXPECT_EQ(::access(m_dir.Join("elsewhere").c_str(), F_OK), -1) << "made through the link";
  std::string nothing;
  EXPECT_FALSE(m_receiver.Receive(&nothing, 100)) << "sent although refused";
}

}  // namespace
