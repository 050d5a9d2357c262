/*
 * Exercises the CQxFile object and the MapFile/UnmapFile pair against real files in a temporary
 * directory. The third argument of Open splits the tests in two: 1 gives a mapped view of fixed
 * size, 0 an ordinary stream that can grow. Most checks compare three things after a call: its
 * return value, the position from Tell, and the bytes found on disk through a separate path.
 * Mapped cases share a fixture with a 100-byte file, while stream, reopen and direct mapping cases
 * build their own files. Failed and closed states are tested as well, since an object must still
 * answer calls there.
 */
#include "qxfile.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "support/tempdir.h"
#include "support/testos.h"

namespace {

namespace fs = std::filesystem;

// Bytes 0, 1, 2, ... of `size`, each the low byte of its position.
std::string Ramp(std::size_t size) {
  std::string s(size, '\0');
  // The cast keeps the low byte, so the pattern repeats after 256 bytes: position 256 holds 0
  // again.
  for (std::size_t i = 0; i < size; ++i) s[i] = static_cast<char>(i);
  return s;
}

class MappedFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    m_path = m_tmp.Join("hundred.bin");
    // A fatal failure in SetUp keeps the test body from running, so the tests can rely on an open
    // 100-byte view at position 0.
    ASSERT_TRUE(qxtest::WriteFile(m_path, Ramp(100)));
    ASSERT_TRUE(m_file.Open(m_path.c_str(), "ignored", 1));
  }
  // Members are destroyed in reverse order, so the file object goes before the directory that
  // holds its file. Keep the directory first: Windows does not delete a file that is still mapped.
  qxtest::TempDir m_tmp;
  std::string m_path;
  CQxFile m_file;
};

TEST_F(MappedFileTest, ReadStopsAtTheEndOfTheView) {
  EXPECT_EQ(m_file.Tell(), 0);
  EXPECT_FALSE(m_file.IsEof());
  // The buffer is larger than the view and filled with a marker, so a copy running past byte 99
  // would overwrite an 'X'.
  std::vector<char> buffer(150, 'X');
  EXPECT_EQ(m_file.Read(buffer.data(), 150), 100u);
  EXPECT_EQ(std::string(buffer.data(), 100), Ramp(100));
  EXPECT_EQ(buffer[100], 'X') << "nothing past the view";
  EXPECT_TRUE(m_file.IsEof());
  EXPECT_EQ(m_file.Read(buffer.data(), 1), 0u);
}

TEST_F(MappedFileTest, WriteNeverGrowsTheFile) {
  // From 90 only 10 bytes of the view remain, so a write of 20 is cut to 10 and the next one, at
  // 100, stores nothing.
  ASSERT_EQ(m_file.Seek(90, 0), 0);
  const std::string data(20, 'w');
  EXPECT_EQ(m_file.Write(data.data(), 20), 10u);
  EXPECT_EQ(m_file.Tell(), 100);
  EXPECT_EQ(m_file.Write(data.data(), 20), 0u);
  m_file.Flush();
  const std::string disk = qxtest::ReadFile(m_path);
  EXPECT_EQ(disk.size(), 100u);
  EXPECT_EQ(disk, Ramp(90) + std::string(10, 'w'));
}

// Origins 0, 1 and 2 stand for start, current position and end. From the end a positive offset
// counts backwards: 10 gives 100 - 10 = 90. A negative offset swaps start and end: -30 from the
// start gives 70, and from the end gives 30. A result outside 0..100 is refused with -1 and leaves
// the position alone.
TEST_F(MappedFileTest, SeekCases) {
  struct Case {
    const char* what;
    std::int32_t from;  // position before the seek
    std::int32_t offset;
    std::int32_t origin;
    std::int32_t result;
    std::int32_t position;  // position after the seek
  };
  // INT32_MIN has its own row because its negation does not fit in 32 bits, so turning the offset
  // around by a plain sign change would overflow.
  const Case cases[] = {
      {"start", 40, 0, 0, 0, 0},
      {"to end", 40, 0, 2, 0, 100},
      {"back from the end", 40, 10, 2, 0, 90},
      {"whole size from the end", 40, 100, 2, 0, 0},
      {"past the start bound", 40, 101, 0, -1, 40},
      {"past the end bound", 40, 101, 2, -1, 40},
      {"exactly the size from the start", 40, 100, 0, 0, 100},
      {"forward past the end", 98, 5, 1, -1, 98},
      {"forward to the end", 98, 2, 1, 0, 100},
      {"back before the start", 5, -10, 1, -1, 5},
      {"back to the start", 5, -5, 1, 0, 0},
      {"negative from the start counts from the end", 40, -30, 0, 0, 70},
      {"negative from the end counts from the start", 40, -30, 2, 0, 30},
      {"negative beyond the size", 40, -101, 0, -1, 40},
      {"most negative offset", 40, INT32_MIN, 2, -1, 40},
      {"unknown origin", 40, 0, 3, -1, 40},
  };
  for (const Case& c : cases) {
    // The cases share one object, so each sets its own starting position. For the refused seeks
    // this is also the position that must survive.
    ASSERT_EQ(m_file.Seek(c.from, 0), 0) << c.what;
    EXPECT_EQ(m_file.Seek(c.offset, c.origin), c.result) << c.what;
    EXPECT_EQ(m_file.Tell(), c.position) << c.what;
  }
  // Success is reported as 0, not as the new position, hence the separate Tell after each call.
  EXPECT_EQ(m_file.SeekToBegin(), 0);
  EXPECT_EQ(m_file.Tell(), 0);
  EXPECT_EQ(m_file.SeekToEnd(), 0);
  EXPECT_EQ(m_file.Tell(), 100);
}

TEST_F(MappedFileTest, SetLengthRemapsTheView) {
  SQxFileStatus status{};
  std::vector<char> buffer(300);

  // A position other than 0 is needed here, or the reset to 0 by the remap would not show.
  ASSERT_EQ(m_file.Seek(30, 0), 0);
  m_file.SetLength(200);
  EXPECT_EQ(m_file.Tell(), 0);
  EXPECT_EQ(fs::file_size(m_path), 200u);
  EXPECT_EQ(m_file.Read(buffer.data(), 300), 200u);
  EXPECT_EQ(std::string(buffer.data(), 200), Ramp(100) + std::string(100, '\0'));
  ASSERT_TRUE(m_file.GetStatus(&status));
  EXPECT_EQ(status.nSize, 200);

  // Back to the 100-byte file. Windows refuses to cut a file while a view of
  // it is mapped, so the object lets go of the file meanwhile.
  m_file.Close();
  fs::resize_file(m_path, 100);
  ASSERT_TRUE(m_file.Open(m_path.c_str(), "ignored", 1));
  // A length below the file's size narrows only the view: 50 bytes can be read while the status
  // still reports 100.
  m_file.SetLength(50);
  EXPECT_EQ(m_file.Tell(), 0);
  EXPECT_EQ(m_file.Read(buffer.data(), 300), 50u) << "the view holds 50 bytes";
  EXPECT_TRUE(m_file.IsEof());
  ASSERT_TRUE(m_file.GetStatus(&status));
  EXPECT_EQ(status.nSize, 100) << "the file on disk keeps its length";

  // Zero means the whole file, not an empty view, so the 100 bytes hidden by the narrower view are
  // readable again.
  m_file.SetLength(0);
  EXPECT_EQ(m_file.Read(buffer.data(), 300), 100u) << "the whole file again";
  EXPECT_EQ(std::string(buffer.data(), 100), Ramp(100));
}

// The new view cannot be mapped: the object ends up closed, with nothing to
// read, write, flush or release twice.
TEST_F(MappedFileTest, FailedRemapClosesTheObject) {
  // The path no longer names a mappable file: an empty file cannot be
  // mapped. Windows keeps a mapped file from being cut, so there the new view
  // is one of 2 GiB, which is never mapped.
  const std::uintmax_t size = qxtest::kOnWindows ? 100u : 0u;
  if (qxtest::kOnWindows) {
    // 0x80000000 is 2^31, one more than the largest signed 32-bit value. The refusal has to come
    // before the file is extended, as the size check at the end expects 100.
    m_file.SetLength(0x80000000u);
  } else {
    ASSERT_TRUE(qxtest::WriteFile(m_path, ""));
    m_file.SetLength(0);
  }
  char byte = 'b';
  EXPECT_EQ(m_file.Tell(), -1);
  EXPECT_EQ(m_file.Read(&byte, 1), 0u);
  EXPECT_EQ(m_file.Write(&byte, 1), 0u);
  EXPECT_EQ(m_file.Seek(0, 0), -1);
  EXPECT_FALSE(m_file.IsEof());
  SQxFileStatus status{};
  EXPECT_FALSE(m_file.GetStatus(&status));
  m_file.Flush();
  // On an open object this would set a new view length. Here it must not reopen or resize the file
  // by its remembered path.
  m_file.SetLength(10);
  m_file.Close();
  EXPECT_EQ(fs::file_size(m_path), size) << "a closed object does not extend the file";
}

TEST(QxFileTest, MappedOpenFailures) {
  qxtest::TempDir tmp;
  ASSERT_TRUE(qxtest::WriteFile(tmp.Join("empty"), ""));
  fs::create_directory(tmp.Join("dir"));
  struct Case {
    const char* what;
    std::string path;
  };
  const Case cases[] = {
      {"missing file", tmp.Join("missing")},
      {"empty file", tmp.Join("empty")},
      {"directory", tmp.Join("dir")},
      {"overlong path", tmp.Join(std::string(5000, 'x'))},
  };
  for (const Case& c : cases) {
    // A fresh object for each case keeps one failed open from influencing the next.
    CQxFile file;
    EXPECT_FALSE(file.Open(c.path.c_str(), "r+", 1)) << c.what;
    EXPECT_EQ(file.Tell(), -1) << c.what;
    SQxFileStatus status{};
    EXPECT_FALSE(file.GetStatus(&status)) << c.what;
  }
  EXPECT_FALSE(fs::exists(tmp.Join("missing"))) << "a mapped open never creates a file";
  EXPECT_EQ(fs::file_size(tmp.Join("empty")), 0u);
  CQxFile file;
  EXPECT_FALSE(file.Open(nullptr, "r", 1));
  EXPECT_FALSE(file.Open(nullptr, "r", 0));
  EXPECT_FALSE(file.Open(tmp.Join("dir").c_str(), "r", 0)) << "a directory is no stream";
}

TEST(QxFileTest, MappedWritesReachTheFile) {
  qxtest::TempDir tmp;
  const std::string path = tmp.Join("f");
  ASSERT_TRUE(qxtest::WriteFile(path, std::string(10, '.')));
  {
    CQxFile file;
    // The path is joined with a backslash, which must lead to the same file on POSIX too, and a
    // mapped open accepts a null mode.
    ASSERT_TRUE(file.Open((tmp.path() + "\\f").c_str(), nullptr, 1));
    ASSERT_EQ(file.Seek(2, 0), 0);
    EXPECT_EQ(file.Write("abc", 3), 3u);
    file.Flush();
    EXPECT_EQ(qxtest::ReadFile(path), "..abc.....");
    // The file has 10 bytes, so this lands on 10 - 3 = 7, where the 'Z' is expected. No Flush
    // follows: leaving the scope must write it back.
    ASSERT_EQ(file.Seek(-3, 0), 0);  // three back from the end
    EXPECT_EQ(file.Write("Z", 1), 1u);
  }
  EXPECT_EQ(qxtest::ReadFile(path), "..abc..Z..") << "written back by Close";
}

TEST(QxFileTest, StreamIsEofAndPosition) {
  qxtest::TempDir tmp;
  CQxFile file;
  ASSERT_TRUE(file.Open(tmp.Join("s").c_str(), "w+b", 0));
  EXPECT_TRUE(file.IsEof()) << "a new file is at its end";
  EXPECT_EQ(file.Write("0123456789", 10), 10u);
  EXPECT_EQ(file.Tell(), 10);
  EXPECT_TRUE(file.IsEof());
  EXPECT_EQ(file.Tell(), 10);
  EXPECT_EQ(file.SeekToBegin(), 0);
  EXPECT_FALSE(file.IsEof());
  EXPECT_EQ(file.Tell(), 0) << "IsEof puts the position back";
  char buffer[4] = {};
  EXPECT_EQ(file.Read(buffer, 4), 4u);
  EXPECT_EQ(std::string(buffer, 4), "0123");
  // A stream uses the usual sign from the end: 10 - 2 = 8. On a mapped file the same call would
  // count from the start and give 2.
  EXPECT_EQ(file.Seek(-2, 2), 0);
  EXPECT_EQ(file.Tell(), 8);
  EXPECT_EQ(file.Seek(0, 7), -1);
  file.Close();
  EXPECT_EQ(qxtest::ReadFile(tmp.Join("s")), "0123456789");
}

TEST(QxFileTest, StreamSetLengthCutsAndExtends) {
  qxtest::TempDir tmp;
  const std::string path = tmp.Join("s");
  CQxFile file;
  ASSERT_TRUE(file.Open(path.c_str(), "w+b", 0));
  ASSERT_EQ(file.Write("0123456789", 10), 10u);
  // The ten bytes may still sit in the stream's buffer, yet the cut must hold on disk without a
  // Flush or Close by the caller.
  file.SetLength(4);
  EXPECT_EQ(fs::file_size(path), 4u);
  EXPECT_EQ(qxtest::ReadFile(path), "0123");
  file.SetLength(6);
  // The explicit length 6 keeps the two zero bytes; built from the literal alone, the string would
  // end at "0123".
  EXPECT_EQ(qxtest::ReadFile(path), std::string("0123\0\0", 6));
  SQxFileStatus status{};
  ASSERT_TRUE(file.GetStatus(&status));
  EXPECT_EQ(status.nSize, 6);
}

TEST(QxFileTest, ClosedObjectDoesNothing) {
  CQxFile file;
  char byte = 0;
  SQxFileStatus status{};
  file.Close();
  file.Close();
  file.Flush();
  file.SetLength(5);
  EXPECT_EQ(file.Read(&byte, 1), 0u);
  EXPECT_EQ(file.Write(&byte, 1), 0u);
  EXPECT_EQ(file.Seek(0, 0), -1);
  EXPECT_EQ(file.SeekToEnd(), -1);
  EXPECT_EQ(file.Tell(), -1);
  EXPECT_FALSE(file.IsEof());
  EXPECT_FALSE(file.GetStatus(&status));

  qxtest::TempDir tmp;
  const std::string path = tmp.Join("f");
  ASSERT_TRUE(file.Open(path.c_str(), "wb", 0));
  file.Close();
  file.Close();
  file.Flush();
  file.SetLength(5);
  EXPECT_EQ(fs::file_size(path), 0u) << "SetLength after Close touches nothing";
  EXPECT_FALSE(file.GetStatus(&status)) << "closed, even though the path still names a file";
}

TEST(QxFileTest, ReopenReleasesTheFirstFile) {
  qxtest::TempDir tmp;
  ASSERT_TRUE(qxtest::WriteFile(tmp.Join("a"), "aaaa"));
  ASSERT_TRUE(qxtest::WriteFile(tmp.Join("b"), "bb"));
  CQxFile file;
  ASSERT_TRUE(file.Open(tmp.Join("a").c_str(), nullptr, 1));
  // The second Open switches from a mapped view to a stream without a Close between. Reading "bb"
  // shows that the old view no longer serves reads.
  ASSERT_TRUE(file.Open(tmp.Join("b").c_str(), "rb", 0));
  char buffer[8] = {};
  EXPECT_EQ(file.Read(buffer, 8), 2u);
  EXPECT_EQ(std::string(buffer, 2), "bb");
}

TEST(QxFileTest, MapFileDirectly) {
  qxtest::TempDir tmp;
  const std::string path = tmp.Join("m");
  ASSERT_TRUE(qxtest::WriteFile(path, "abc"));
  SQxMappedView view{};
  ASSERT_TRUE(MapFile(&view, path.c_str(), 0, 8));
  EXPECT_EQ(view.dwSize, 8u);
  EXPECT_EQ(view.pCur, view.pBase);
  EXPECT_EQ(fs::file_size(path), 8u) << "a shorter file is extended to the view";
  EXPECT_EQ(std::memcmp(view.pBase, "abc\0\0\0\0\0", 8), 0);
  UnmapFile(&view);
  EXPECT_EQ(view.pBase, nullptr);

  SQxMappedView untouched{};
  // A recognisable value shows that a failing MapFile leaves the caller's structure as it was.
  untouched.dwSize = 7;
  EXPECT_FALSE(MapFile(&untouched, tmp.Join("missing").c_str(), 0, 0));
  EXPECT_FALSE(MapFile(&untouched, path.c_str(), 1, 0)) << "offset off the granularity";
  EXPECT_FALSE(MapFile(&untouched, path.c_str(), 0, 0x80000000u)) << "view of 2 GiB";
  EXPECT_EQ(untouched.dwSize, 7u);
  EXPECT_EQ(untouched.pBase, nullptr);
  // None of the refused calls may have extended the file, not even the one that asked for 2 GiB.
  EXPECT_EQ(fs::file_size(path), 8u);
  EXPECT_FALSE(MapFile(nullptr, path.c_str(), 0, 0));
}

// A view's offset is a multiple of the OS's granularity: the page size on
// POSIX, 65,536 bytes (the allocation granularity) on Windows.
TEST(QxFileTest, MapFileOffsetsFollowTheGranularity) {
  const std::uint32_t granularity = qxplat::MapGranularity();
  if (qxtest::kOnWindows) {
    EXPECT_EQ(granularity, 65536u);
  }
  ASSERT_GE(granularity, 4096u);
  qxtest::TempDir tmp;
  const std::string path = tmp.Join("g");
  ASSERT_TRUE(qxtest::WriteFile(path, Ramp(2 * granularity)));

  SQxMappedView view{};
  ASSERT_TRUE(MapFile(&view, path.c_str(), granularity, 0));
  EXPECT_EQ(view.dwSize, granularity) << "from the offset to the file's end";
  EXPECT_EQ(std::string(reinterpret_cast<char*>(view.pBase), 16),
            Ramp(granularity + 16).substr(granularity));
  UnmapFile(&view);
  EXPECT_FALSE(MapFile(&view, path.c_str(), granularity / 2, 16)) << "half the granularity";
  // Where the granularity is 4096 this succeeds; with 65,536 it must fail, so the expected answer
  // is itself computed.
  EXPECT_EQ(MapFile(&view, path.c_str(), 4096, 16), granularity == 4096u)
      << "a page is no multiple of Windows' granularity";
  // After a failed call the view is already unmapped, so UnmapFile has to accept one with nothing
  // to release.
  UnmapFile(&view);
  // The offset equals the file's length, so mapping to the end would mean zero bytes, which is
  // refused like an empty file.
  EXPECT_FALSE(MapFile(&view, path.c_str(), 2 * granularity, 0)) << "nothing left to map";
}

}  // namespace
