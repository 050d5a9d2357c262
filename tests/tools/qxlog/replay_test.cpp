// qxlog replay through the built program: the datagrams of a fallback file
// made by the library's UDP logger go again, byte for byte, to a receiver
// the test binds on 127.0.0.1.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <string>
#include <vector>

#include "cli.h"
#include "qxlogprocess.h"
#include "support/tempdir.h"
#include "udpfixture.h"

namespace {

// Runs qxlog replay as a separate process against a UDP socket bound on the loopback address and
// compares its exit status, its messages and the datagrams that arrived with the fixture's file
// and entries. The receiver has to be bound before the program starts; what arrives then waits in
// its socket until Received drains it after the run. Expected byte offsets are sums over the
// entries, each 24 bytes longer in the file than its payload. The tests of damage write an altered
// copy of the file into the fixture's directory and replay that instead.
class ReplayTest : public qxtest::FallbackFileTest {
 protected:
  // The datagrams `receiver` gets until none comes for a while.
  static std::vector<std::string> Received(qxtest::LoopbackSocket* receiver) {
    // While nothing has come the wait is 10000, to allow for a slow start; after that a gap of 500
    // counts as the end. If nothing comes at all the result is empty.
    std::vector<std::string> got;
    std::string d;
    while (receiver->Receive(&d, got.empty() ? 10000 : 500)) got.push_back(d);
    return got;
  }
};

TEST_F(ReplayTest, SendsEveryDatagramUnchanged) {
  // The receiver by its address, and by a name that has it.
  for (const bool byName : {false, true}) {
    qxtest::LoopbackSocket receiver;
    const std::string to =
        byName ? "localhost:" + std::to_string(receiver.port()) : receiver.endpoint();
    const qxtest::RunResult r = qxtest::RunQxlog({"replay", m_path, "--to", to});
    EXPECT_EQ(r.status, 0) << to << ": " << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, "sent 9 datagrams (" + std::to_string(m_file.size()) + " bytes) to " +
                         receiver.endpoint() + "\n");
    const std::vector<std::string> got = Received(&receiver);
    ASSERT_EQ(got.size(), m_entries.size()) << to;
    std::string joined;
    for (std::size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i], qxtest::MakeDatagram(m_entries[i].payload)) << "datagram " << i;
      joined += got[i];
    }
    EXPECT_EQ(joined, m_file);
  }
}

TEST_F(ReplayTest, KeepsToTheRate) {
  qxtest::LoopbackSocket receiver;
  const auto start = std::chrono::steady_clock::now();
  const qxtest::RunResult r =
      qxtest::RunQxlog({"replay", m_path, "--to", receiver.endpoint(), "--rate", "40/s"});
  // Taken before Received is called, whose closing wait would otherwise count as replay time and
  // hide a rate that is too fast.
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(Received(&receiver).size(), m_entries.size());
  // Nine datagrams at 40 a second: the last leaves 200 ms after the first.
  EXPECT_GE(took, std::chrono::milliseconds(195));
}

TEST_F(ReplayTest, ASignalStopsItWithTheOffsetOfTheUnsentRest) {
  // SIGHUP too: replay has no files to open again.
  for (const int signal : {SIGUSR1, SIGQUIT, SIGALRM, SIGHUP}) {
    qxtest::LoopbackSocket receiver;
    // Two datagrams a second: the signal comes long before the last.
    qxtest::QxlogProcess p({"replay", m_path, "--to", receiver.endpoint(), "--rate", "2/s"});
    std::string first;
    ASSERT_TRUE(receiver.Receive(&first)) << signal;
    p.Signal(signal);
    EXPECT_EQ(p.Wait(), 1) << signal << ": " << p.err();
    // Once qxlog has ended, what it sent waits in the receiver's socket.
    std::size_t sent = 1;
    for (std::string d; receiver.Receive(&d, 0);) ++sent;
    ASSERT_LT(sent, m_entries.size());
    std::size_t offset = 0;
    for (std::size_t i = 0; i < sent; ++i) offset += 24 + m_entries[i].payload.size();
    EXPECT_EQ(p.err(), "qxlog replay: stopped by " + qxlog::SignalName(signal) +
                           "; the unsent rest starts at byte " + std::to_string(offset) + "\n");
  }
}

TEST_F(ReplayTest, SendsWhatComesBeforeDamageAndSaysWhere) {
  // Two whole datagrams, 31 + 280 = 311 bytes, and then 17 of the third's 47. Those 17 bytes
  // already include the length field, so the message can name the full size.
  ASSERT_TRUE(qxtest::WriteFile(m_dir.Join("cut"), m_file.substr(0, 31 + 280 + 17)));
  qxtest::LoopbackSocket receiver;
  const qxtest::RunResult r =
      qxtest::RunQxlog({"replay", m_dir.Join("cut"), "--to", receiver.endpoint()});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "sent 2 datagrams (311 bytes) to " + receiver.endpoint() + "\n");
  EXPECT_EQ(r.err, "qxlog replay: " + m_dir.Join("cut") +
                       ": truncated at byte 311: the datagram there has 47 bytes, the file ends "
                       "after 17\n");
  EXPECT_EQ(Received(&receiver).size(), 2u);
}

TEST_F(ReplayTest, WithResyncSendsTheDatagramsAfterDamageToo) {
  // The third datagram's length field says 4 MiB more than it holds.
  const std::size_t third = 31 + 280;
  std::string damaged = m_file;
  // This byte of the length field counts 65536s, and 0x40 of them are 0x400000. The real length,
  // 47, leaves the byte zero, so flipping the bit adds to the length: the field now says 4194351.
  damaged[third + 2] = static_cast<char>(damaged[third + 2] ^ 0x40);
  ASSERT_TRUE(qxtest::WriteFile(m_dir.Join("damaged"), damaged));
  // 311 + 47 = 358, so the skipped range in the message below runs from byte 311 to 357.
  const std::size_t fourth = third + 24 + m_entries[2].payload.size();

  qxtest::LoopbackSocket strictReceiver;
  const qxtest::RunResult strict =
      qxtest::RunQxlog({"replay", m_dir.Join("damaged"), "--to", strictReceiver.endpoint()});
  EXPECT_EQ(strict.status, 1);
  EXPECT_EQ(Received(&strictReceiver).size(), 2u) << "without --resync it stops at the damage";

  qxtest::LoopbackSocket receiver;
  const qxtest::RunResult r = qxtest::RunQxlog(
      {"replay", m_dir.Join("damaged"), "--to", receiver.endpoint(), "--resync"});
  // Skipped bytes still make the run end with status 1, although everything after the damage was
  // sent.
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "sent 8 datagrams (" + std::to_string(m_file.size() - (fourth - third)) +
                       " bytes) to " + receiver.endpoint() + "\n");
  EXPECT_EQ(r.err, "qxlog replay: " + m_dir.Join("damaged") + ": damaged at byte " +
                       std::to_string(third) + ": length field says " +
                       std::to_string(0x400000 + fourth - third) +
                       ", a datagram has 25 to 8192 bytes; skipped bytes " + std::to_string(third) +
                       " to " + std::to_string(fourth - 1) + " (" +
                       std::to_string(fourth - third) + " bytes)\n");
  const std::vector<std::string> got = Received(&receiver);
  ASSERT_EQ(got.size(), 8u);
  // The third datagram is missing, so from index 2 on what arrived is one behind the entries:
  // got[2] is entry 3 and got[7] is entry 8, the last.
  EXPECT_EQ(got[2], m_file.substr(fourth, 24 + m_entries[3].payload.size()));
  EXPECT_EQ(got[7], m_file.substr(m_file.size() - 24 - m_entries[8].payload.size()));
}

TEST_F(ReplayTest, StopsWhenNothingReceives) {
  std::string endpoint;
  {
    // Binding a socket and letting it go at the end of the block yields an address on which
    // nothing listens any more. The string lives outside the block because the runs below still
    // need it.
    qxtest::LoopbackSocket gone;
    endpoint = gone.endpoint();
  }
  const qxtest::RunResult r = qxtest::RunQxlog({"replay", m_path, "--to", endpoint});
  EXPECT_EQ(r.status, 1);
  // The refusal shows at the send after the first datagram, which was the
  // one refused: sending again starts with it.
  EXPECT_EQ(r.out, "sent 1 datagram (31 bytes) to " + endpoint + "\n");
  EXPECT_EQ(r.err,
            "qxlog replay: the receiver refused a datagram sent from byte 0 on: Connection "
            "refused (nothing receives on " +
                endpoint + "); the rest to send again starts at byte 0\n");
}

}  // namespace
