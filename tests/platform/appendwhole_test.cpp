// Appends of whole entries: a disk that takes only part of a write (driven
// through the seam's write) leaves the entries it took whole and nothing of
// the one it tore, unless another writer has appended behind the torn part,
// whose bytes are never cut.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "support/seam.h"
#include "support/tempdir.h"

namespace {

using WriteFunction = qxtest::SeamDiskFull::WriteFunction;

// The write behind the seam: the OS takes the test's room in all, then
// refuses (a full disk, qxtest::SeamDiskFull). Once the room is spent,
// g_other (when open) receives g_otherBytes through the real write, as
// another writer of the same file would append them.
const qxtest::SeamDiskFull* g_disk = nullptr;
std::atomic<WriteFunction> g_diskWrite{nullptr};
std::atomic<WriteFunction> g_realWrite{nullptr};
std::atomic<qxplat::FileHandle> g_other{qxplat::kNoFile};
std::string g_otherBytes;

long WriteThenOtherWriter(std::intptr_t file, const void* data, std::size_t size) {
  if (g_disk->Room() == 0) return g_diskWrite.load()(file, data, size);  // refused
  const long n = g_diskWrite.load()(file, data, size);
  const qxplat::FileHandle other = g_other.exchange(qxplat::kNoFile);
  if (g_disk->Room() == 0 && other != qxplat::kNoFile) {
    g_realWrite.load()(other, g_otherBytes.data(), g_otherBytes.size());
  }
  return n;
}

class AppendWholeTest : public ::testing::Test {
 protected:
  AppendWholeTest() {
    g_realWrite.store(m_disk.Before());
    g_diskWrite.store(m_otherWriter.Before());
    g_disk = &m_disk;
  }

  qxtest::SeamDiskFull m_disk{0};
  const qxtest::SeamSwap<&qxplat::Seam::writeFile> m_otherWriter{&WriteThenOtherWriter};
  qxtest::TempDir m_dir;
};

TEST_F(AppendWholeTest, TornEntryIsCutUnlessAnotherWriterFollowedIt) {
  const std::string data = "aaaabbbbbcccccc";  // entries of 4, 5 and 6 bytes
  const std::vector<std::uint32_t> ends = {4, 9, 15};
  struct Row {
    const char* what;
    bool entries;        // the three entries, else one entry of 15 bytes
    std::size_t budget;  // bytes the OS takes
    bool otherWriter;    // another writer appends once the disk is full
    std::size_t answer;
    std::string file;  // after "earlier|"
  };
  const Row rows[] = {
      {"the OS takes everything", true, 100, false, 15, data},
      {"torn in the second entry: the first stays", true, 6, false, 4, "aaaa"},
      {"torn in the first entry: nothing stays", true, 2, false, 0, ""},
      {"the OS stops at an entry's end: nothing to cut", true, 9, false, 9, "aaaabbbbb"},
      {"the OS takes nothing", true, 0, false, 0, ""},
      {"one entry, torn: nothing stays", false, 14, false, 0, ""},
      {"another writer appended behind the torn part: nothing is cut", true, 6, true, 6,
       "aaaabb" + std::string("OTHER")},
      {"one entry, another writer behind it: nothing is cut", false, 10, true, 10,
       "aaaabbbbbc" + std::string("OTHER")},
  };
  g_otherBytes = "OTHER";
  int n = 0;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    const std::string path = m_dir.Join("f" + std::to_string(++n));
    ASSERT_TRUE(qxtest::WriteFile(path, "earlier|"));
    const qxplat::FileHandle file = qxplat::OpenAppendFile(path.c_str());
    ASSERT_NE(file, qxplat::kNoFile);
    const qxplat::FileHandle other =
        row.otherWriter ? qxplat::OpenAppendFile(path.c_str()) : qxplat::kNoFile;
    if (row.otherWriter) {
      ASSERT_NE(other, qxplat::kNoFile);
    }
    g_other.store(other);
    m_disk.SetRoom(static_cast<long long>(row.budget));

    EXPECT_EQ(
        qxplat::AppendWhole(file, data.data(), data.size(), row.entries ? ends.data() : nullptr,
                            row.entries ? ends.size() : 0),
        row.answer);
    qxplat::CloseFile(file);
    qxplat::CloseFile(other);
    EXPECT_EQ(qxtest::ReadFile(path), "earlier|" + row.file);
  }
}

TEST_F(AppendWholeTest, CutAppendedTailChecksWhereTheFileEnds) {
  const std::string path = m_dir.Join("f");
  ASSERT_TRUE(qxtest::WriteFile(path, "0123456789"));
  const qxplat::FileHandle file = qxplat::OpenAppendFile(path.c_str());
  ASSERT_NE(file, qxplat::kNoFile);
  struct Row {
    const char* what;
    std::int64_t end;
    std::int64_t tail;
    bool cut;
    const char* file;
  };
  const Row rows[] = {
      {"the file ends elsewhere", 8, 2, false, "0123456789"},
      {"a tail longer than what stands before the end", 10, 11, false, "0123456789"},
      {"a negative tail", 10, -1, false, "0123456789"},
      {"nothing to cut", 10, 0, true, "0123456789"},
      {"the file ends there", 10, 3, true, "0123456"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    EXPECT_EQ(qxplat::CutAppendedTail(file, row.end, row.tail), row.cut);
    EXPECT_EQ(qxtest::ReadFile(path), row.file);
  }
  qxplat::CloseFile(file);
}

}  // namespace
