// The reader that walks a fallback file in pieces: datagrams that straddle
// its megabyte reads, and a pipe that delivers a few bytes at a time, give
// the same datagrams as the file read whole.
#include "fallbackreader.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "datagrams.h"
#include "support/tempdir.h"

namespace {

// Builds fallback files in memory from known payloads, runs them through qxlog::FallbackReader and
// compares payloads, offsets, final state and message. ManyDatagrams supplies both the bytes and
// the payloads to expect, and MakeDamagedFile spoils chosen datagrams of such a set. ReadAll
// drains a reader until Next first returns false; ReadWithResync goes on after each skipped range.
// In the pipe tests a thread writes while the reader drains, because the data is larger than a
// pipe holds by default, and it is joined before the read end is closed.
std::string Datagram(const std::string& payload) { return qxtest::MakeDatagram(payload); }

// Datagrams of sizes 25 to 8,192 in turn, each payload telling its number.
std::string ManyDatagrams(std::size_t count, std::vector<std::string>* payloads) {
  std::string file;
  for (std::size_t i = 0; i < count; ++i) {
    std::string p = std::to_string(i) + ":";
    // Sizes run from 1 to 8168, and none repeats among the first 8168 datagrams, as 7919 and 8168
    // share no factor. Datagram 1 gets "1:" filled up with 'b' to 7920 bytes; datagram 0 is cut to
    // just "0".
    p.resize(1 + (i * 7919) % 8168, static_cast<char>('a' + i % 26));
    payloads->push_back(p);
    file += Datagram(p);
  }
  return file;
}

// Copies each payload before Next is called again with the same d, which gives it as a pointer and
// a size. Why reading stopped is not told here: callers ask state() afterwards.
std::vector<std::string> ReadAll(qxlog::FallbackReader* reader,
                                 std::vector<std::uint64_t>* offsets) {
  std::vector<std::string> got;
  qxlog::Datagram d;
  std::uint64_t offset = 0;
  while (reader->Next(&d, &offset)) {
    got.emplace_back(reinterpret_cast<const char*>(d.payload), d.payloadSize);
    offsets->push_back(offset);
  }
  return got;
}

TEST(FallbackReaderTest, ReadsAFileOfSeveralMegabytesAcrossItsReads) {
  qxtest::TempDir dir;
  std::vector<std::string> payloads;
  const std::string file = ManyDatagrams(800, &payloads);
  ASSERT_GT(file.size(), 3u << 20);
  const std::string cut = Datagram("the last, cut");
  ASSERT_TRUE(qxtest::WriteFile(dir.Join("fallback"), file + cut.substr(0, cut.size() - 3)));

  qxlog::FallbackReader reader;
  std::string error;
  ASSERT_TRUE(reader.Open(dir.Join("fallback"), &error)) << error;
  // The size includes the cut datagram at the end.
  EXPECT_EQ(reader.fileSize(), file.size() + cut.size() - 3);
  std::vector<std::uint64_t> offsets;
  EXPECT_EQ(ReadAll(&reader, &offsets), payloads);
  std::uint64_t expected = 0;
  for (std::size_t i = 0; i < offsets.size(); ++i) {
    ASSERT_EQ(offsets[i], expected) << i;
    expected += 24 + payloads[i].size();
  }
  EXPECT_EQ(reader.state(), qxlog::FallbackReader::State::kTruncated);
  // After a cut the reader's offset stays at the start of the incomplete datagram: 13 bytes of
  // payload make 37, of which 34 are there.
  EXPECT_EQ(reader.offset(), file.size());
  EXPECT_EQ(reader.Describe(), "truncated at byte " + std::to_string(file.size()) +
                                   ": the datagram there has 37 bytes, the file ends after 34");
}

// Writes of 7 bytes spread each 24-byte head over at least four of them, so the reader must gather
// heads as well as payloads.
TEST(FallbackReaderTest, ReadsAPipeThatDeliversAFewBytesAtATime) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  std::vector<std::string> payloads;
  // The explicit length 8 keeps the leading zeros; without it the string would end at the first
  // and be empty.
  const std::string file = ManyDatagrams(40, &payloads) + std::string("\0\0\0\0junk", 8);
  std::thread writer([&] {
    for (std::size_t pos = 0; pos < file.size(); pos += 7) {
      const std::size_t n = file.size() - pos < 7 ? file.size() - pos : 7;
      if (::write(fds[1], file.data() + pos, n) != static_cast<ssize_t>(n)) break;
    }
    ::close(fds[1]);
  });
  qxlog::FallbackReader reader;
  std::string error;
  // Open takes a path, and on Linux this one names the pipe's read end. It opens a descriptor of
  // its own, so fds[0] is still the test's to close.
  ASSERT_TRUE(reader.Open("/proc/self/fd/" + std::to_string(fds[0]), &error)) << error;
  EXPECT_EQ(reader.fileSize(), 0u) << "a pipe has no size";
  std::vector<std::uint64_t> offsets;
  EXPECT_EQ(ReadAll(&reader, &offsets), payloads);
  writer.join();
  ::close(fds[0]);
  EXPECT_EQ(reader.state(), qxlog::FallbackReader::State::kDamaged);
  EXPECT_EQ(reader.Describe(), "damaged at byte " + std::to_string(file.size() - 8) +
                                   ": length field says 0, a datagram has 25 to 8192 bytes");
}

// A file of datagrams with damage of every kind in it, some of it across
// the reader's megabyte reads, and what a reader with resync must make of
// it: the payloads of the intact datagrams and the ranges it skips.
struct DamagedFile {
  std::string bytes;
  std::vector<std::string> payloads;
  std::vector<std::pair<std::uint64_t, std::uint64_t>> skips;  // first byte, end
};

// Of the 800 datagrams, 100, 300, 500, 600 and 799 end up in skipped ranges. They lie far apart,
// so each gives a range of its own, from its first byte to the end of what was written for it.
DamagedFile MakeDamagedFile() {
  std::vector<std::string> payloads;
  ManyDatagrams(800, &payloads);
  DamagedFile f;
  std::uint32_t seed = 12345;
  for (std::size_t i = 0; i < payloads.size(); ++i) {
    std::string d = Datagram(payloads[i]);
    const std::uint64_t at = f.bytes.size();
    bool lost = true;
    if (i == 100) {
      // 1.5 MiB of junk after it: the datagram before bytes that are no
      // head cannot be told from one with a damaged length field.
      f.bytes += d;
      // 1.5 MiB of junk is longer than one read, so the search for the next datagram must carry on
      // across reads.
      for (std::size_t k = 0; k < (3u << 19); ++k) {
        seed = seed * 1103515245u + 12345u;
        f.bytes.push_back(static_cast<char>(seed >> 16));
      }
      f.skips.emplace_back(at, f.bytes.size());
      continue;
    }
    if (i == 300) {
      // Adds 0x100000 to the length: 7005 becomes 1,055,581, far above 8192.
      d[2] = static_cast<char>(d[2] ^ 0x10);  // an implausible length field
    } else if (i == 500) {
      // Here 6213 becomes 6215, within the allowed sizes, so only the bytes at the place it points
      // to show that it is wrong.
      d[0] = static_cast<char>(d[0] ^ 0x02);  // a plausible one, but wrong
    } else if (i == 600) {
      d[10] = 'x';  // a broken stamp
    } else if (i == payloads.size() - 1) {
      d.resize(d.size() - 3);  // cut
    } else {
      lost = false;
    }
    f.bytes += d;
    if (lost) {
      f.skips.emplace_back(at, f.bytes.size());
    } else {
      f.payloads.push_back(payloads[i]);
    }
  }
  return f;
}

// Expects an opened reader. When Next returns false in state kSkipped, the range from skipStart()
// up to offset() has been passed and reading can go on; any other state ends the loop.
std::vector<std::string> ReadWithResync(qxlog::FallbackReader* reader,
                                        std::vector<std::pair<std::uint64_t, std::uint64_t>>* skips,
                                        std::vector<std::string>* describes) {
  reader->SetResync(true);
  std::vector<std::string> got;
  qxlog::Datagram d;
  std::uint64_t offset = 0;
  for (;;) {
    if (reader->Next(&d, &offset)) {
      got.emplace_back(reinterpret_cast<const char*>(d.payload), d.payloadSize);
      continue;
    }
    if (reader->state() != qxlog::FallbackReader::State::kSkipped) break;
    skips->emplace_back(reader->skipStart(), reader->offset());
    describes->push_back(reader->Describe());
  }
  return got;
}

TEST(FallbackReaderTest, WithResyncSkipsEachDamagedRangeAndReadsTheRest) {
  const DamagedFile f = MakeDamagedFile();
  ASSERT_GT(f.bytes.size(), 4u << 20);
  qxtest::TempDir dir;
  ASSERT_TRUE(qxtest::WriteFile(dir.Join("fallback"), f.bytes));

  qxlog::FallbackReader whole;
  std::string error;
  ASSERT_TRUE(whole.Open(dir.Join("fallback"), &error)) << error;
  std::vector<std::pair<std::uint64_t, std::uint64_t>> skips;
  std::vector<std::string> describes;
  EXPECT_EQ(ReadWithResync(&whole, &skips, &describes), f.payloads);
  // The cut tail is reported as a skipped range too, so the final state is kEnd and not
  // kTruncated.
  EXPECT_EQ(whole.state(), qxlog::FallbackReader::State::kEnd);
  EXPECT_EQ(skips, f.skips);
  // Fatal, because entries 1 and 4 are used below.
  ASSERT_EQ(describes.size(), 5u);
  // Range 1 is datagram 300. The expected length is read from the damaged bytes themselves, and
  // the text is compared from the first colon on.
  EXPECT_EQ(describes[1].substr(describes[1].find(':')),
            ": length field says " + std::to_string(qxlog::ReadLengthField(
                                         reinterpret_cast<const std::uint8_t*>(f.bytes.data()) +
                                         f.skips[1].first)) +
                ", a datagram has 25 to 8192 bytes; skipped bytes " +
                std::to_string(f.skips[1].first) + " to " + std::to_string(f.skips[1].second - 1) +
                " (" + std::to_string(f.skips[1].second - f.skips[1].first) + " bytes)");
  EXPECT_NE(describes[4].find(", to the end of the file"), std::string::npos) << describes[4];

  // The same through a pipe that delivers a thousand bytes at a time.
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  std::thread writer([&] {
    for (std::size_t pos = 0; pos < f.bytes.size(); pos += 1000) {
      const std::size_t n = f.bytes.size() - pos < 1000 ? f.bytes.size() - pos : 1000;
      if (::write(fds[1], f.bytes.data() + pos, n) != static_cast<ssize_t>(n)) break;
    }
    ::close(fds[1]);
  });
  qxlog::FallbackReader piped;
  ASSERT_TRUE(piped.Open("/proc/self/fd/" + std::to_string(fds[0]), &error)) << error;
  std::vector<std::pair<std::uint64_t, std::uint64_t>> pipedSkips;
  describes.clear();
  EXPECT_EQ(ReadWithResync(&piped, &pipedSkips, &describes), f.payloads);
  writer.join();
  ::close(fds[0]);
  EXPECT_EQ(pipedSkips, f.skips);

  // Without resync the reader stops at the first damage.
  qxlog::FallbackReader strict;
  ASSERT_TRUE(strict.Open(dir.Join("fallback"), &error)) << error;
  std::vector<std::uint64_t> offsets;
  // Datagrams 0 to 100: number 100 is itself intact and is delivered here, as the junk only shows
  // at the next call. With resync it is given up along with the junk.
  EXPECT_EQ(ReadAll(&strict, &offsets).size(), 101u);
  EXPECT_EQ(strict.state(), qxlog::FallbackReader::State::kDamaged);
}

TEST(FallbackReaderTest, SaysWhyItCannotOpen) {
  qxtest::TempDir dir;
  qxlog::FallbackReader reader;
  std::string error;
  EXPECT_FALSE(reader.Open(dir.Join("missing"), &error));
  EXPECT_EQ(error, "cannot open " + dir.Join("missing") + ": No such file or directory");
  qxlog::FallbackReader directory;
  // On Linux a directory can be opened for reading and only the read fails, so this refusal needs
  // a check of its own in Open.
  EXPECT_FALSE(directory.Open(dir.path(), &error));
  EXPECT_EQ(error, dir.path() + " is a directory");
}

}  // namespace
