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

std::string Datagram(const std::string& payload) { return qxtest::MakeDatagram(payload); }

// Datagrams of sizes 25 to 8,192 in turn, each payload telling its number.
std::string ManyDatagrams(std::size_t count, std::vector<std::string>* payloads) {
  std::string file;
  for (std::size_t i = 0; i < count; ++i) {
    std::string p = std::to_string(i) + ":";
    p.resize(1 + (i * 7919) % 8168, static_cast<char>('a' + i % 26));
    payloads->push_back(p);
    file += Datagram(p);
  }
  return file;
}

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
  EXPECT_EQ(reader.fileSize(), file.size() + cut.size() - 3);
  std::vector<std::uint64_t> offsets;
  EXPECT_EQ(ReadAll(&reader, &offsets), payloads);
  std::uint64_t expected = 0;
  for (std::size_t i = 0; i < offsets.size(); ++i) {
    ASSERT_EQ(offsets[i], expected) << i;
    expected += 24 + payloads[i].size();
  }
  EXPECT_EQ(reader.state(), qxlog::FallbackReader::State::kTruncated);
  EXPECT_EQ(reader.offset(), file.size());
  EXPECT_EQ(reader.Describe(), "truncated at byte " + std::to_string(file.size()) +
                                   ": the datagram there has 37 bytes, the file ends after 34");
}

TEST(FallbackReaderTest, ReadsAPipeThatDeliversAFewBytesAtATime) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  std::vector<std::string> payloads;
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

TEST(FallbackReaderTest, SaysWhyItCannotOpen) {
  qxtest::TempDir dir;
  qxlog::FallbackReader reader;
  std::string error;
  EXPECT_FALSE(reader.Open(dir.Join("missing"), &error));
  EXPECT_EQ(error, "cannot open " + dir.Join("missing") + ": No such file or directory");
  qxlog::FallbackReader directory;
  EXPECT_FALSE(directory.Open(dir.path(), &error));
  EXPECT_EQ(error, dir.path() + " is a directory");
}

}  // namespace
