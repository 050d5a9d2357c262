// The checks of received datagrams and the walk through fallback files.
// Every input lies in a buffer of exactly its size, so a read past it shows
// under AddressSanitizer.
#include "datagram.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "datagrams.h"

namespace {

// A datagram as the UDP logger builds it, with its length field replaced by
// `field` when that is given.
std::string Datagram(const std::string& payload, long long field = -1,
                     const std::string& stamp = qxtest::kUdpStamp) {
  // A field of -1 keeps the true length. Datagram("payload") has 31 bytes: 4 of length field, 19
  // of stamp, a zero byte and 7 of payload.
  return qxtest::MakeDatagram(payload, field, stamp);
}

// A string keeps a zero byte behind its end, where a read one too far would go unnoticed; the
// vector has no such byte.
std::vector<std::uint8_t> Bytes(const std::string& s) { return {s.begin(), s.end()}; }

TEST(CheckDatagramTest, AcceptsTheLoggersFormOnly) {
  struct Row {
    const char* what;
    std::string bytes;
    qxlog::Fault fault;
  };
  std::string noZero = Datagram("x");
  // Offset 23 is the byte right after the stamp, 4 + 19.
  noZero[23] = ' ';
  // The head takes 24 bytes, so payloads of 1 and 8168 bytes give the shortest and longest
  // datagrams, 25 and 8192. Each limit is also tried from the other side, with 24 and 8193 bytes.
  // "payload" makes 31 bytes, so its fields of 0, 30 and 8192 all disagree with the size.
  const Row rows[] = {
      {"one payload byte, the shortest datagram", Datagram("x"), qxlog::Fault::kNone},
      {"8,192 bytes, the longest", Datagram(std::string(8168, 'a')), qxlog::Fault::kNone},
      {"a stamp of zeros, from a sender without a clock", Datagram("x", -1, "0000-00-00 00:00:00"),
       qxlog::Fault::kNone},
      {"payload bytes of every value", Datagram(std::string("\0\n\xff", 3)), qxlog::Fault::kNone},
      {"empty", "", qxlog::Fault::kTooShort},
      {"a head without payload", Datagram(""), qxlog::Fault::kTooShort},
      {"three bytes", "abc", qxlog::Fault::kTooShort},
      {"8,193 bytes with a matching field", Datagram(std::string(8169, 'a')),
       qxlog::Fault::kTooLong},
      {"65,535 bytes with a matching field", Datagram(std::string(65535 - 24, 'a')),
       qxlog::Fault::kTooLong},
      {"a zero length field", Datagram("payload", 0), qxlog::Fault::kLengthMismatch},
      {"a field one short", Datagram("payload", 30), qxlog::Fault::kLengthMismatch},
      {"a field past the datagram", Datagram("payload", 8192), qxlog::Fault::kLengthMismatch},
      {"a field of 4 GiB - 1", Datagram("payload", 0xFFFFFFFFLL), qxlog::Fault::kLengthMismatch},
      {"slashes in the date", Datagram("x", -1, "2025/03/09 14:05:09"), qxlog::Fault::kBadStamp},
      {"a letter for a digit", Datagram("x", -1, "2025-03-09 14:O5:09"), qxlog::Fault::kBadStamp},
      {"a T between date and time", Datagram("x", -1, "2025-03-09T14:05:09"),
       qxlog::Fault::kBadStamp},
      {"no zero byte after the stamp", noZero, qxlog::Fault::kBadStamp},
  };
  for (const Row& row : rows) {
    // Must outlive d, whose payload points into this buffer.
    const std::vector<std::uint8_t> bytes = Bytes(row.bytes);
    qxlog::Datagram d;
    EXPECT_EQ(qxlog::CheckDatagram(bytes.data(), bytes.size(), &d), row.fault) << row.what;
    if (row.fault != qxlog::Fault::kNone) {
      // A caller can thus tell a refused datagram by its null bytes pointer as well as by the
      // returned fault.
      EXPECT_EQ(d.bytes, nullptr) << row.what << ": nothing is filled in";
      continue;
    }
    // The stamp is read with an explicit length, 19, and compared with the bytes from offset 4,
    // behind the length field.
    EXPECT_EQ(std::string(d.stamp, 19), std::string(row.bytes, 4, 19)) << row.what;
    // The same address, not just equal bytes: the payload is not copied.
    EXPECT_EQ(d.payload, bytes.data() + 24) << row.what;
    EXPECT_EQ(d.payloadSize, bytes.size() - 24) << row.what;
  }
}

// The second argument is the value of the length field and the third the number of bytes received.
// Each text uses only the figures that matter to its fault, so the other one is passed as 0.
TEST(CheckDatagramTest, DescribesEachFaultWithItsFigures) {
  EXPECT_EQ(qxlog::DescribeFault(qxlog::Fault::kTooShort, 0, 0), "empty");
  EXPECT_EQ(qxlog::DescribeFault(qxlog::Fault::kTooShort, 0, 24), "24 bytes, fewer than 25");
  EXPECT_EQ(qxlog::DescribeFault(qxlog::Fault::kTooLong, 0, 65535), "65535 bytes, more than 8192");
  EXPECT_EQ(qxlog::DescribeFault(qxlog::Fault::kLengthMismatch, 0, 31),
            "length field says 0, datagram has 31 bytes");
  // This fault comes from a field outside 25 to 8192, which is wrong whatever the size of the
  // data, so no size is named.
  EXPECT_EQ(qxlog::DescribeFault(qxlog::Fault::kBadLengthField, 9000, 0),
            "length field says 9000, a datagram has 25 to 8192 bytes");
}

// What a walk through a whole file finds.
struct Walk {
  std::vector<std::string> payloads;
  qxlog::Step end;
  // Offset of the first datagram that was not taken, or the file's size when all of them were.
  std::size_t stoppedAt;
  qxlog::Fault fault;
};

// Calls NextFallbackDatagram again and again on the rest of the file, and gives back the payloads
// taken and the step that ended the walk. With confirm set, a datagram also has to agree with what
// follows it.
Walk WalkFile(const std::string& file, bool confirm = false) {
  const std::vector<std::uint8_t> bytes = Bytes(file);
  Walk w{{}, qxlog::Step::kEnd, 0, qxlog::Fault::kNone};
  std::size_t pos = 0;
  for (;;) {
    // The call always gets everything up to the end of the file and is told so with true. At the
    // very end pos equals the size, and the call with 0 bytes answers kEnd.
    const qxlog::FallbackStep s =
        qxlog::NextFallbackDatagram(bytes.data() + pos, bytes.size() - pos, true, confirm);
    // Every step but kDatagram ends the walk, with pos still at the start of the datagram in
    // question.
    if (s.step != qxlog::Step::kDatagram) {
      w.end = s.step;
      w.stoppedAt = pos;
      w.fault = s.fault;
      return w;
    }
    // Copied, because the step's payload points into bytes, which is gone when this function
    // returns.
    w.payloads.emplace_back(reinterpret_cast<const char*>(s.datagram.payload),
                            s.datagram.payloadSize);
    // Moves to the next length field; a datagram of 29 bytes takes pos from 0 to 29.
    pos += s.used;
  }
}

TEST(FallbackWalkTest, ReadsWholeDatagramsAndStopsAtTheFirstFault) {
  const std::string a = Datagram("first");
  // Zero and newline bytes in the payload show that the walk goes by the length field and not by
  // any separator.
  const std::string b = Datagram(std::string("\0\x0a\xff", 3));
  const std::string c = Datagram(std::string(8168, 'c'));
  struct Row {
    const char* what;
    std::string file;
    std::vector<std::string> payloads;
    qxlog::Step end;
    std::size_t stoppedAt;
    qxlog::Fault fault;
  };
  // The range of the length field decides between the two bad ends. A field of 8000 is in range
  // but runs past the file, so the datagram is truncated; 65535 is out of range, so it is damaged
  // although the bytes are missing too. In the last row "log:" is read as a length field, far
  // above 8192.
  const Row rows[] = {
      {"an empty file", "", {}, qxlog::Step::kEnd, 0, qxlog::Fault::kNone},
      {"three datagrams",
       a + b + c,
       {"first", std::string("\0\x0a\xff", 3), std::string(8168, 'c')},
       qxlog::Step::kEnd,
       a.size() + b.size() + c.size(),
       qxlog::Fault::kNone},
      {"cut in the middle of the second datagram",
       a + b.substr(0, 10),
       {"first"},
       qxlog::Step::kTruncated,
       a.size(),
       qxlog::Fault::kNone},
      {"cut one byte short",
       a + c.substr(0, c.size() - 1),
       {"first"},
       qxlog::Step::kTruncated,
       a.size(),
       qxlog::Fault::kNone},
      {"cut inside a length field",
       a + b.substr(0, 2),
       {"first"},
       qxlog::Step::kTruncated,
       a.size(),
       qxlog::Fault::kNone},
      {"a zero length field",
       a + Datagram("x", 0),
       {"first"},
       qxlog::Step::kDamaged,
       a.size(),
       qxlog::Fault::kBadLengthField},
      {"a length field of 24",
       a + Datagram("x", 24),
       {"first"},
       qxlog::Step::kDamaged,
       a.size(),
       qxlog::Fault::kBadLengthField},
      {"a length field of 8,193",
       a + Datagram(std::string(8169, 'x')),
       {"first"},
       qxlog::Step::kDamaged,
       a.size(),
       qxlog::Fault::kBadLengthField},
      {"a length field of 65,535 in front of few bytes",
       a + Datagram("x", 65535),
       {"first"},
       qxlog::Step::kDamaged,
       a.size(),
       qxlog::Fault::kBadLengthField},
      {"a length field past the end of the file",
       a + Datagram("x", 8000),
       {"first"},
       qxlog::Step::kTruncated,
       a.size(),
       qxlog::Fault::kNone},
      {"a bad stamp",
       a + Datagram("x", -1, "2025-03-09 14:05:0x") + b,
       {"first"},
       qxlog::Step::kDamaged,
       a.size(),
       qxlog::Fault::kBadStamp},
      {"text in front", "log: " + a, {}, qxlog::Step::kDamaged, 0, qxlog::Fault::kBadLengthField},
  };
  for (const Row& row : rows) {
    const Walk w = WalkFile(row.file);
    EXPECT_EQ(w.payloads, row.payloads) << row.what;
    EXPECT_EQ(w.end, row.end) << row.what;
    EXPECT_EQ(w.stoppedAt, row.stoppedAt) << row.what;
    EXPECT_EQ(w.fault, row.fault) << row.what;
  }
}

TEST(FallbackWalkTest, AsksForMoreBytesOnlyBeforeTheEnd) {
  // 31 bytes, so the loop below tries 0 to 30, every length short of the whole.
  const std::vector<std::uint8_t> d = Bytes(Datagram("payload"));
  for (std::size_t have = 0; have < d.size(); ++have) {
    const qxlog::FallbackStep s = qxlog::NextFallbackDatagram(d.data(), have, false);
    EXPECT_EQ(s.step, qxlog::Step::kNeedMore) << have;
    // With fewer than 4 bytes the length field cannot be read, so only those 4 are asked for. From
    // 4 on the field is known and the answer is 31.
    EXPECT_EQ(s.needed, have < 4 ? 4u : d.size()) << have;
    // The same bytes at the end of the file: none left is a proper end, while 1 to 30 are a cut
    // datagram.
    EXPECT_EQ(qxlog::NextFallbackDatagram(d.data(), have, true).step,
              have == 0 ? qxlog::Step::kEnd : qxlog::Step::kTruncated)
        << have;
  }
  // A whole datagram is given out at once, even before the end of the file, because confirmation
  // is off by default.
  EXPECT_EQ(qxlog::NextFallbackDatagram(d.data(), d.size(), false).step, qxlog::Step::kDatagram);
}

// Without confirmation a wrong but plausible length is believed, and the fault shows only at the
// next place read. With it, the datagram with the wrong length is itself refused.
TEST(FallbackWalkTest, WithConfirmationAWrongLengthIsFoundAtItsOwnDatagram) {
  const std::string a = Datagram("first");
  const std::string b = Datagram("second");
  const std::string c = Datagram(std::string(300, 'c'));
  // The stamp is broken but the length field is right, 25, so it still leads to the next datagram.
  const std::string badStamp = Datagram("x", -1, "2025-03-09 14:05:0?");
  struct Row {
    const char* what;
    std::string file;
    std::vector<std::string> payloads;
    qxlog::Step end;
    std::size_t stoppedAt;
    qxlog::Fault fault;
  };
  // A field of 30 on 31 bytes puts the next head one byte early, and one of 40 puts it 9 bytes
  // inside b; neither place holds a head, so the datagram is unconfirmed. A follower with a broken
  // stamp still confirms the one before it if its own length leads to a stamp or to the end of the
  // file. The last text has 30 bytes, enough to be judged as a head, so even the first datagram is
  // refused; the 7 bytes of "a line" are not.
  const Row rows[] = {
      {"three whole datagrams",
       a + b + c,
       {"first", "second", std::string(300, 'c')},
       qxlog::Step::kEnd,
       a.size() + b.size() + c.size(),
       qxlog::Fault::kNone},
      {"a length field one short, still plausible",
       a + Datagram("payload", 30) + b,
       {"first"},
       qxlog::Step::kDamaged,
       a.size(),
       qxlog::Fault::kUnconfirmed},
      {"a length field that takes in the next head",
       a + Datagram("payload", 40) + b + c,
       {"first"},
       qxlog::Step::kDamaged,
       a.size(),
       qxlog::Fault::kUnconfirmed},
      {"the next stamp damaged: its length field leads to a stamp",
       a + badStamp + b,
       {"first"},
       qxlog::Step::kDamaged,
       a.size(),
       qxlog::Fault::kBadStamp},
      {"the next stamp damaged, the file ending after it",
       a + badStamp,
       {"first"},
       qxlog::Step::kDamaged,
       a.size(),
       qxlog::Fault::kBadStamp},
      {"a cut datagram after it, its head whole",
       a + c.substr(0, 100),
       {"first"},
       qxlog::Step::kTruncated,
       a.size(),
       qxlog::Fault::kNone},
      {"fewer bytes than a head after it",
       a + "a line\n",
       {"first"},
       qxlog::Step::kDamaged,
       a.size(),
       qxlog::Fault::kBadLengthField},
      {"a head's worth of text after it: its own length cannot be told from damage",
       a + "a line of text appended to it\n",
       {},
       qxlog::Step::kDamaged,
       0,
       qxlog::Fault::kUnconfirmed},
  };
  for (const Row& row : rows) {
    const Walk w = WalkFile(row.file, true);
    EXPECT_EQ(w.payloads, row.payloads) << row.what;
    EXPECT_EQ(w.end, row.end) << row.what;
    EXPECT_EQ(w.stoppedAt, row.stoppedAt) << row.what;
    EXPECT_EQ(w.fault, row.fault) << row.what;
  }

  // What follows a datagram is waited for before it is taken.
  const std::vector<std::uint8_t> d = Bytes(a + b);
  // The first datagram is whole, with 29 bytes, but only 10 bytes follow it and more may come.
  const qxlog::FallbackStep wait = qxlog::NextFallbackDatagram(d.data(), a.size() + 10, false, true);
  EXPECT_EQ(wait.step, qxlog::Step::kNeedMore);
  // The need is counted from the start of the buffer and covers the follower's head: 29 + 24 = 53.
  EXPECT_EQ(wait.needed, a.size() + 24);
  const std::vector<std::uint8_t> e = Bytes(a + badStamp + b);
  // Here the follower is whole, but its stamp is broken, so its length has to be tested against
  // the head after it.
  const qxlog::FallbackStep further =
      qxlog::NextFallbackDatagram(e.data(), a.size() + badStamp.size(), false, true);
  EXPECT_EQ(further.step, qxlog::Step::kNeedMore) << "the stamp after the damaged one is needed";
  // 29 + 25 bytes are there and another head is needed, 78 in all.
  EXPECT_EQ(further.needed, a.size() + badStamp.size() + 24);
}

TEST(FallbackWalkTest, FindsWhereADatagramAndTheOneAfterItAgree) {
  const std::string a = Datagram("first");
  const std::string b = Datagram("second");
  // 8 bytes, so the datagram behind it starts at offset 8.
  const std::string junk = "junk \x01\x02\x03";
  // A head of its own form in the junk, followed by no head.
  const std::string fake = Datagram("fake") + "zzzzzzzzzzzzzzzzzzzzzzzzzzzzzz";
  struct Row {
    const char* what;
    std::string bytes;
    // Where the search begins. With 1, the place at 0 is passed over, as after a datagram there
    // has been found damaged.
    std::size_t from;
    qxlog::ResyncStep::Result result;
    std::size_t offset;
  };
  // Offsets count from the start of the buffer, not from `from`. The search is stricter than the
  // confirmed walk: a follower with a broken stamp does not count, so the result is b at 29 + 25 =
  // 54, which the end of the file confirms. When nothing is found, the offset is the full size, 16
  // for the junk taken twice, as nothing needs to be kept.
  const Row rows[] = {
      {"junk, then two datagrams", junk + a + b, 1, qxlog::ResyncStep::kFound, junk.size()},
      {"junk, then the last datagram of the file", junk + a, 1, qxlog::ResyncStep::kFound,
       junk.size()},
      {"a datagram at the start counts only from `from` on", a + b, 1,
       qxlog::ResyncStep::kFound, a.size()},
      {"a datagram whose follower is no head", fake + a + b, 1, qxlog::ResyncStep::kFound,
       fake.size()},
      {"a datagram whose follower has a broken stamp",
       a + Datagram("x", -1, "2025-03-09 14:05:0?") + b, 0, qxlog::ResyncStep::kFound,
       a.size() + 25},
      {"nothing but junk", junk + junk, 1, qxlog::ResyncStep::kNone, 2 * junk.size()},
      {"a cut datagram at the end", junk + b.substr(0, 20), 1, qxlog::ResyncStep::kNone,
       junk.size() + 20},
  };
  for (const Row& row : rows) {
    const std::vector<std::uint8_t> bytes = Bytes(row.bytes);
    const qxlog::ResyncStep r =
        qxlog::FindResyncPoint(bytes.data(), bytes.size(), row.from, true);
    EXPECT_EQ(r.result, row.result) << row.what;
    EXPECT_EQ(r.offset, row.offset) << row.what;
  }

  // Before the end, a place that might start a datagram waits for its bytes;
  // the junk before it is done with.
  const std::vector<std::uint8_t> bytes = Bytes(junk + a + b);
  // 18 bytes are given: the junk and 10 bytes of the first datagram, too few for its head.
  const qxlog::ResyncStep partial =
      qxlog::FindResyncPoint(bytes.data(), junk.size() + 10, 1, false);
  EXPECT_EQ(partial.result, qxlog::ResyncStep::kNeedMore);
  // Bytes before offset may be dropped, so it must not pass the true start at 8.
  EXPECT_LE(partial.offset, junk.size());
  // More than is there already, or a reader that waits for this amount would ask again without
  // getting any further.
  EXPECT_GT(partial.needed, junk.size() + 10);
  // Once the bytes before offset are dropped, this difference is the buffer space needed, and
  // kMaxNeeded is its limit.
  EXPECT_LE(partial.needed - partial.offset, qxlog::kMaxNeeded);
  // Goes on as a reader would after dropping those bytes. The search begins at 0 because the place
  // at offset has not been ruled out.
  const qxlog::ResyncStep more =
      qxlog::FindResyncPoint(bytes.data() + partial.offset, bytes.size() - partial.offset, 0, true);
  EXPECT_EQ(more.result, qxlog::ResyncStep::kFound);
  // The second offset counts from the first, so their sum has to be 8 again.
  EXPECT_EQ(partial.offset + more.offset, junk.size());
}

}  // namespace
