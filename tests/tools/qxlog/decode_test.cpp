// qxlog decode through the built program, on a fallback file made by the
// library's UDP logger whose sends fail through the platform seam: every
// datagram is printed byte for byte, and damage is reported with its offset
// after the datagrams before it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "gzipbytes.h"
#include "qxlogprocess.h"
#include "support/tempdir.h"
#include "udpfixture.h"

namespace {

// The decode output of `entries`, and the offset of each datagram.
std::string Expected(const std::vector<qxtest::FallbackEntry>& entries, bool json) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  std::size_t offset = 0;
  for (const qxtest::FallbackEntry& e : entries) {
    // The plain form puts the stamp and a space before each payload; one that is not shown as text
    // goes through the fixture's Hex instead.
    if (!json) {
      out += std::string(qxtest::kUdpStamp) + " " +
             (e.shownAsText ? e.payload : qxtest::Hex(e.payload)) + "\n";
    } else {
      out += "{\"offset\":" + std::to_string(offset) + ",\"stamp\":\"" + qxtest::kUdpStamp + "\",";
      // Text members are only those of plain text; JSON needs no marker.
      if (e.shownAsText || e.payload.compare(0, 5, "[hex]") == 0) {
        // A payload that itself begins with [hex] is a text member in JSON even where shownAsText
        // is false and the plain form goes through Hex.
        std::string escaped;
        // Quote, backslash and tab are the escapes made here; an entry with another control
        // character in its text would need its own escape before the JSON could match.
        for (char c : e.payload) {
          if (c == '"' || c == '\\') escaped += '\\';
          escaped += c == '\t' ? std::string("\\t") : std::string(1, c);
        }
        out += "\"text\":\"" + escaped + "\"}\n";
      } else {
        out += "\"hex\":\"";
        // The byte is taken as unsigned so that the shift gives an index from 0 to 15: 0xE9
        // becomes "e9", while a negative char would index before the digits.
        for (unsigned char c : e.payload) {
          out += kDigits[c >> 4];
          out += kDigits[c & 15];
        }
        out += "\"}\n";
      }
    }
    // The 24 bytes are the head: 4 of length, 19 of stamp and the zero byte. After a first payload
    // of 7 bytes the second datagram is at offset 31.
    offset += 24 + e.payload.size();
  }
  return out;
}

using DecodeTest = qxtest::FallbackFileTest;

TEST_F(DecodeTest, PrintsEveryDatagramOfTheLoggersFallbackFile) {
  std::string datagrams;
  for (const qxtest::FallbackEntry& e : m_entries) datagrams += qxtest::MakeDatagram(e.payload);
  // The expected offsets are added up from m_entries, which holds only if the file is exactly
  // these datagrams end to end, so a difference stops the test here.
  ASSERT_EQ(m_file, datagrams) << "the logger kept every datagram whole";

  const qxtest::RunResult plain = qxtest::RunQxlog({"decode", m_path});
  EXPECT_EQ(plain.status, 0) << plain.err;
  EXPECT_EQ(plain.err, "");
  EXPECT_EQ(plain.out, Expected(m_entries, false));

  const qxtest::RunResult json = qxtest::RunQxlog({"decode", "--json", m_path});
  EXPECT_EQ(json.status, 0) << json.err;
  EXPECT_EQ(json.out, Expected(m_entries, true));

  // The name "-" stands for standard input, which is m_path here. Wait comes first, so that the
  // output compared is that of a finished run.
  qxtest::QxlogProcess fromStdin({"decode", "-"}, m_path);
  EXPECT_EQ(fromStdin.Wait(), 0) << fromStdin.err();
  EXPECT_EQ(fromStdin.out(), Expected(m_entries, false));
}

// Without --resync the first damage ends the reading of the file: the datagrams before it are
// still printed, one error line gives the offset, and the exit status is 1.
TEST_F(DecodeTest, ReportsADamagedOrCutTailWithItsOffset) {
  const std::string next = qxtest::MakeDatagram("one more");
  // Where the last datagram starts: the file's size less that datagram's head and payload. A cut
  // inside it must be reported at this byte, not at the file's end.
  const std::size_t last = m_file.size() - (24 + m_entries.back().payload.size());
  const std::vector<qxtest::FallbackEntry> allButLast(m_entries.begin(), m_entries.end() - 1);
  struct Row {
    const char* what;
    std::string file;
    std::vector<qxtest::FallbackEntry> printed;
    std::string error;
  };
  const std::string at = std::to_string(m_file.size());
  // Each tail fails a different check. The last datagram has 8192 bytes, so cutting 5 leaves 8187.
  // Appended text is read as a little-endian length: "a li" is 61 20 6c 69, or 0x696c2061 =
  // 1768693857. The zero length has an intact datagram behind it, which must not be printed. The
  // broken stamp comes with a correct length of 25, so that the stamp alone can give it away.
  const Row rows[] = {
      {"cut in the middle of a datagram", m_file.substr(0, m_file.size() - 5), allButLast,
       "truncated at byte " + std::to_string(last) +
           ": the datagram there has 8192 bytes, the file ends after 8187 (8 datagrams before it)"},
      {"a datagram's first 10 bytes after the file", m_file + next.substr(0, 10), m_entries,
       "truncated at byte " + at +
           ": the datagram there has 32 bytes, the file ends after 10 (9 "
           "datagrams before it)"},
      {"two bytes after the file", m_file + "ab", m_entries,
       "truncated at byte " + at +
           ": 2 bytes left, fewer than a length field (9 datagrams before it)"},
      {"a zero length field", m_file + std::string(4, '\0') + next, m_entries,
       "damaged at byte " + at +
           ": length field says 0, a datagram has 25 to 8192 bytes (9 datagrams before it)"},
      {"text appended", m_file + "a line of text\n", m_entries,
       "damaged at byte " + at +
           ": length field says 1768693857, a datagram has 25 to 8192 bytes (9 datagrams before "
           "it)"},
      {"a broken stamp", m_file + qxtest::MakeDatagram("x", -1, "2025-03-09 14:05:0?"), m_entries,
       "damaged at byte " + at +
           ": no time stamp of the form YYYY-MM-DD hh:mm:ss ended by a zero byte (9 datagrams "
           "before "
           "it)"},
  };
  for (const Row& row : rows) {
    ASSERT_TRUE(qxtest::WriteFile(m_dir.Join("damaged"), row.file));
    const qxtest::RunResult r = qxtest::RunQxlog({"decode", m_dir.Join("damaged")});
    EXPECT_EQ(r.status, 1) << row.what;
    EXPECT_EQ(r.out, Expected(row.printed, false)) << row.what;
    // Compared whole, so a second message or a summary line after the error would fail the row.
    EXPECT_EQ(r.err, "qxlog decode: " + m_dir.Join("damaged") + ": " + row.error + "\n")
        << row.what;
  }
}

// Each row damages known datagrams; with --resync the others must all be printed, each damaged
// range gets one line, and a summary line closes the report. The exit status stays 1 although
// reading went on.
TEST_F(DecodeTest, WithResyncSkipsDamageAndReportsEachRange) {
  std::vector<std::size_t> starts;  // of each datagram
  std::size_t at = 0;
  for (const qxtest::FallbackEntry& e : m_entries) {
    starts.push_back(at);
    at += 24 + e.payload.size();
  }
  // One entry more than there are datagrams, the file's size, so that starts[i + 1] is the end of
  // datagram i for the last one too, and starts[9] is where an appended tail begins.
  starts.push_back(at);
  // Takes indexes into m_entries, not byte offsets, and keeps the remaining entries in file order.
  auto without = [this](std::vector<std::size_t> lost) {
    std::vector<qxtest::FallbackEntry> kept;
    for (std::size_t i = 0; i < m_entries.size(); ++i) {
      if (std::find(lost.begin(), lost.end(), i) == lost.end()) kept.push_back(m_entries[i]);
    }
    return kept;
  };
  // The end is exclusive here but the message names the last byte skipped: range(31, 311) gives
  // "skipped bytes 31 to 310 (280 bytes)".
  auto range = [](std::size_t from, std::size_t end) {
    return "skipped bytes " + std::to_string(from) + " to " + std::to_string(end - 1) + " (" +
           std::to_string(end - from) + " bytes)";
  };
  // Byte 2 of the little-endian length holds bits 16 to 23, so 0x40 there adds 0x400000. The bit
  // was clear before, as no datagram is longer than 8192 bytes.
  std::string highBit = m_file;
  highBit[starts[3] + 2] = static_cast<char>(highBit[starts[3] + 2] ^ 0x40);
  // Flipping bit 0 moves the length by one, up or down, which is why the expected value uses ^ 1.
  // The result still looks plausible; only the missing head at the place it points to shows the
  // damage.
  std::string lowBit = m_file;
  lowBit[starts[2]] = static_cast<char>(lowBit[starts[2]] ^ 0x01);
  // Offset 9 is the fifth byte after the stamp's start at 4, counted from zero: the first digit of
  // the month. '/' is the character just below '0', so the check of digits is tried at its edge.
  std::string stamp = m_file;
  stamp[starts[5] + 9] = '/';
  struct Row {
    const char* what;
    std::string file;
    std::vector<std::size_t> lost;
    std::string errors;  // before the summary line
    std::size_t skipped;
    std::size_t ranges;
  };
  // The last row has two ranges, so its errors hold two lines and the second carries its own file
  // prefix. Its tail keeps 20 of the 27 bytes of a datagram, and those 20 count as skipped along
  // with the whole of datagram 5.
  const Row rows[] = {
      {"a high bit flipped in a length field", highBit, {3},
       "damaged at byte " + std::to_string(starts[3]) + ": length field says " +
           std::to_string(0x400000 + 24 + m_entries[3].payload.size()) +
           ", a datagram has 25 to 8192 bytes; " + range(starts[3], starts[4]),
       starts[4] - starts[3], 1},
      {"a low bit flipped: a plausible length that is wrong", lowBit, {2},
       "damaged at byte " + std::to_string(starts[2]) + ": length field says " +
           std::to_string((24 + m_entries[2].payload.size()) ^ 1) +
           ", but no datagram starts after that many bytes; " + range(starts[2], starts[3]),
       starts[3] - starts[2], 1},
      {"a broken stamp, and a cut tail", stamp + qxtest::MakeDatagram("cut").substr(0, 20), {5},
       "damaged at byte " + std::to_string(starts[5]) +
           ": no time stamp of the form YYYY-MM-DD hh:mm:ss ended by a zero byte; " +
           range(starts[5], starts[6]) + "\nqxlog decode: " + m_dir.Join("damaged") +
           ": truncated at byte " + std::to_string(starts[9]) +
           ": the datagram there has 27 bytes, the file ends after 20; " +
           range(starts[9], starts[9] + 20) + ", to the end of the file",
       starts[6] - starts[5] + 20, 2},
  };
  for (const Row& row : rows) {
    ASSERT_TRUE(qxtest::WriteFile(m_dir.Join("damaged"), row.file));
    const qxtest::RunResult r = qxtest::RunQxlog({"decode", "--resync", m_dir.Join("damaged")});
    EXPECT_EQ(r.status, 1) << row.what;
    EXPECT_EQ(r.out, Expected(without(row.lost), false)) << row.what;
    const std::string file = "qxlog decode: " + m_dir.Join("damaged") + ": ";
    // Datagrams inside skipped ranges are not counted as read; the cut tail was never one of
    // m_entries and so takes nothing off.
    const std::size_t read = m_entries.size() - row.lost.size();
    EXPECT_EQ(r.err, file + row.errors + "\n" + file + std::to_string(read) +
                         " datagrams read, " + std::to_string(row.skipped) +
                         " damaged bytes skipped in " + std::to_string(row.ranges) +
                         (row.ranges == 1 ? " range\n" : " ranges\n"))
        << row.what;
  }

  // An intact file reads the same with resync as without.
  const qxtest::RunResult intact = qxtest::RunQxlog({"decode", "--resync", "--json", m_path});
  EXPECT_EQ(intact.status, 0) << intact.err;
  // With nothing skipped there is no summary line either.
  EXPECT_EQ(intact.err, "");
  EXPECT_EQ(intact.out, Expected(m_entries, true));
}

TEST_F(DecodeTest, ReadsGzippedFilesAsTheyDecompress) {
  // Two members, as cat joins two gzipped files: the second begins inside
  // the fifth datagram.
  const std::string gz = qxtest::Gzip(m_file.substr(0, 1000)) + qxtest::Gzip(m_file.substr(1000));
  ASSERT_TRUE(qxtest::WriteFile(m_dir.Join("f.gz"), gz));
  const qxtest::RunResult plain = qxtest::RunQxlog({"decode", m_dir.Join("f.gz")});
  EXPECT_EQ(plain.status, 0) << plain.err;
  EXPECT_EQ(plain.out, Expected(m_entries, false));
  const qxtest::RunResult json = qxtest::RunQxlog({"decode", "--json", m_dir.Join("f.gz")});
  EXPECT_EQ(json.out, Expected(m_entries, true)) << "offsets of the decompressed bytes";
  // No .gz name is passed here, so the gzip data has to be recognised by its bytes.
  qxtest::QxlogProcess fromStdin({"decode", "-"}, m_dir.Join("f.gz"));
  EXPECT_EQ(fromStdin.Wait(), 0) << fromStdin.err();
  EXPECT_EQ(fromStdin.out(), Expected(m_entries, false));

  const std::string whole = qxtest::Gzip(m_file);
  std::string flipped = whole;
  flipped[flipped.size() / 2] = static_cast<char>(flipped[flipped.size() / 2] ^ 0x10);
  // A gzip member ends with 8 bytes, the CRC-32 and then the data's size, 4 each. The sixth byte
  // from the end lies in the CRC, so all the data decompresses before the check fails.
  std::string crc = whole;
  crc[crc.size() - 6] = static_cast<char>(crc[crc.size() - 6] ^ 0x01);
  struct Row {
    const char* what;
    std::string file;
    std::string error;  // what standard error starts with, after the file's name
    bool allPrinted;    // else a part of the datagrams, from the first on
  };
  const std::string damagedAt = "the gzip data is damaged at compressed byte ";
  // Where the error stops without a line feed, the numbers that follow depend on how zlib packed
  // the data and are left open. Cutting 30 bytes takes the 8-byte trailer and 22 bytes before it,
  // so the last datagram cannot be complete. The last row is sound gzip around a damaged datagram:
  // its offset counts decompressed bytes.
  const Row rows[] = {
      {"cut short", whole.substr(0, whole.size() - 30),
       "the gzip data ends early, after " + std::to_string(whole.size() - 30) +
           " compressed bytes: the file is cut short; the datagrams read end at byte ",
       false},
      {"a flipped bit in the compressed bytes", flipped, damagedAt, false},
      {"a wrong check sum", crc, damagedAt, true},
      {"bytes after the gzip data", whole + "trailing",
       damagedAt + std::to_string(whole.size()) +
           ": bytes after the end of the gzip data; the datagrams read end at byte " +
           std::to_string(m_file.size()) + " of the decompressed data (9 datagrams before it)\n",
       true},
      {"a damaged datagram inside", qxtest::Gzip(m_file + std::string(4, '\0')),
       "damaged at byte " + std::to_string(m_file.size()) +
           " of the decompressed data: length field says 0, a datagram has 25 to 8192 bytes (9 "
           "datagrams before it)\n",
       true},
  };
  const std::string all = Expected(m_entries, false);
  for (const Row& row : rows) {
    ASSERT_TRUE(qxtest::WriteFile(m_dir.Join("bad.gz"), row.file));
    const qxtest::RunResult r = qxtest::RunQxlog({"decode", m_dir.Join("bad.gz")});
    EXPECT_EQ(r.status, 1) << row.what;
    const std::string head = "qxlog decode: " + m_dir.Join("bad.gz") + ": " + row.error;
    // Only the start is compared, since some rows leave the rest of the message open.
    EXPECT_EQ(r.err.compare(0, head.size(), head), 0) << row.what << "\n" << r.err;
    if (row.allPrinted) {
      EXPECT_EQ(r.out, all) << row.what;
    } else {
      // How many datagrams come out before the damage is not fixed, but there must be fewer than
      // all, and what is printed must be the beginning of the full output.
      EXPECT_LT(r.out.size(), all.size()) << row.what;
      EXPECT_EQ(all.compare(0, r.out.size(), r.out), 0) << row.what << ": not the first datagrams";
    }
  }
}

TEST_F(DecodeTest, ReadsAGzippedFileLargerThanOneRead) {
  // Bytes that do not compress, so that the gzipped file is larger than
  // the first read of it (a megabyte and a datagram).
  std::string payload(8168, '\0');
  // A linear congruential generator with a fixed seed gives the same bytes in every run; unsigned
  // arithmetic wraps by definition. The top byte is used because the low bits of such a generator
  // repeat after short periods.
  std::uint32_t x = 12345;
  std::string file;
  std::size_t count = 0;
  // 3 << 19 is 1,572,864 bytes, or 1.5 MiB. At 8192 bytes each, the loop stops after 192
  // datagrams.
  while (file.size() < (3u << 19)) {
    for (char& c : payload) {
      x = x * 1103515245u + 12345u;
      c = static_cast<char>(x >> 24);
    }
    file += qxtest::MakeDatagram(payload);
    ++count;
  }
  const std::string gz = qxtest::Gzip(file);
  // Makes sure the case is the intended one: with a smaller file a single read would take it all,
  // and the test would pass without trying the second.
  ASSERT_GT(gz.size(), (1u << 20) + 8192);
  ASSERT_TRUE(qxtest::WriteFile(m_dir.Join("big.gz"), gz));
  const qxtest::RunResult r = qxtest::RunQxlog({"decode", m_dir.Join("big.gz")});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  // One line feed for each datagram holds only as long as such payloads are not printed raw, since
  // random bytes contain line feeds of their own.
  EXPECT_EQ(static_cast<std::size_t>(std::count(r.out.begin(), r.out.end(), '\n')), count);
}

// A missing file and a cut one stand between two good ones. Standard output must hold the parts in
// the order of the arguments, and the status stays 1 although the last file is good.
TEST_F(DecodeTest, GoesOnWithTheNextFileAfterABadOne) {
  // The first datagram, "started", has 24 + 7 = 31 bytes; 30 of the second one's 280 follow.
  // Offsets and counts start anew with each file, hence byte 31 and 1 datagram.
  ASSERT_TRUE(qxtest::WriteFile(m_dir.Join("cut"), m_file.substr(0, 31 + 30)));
  const qxtest::RunResult r =
      qxtest::RunQxlog({"decode", m_path, m_dir.Join("missing"), m_dir.Join("cut"), m_path});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, Expected(m_entries, false) + std::string(qxtest::kUdpStamp) + " started\n" +
                       Expected(m_entries, false));
  EXPECT_EQ(r.err, "qxlog decode: cannot open " + m_dir.Join("missing") +
                       ": No such file or directory\nqxlog decode: " + m_dir.Join("cut") +
                       ": truncated at byte 31: the datagram there has 280 bytes, the file ends "
                       "after 30 (1 datagram before it)\n");
}

TEST_F(DecodeTest, DrawsAProgressBarOnATerminalOnly) {
  std::string big;
  while (big.size() <= (5u << 20)) big += qxtest::MakeDatagram(std::string(8168, 'b'));
  ASSERT_TRUE(qxtest::WriteFile(m_dir.Join("big"), big));

  const qxtest::RunResult piped = qxtest::RunQxlog({"decode", m_dir.Join("big")});
  EXPECT_EQ(piped.status, 0);
  EXPECT_EQ(piped.err, "") << "no bar when standard error is no terminal";

  // O_NOCTTY keeps the new terminal from becoming the test's controlling terminal. The other side
  // can be opened only after grantpt and unlockpt.
  const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(master, 0);
  ASSERT_EQ(::grantpt(master), 0);
  ASSERT_EQ(::unlockpt(master), 0);
  const std::string slave = ::ptsname(master);
  // Held open here too, so the terminal's output stays readable after qxlog ends.
  const int held = ::open(slave.c_str(), O_RDWR | O_NOCTTY);
  ASSERT_GE(held, 0);
  // The terminal is given as standard error alone; standard output is still captured apart from
  // it.
  qxtest::QxlogProcess p({"decode", m_dir.Join("big")}, "", slave);
  EXPECT_EQ(p.Wait(), 0);
  // Each line is the stamp and a space (20), the payload (8168) and a line feed. The loop above
  // stops at 641 datagrams, so 641 * 8189 = 5,249,149 bytes, with nothing of the bar among them.
  EXPECT_EQ(p.out().size(), big.size() / 8192 * (20 + 8168 + 1));
  ::fcntl(master, F_SETFL, O_NONBLOCK);
  std::string terminal;
  char buffer[4096];
  // Ends when nothing is left to read. As held keeps the terminal open, a blocking read would wait
  // here for ever, so the master is made non-blocking first.
  for (ssize_t n; (n = ::read(master, buffer, sizeof buffer)) > 0;) terminal.append(buffer, n);
  ::close(held);
  ::close(master);
  EXPECT_NE(terminal.find("\r["), std::string::npos) << terminal;
  EXPECT_NE(terminal.find("% "), std::string::npos) << terminal;
  EXPECT_NE(terminal.find(" MiB"), std::string::npos) << terminal;
  // A carriage return and the escape sequence that erases to the end of the line, four bytes in
  // all.
  EXPECT_EQ(terminal.substr(terminal.size() - 4), "\r\x1b[K") << "the bar is wiped at the end";
}

}  // namespace
