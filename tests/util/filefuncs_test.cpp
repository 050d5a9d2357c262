/*
 * Runs the file helpers on real files in a temporary directory and checks both the answer and what
 * is left on disk afterwards. Tests build their input through the fixture, call a helper with
 * good, missing, null or directory paths, then look at the result independently with
 * std::filesystem or ::stat. Failure is spelled differently per helper: false from RemoveFile,
 * FileExists, GetFileStatus and MakeFile, -1 from CheckAccess and GetFileLength, nonzero from
 * RenameFile. Steps inside a test build on each other, since later checks reuse files that earlier
 * calls had to leave alone.
 */
#include "filefuncs.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "support/tempdir.h"

namespace {

namespace fs = std::filesystem;

// GoogleTest constructs a new fixture object for each test, so each one gets its own m_tmp and
// short names such as "f" or "d" cannot collide between tests.
class FileFuncsTest : public ::testing::Test {
 protected:
  std::string Path(const std::string& name) const { return m_tmp.Join(name); }
  qxtest::TempDir m_tmp;
};

TEST_F(FileFuncsTest, RemoveFile) {
  ASSERT_TRUE(qxtest::WriteFile(Path("f"), "x"));
  // The backslash spelling must reach the same file that Path("f") names, although a POSIX system
  // by itself treats a backslash as an ordinary name character.
  EXPECT_TRUE(RemoveFile((m_tmp.path() + "\\f").c_str()));
  EXPECT_FALSE(fs::exists(Path("f")));
  EXPECT_FALSE(RemoveFile(Path("f").c_str())) << "missing";
  fs::create_directory(Path("d"));
  // The directory is empty on purpose: std::remove on POSIX deletes empty directories too, so a
  // helper that merely forwarded to it would fail here.
  EXPECT_FALSE(RemoveFile(Path("d").c_str())) << "a directory is no file";
  EXPECT_TRUE(fs::is_directory(Path("d")));
  EXPECT_FALSE(RemoveFile(nullptr));
}

TEST_F(FileFuncsTest, RenameOntoAnExistingFile) {
  const std::string a = Path("a");
  const std::string b = Path("b");
  ASSERT_TRUE(qxtest::WriteFile(a, "moved"));
  ASSERT_TRUE(qxtest::WriteFile(b, "target"));

  // POSIX rename replaces an existing target silently, so without the flag the helper has to
  // refuse by itself. Both files must survive the refusal because the move below uses them again.
  EXPECT_NE(RenameFile(a.c_str(), b.c_str(), 0), 0) << "no replace without the flag";
  EXPECT_EQ(qxtest::ReadFile(a), "moved");
  EXPECT_EQ(qxtest::ReadFile(b), "target");

  EXPECT_EQ(MoveFileTo(a.c_str(), b.c_str(), 1), 0);
  EXPECT_FALSE(fs::exists(a));
  EXPECT_EQ(qxtest::ReadFile(b), "moved");
}

TEST_F(FileFuncsTest, RenameToAFreeName) {
  struct Case {
    const char* what;
    std::int32_t overwrite;
  };
  for (const Case c : {Case{"without the flag", 0}, Case{"with the flag", 1}}) {
    // The row's label doubles as the file content, so the text read back from "dst" proves that
    // this row's file arrived there.
    ASSERT_TRUE(qxtest::WriteFile(Path("src"), c.what));
    EXPECT_EQ(RenameFile((m_tmp.path() + "\\src").c_str(), Path("dst").c_str(), c.overwrite), 0)
        << c.what;
    EXPECT_FALSE(fs::exists(Path("src"))) << c.what;
    EXPECT_EQ(qxtest::ReadFile(Path("dst")), c.what);
    // Frees the name for the next row; otherwise the second pass would test replacing a file
    // instead of moving to a free name.
    fs::remove(Path("dst"));
  }
  EXPECT_NE(RenameFile(Path("missing").c_str(), Path("dst").c_str(), 1), 0);
  EXPECT_NE(RenameFile(nullptr, Path("dst").c_str(), 0), 0);
  EXPECT_NE(RenameFile(Path("dst").c_str(), nullptr, 1), 0);
}

TEST_F(FileFuncsTest, RenameWithTheFlagDoesNotReplaceADirectory) {
  ASSERT_TRUE(qxtest::WriteFile(Path("a"), "a"));
  // The inner directory shows that the refused rename left the target's content in place, not just
  // a directory of the same name.
  fs::create_directories(Path("d/inner"));
  EXPECT_NE(RenameFile(Path("a").c_str(), Path("d").c_str(), 1), 0);
  EXPECT_EQ(qxtest::ReadFile(Path("a")), "a");
  EXPECT_TRUE(fs::is_directory(Path("d/inner")));
}

TEST_F(FileFuncsTest, CheckAccessAndFileExists) {
  ASSERT_TRUE(qxtest::WriteFile(Path("f"), "x"));
  fs::create_directory(Path("d"));
  EXPECT_EQ(CheckAccess(nullptr, 0), -1);
  EXPECT_EQ(CheckAccess(Path("f").c_str(), 0), 0);
  EXPECT_EQ(CheckAccess(Path("f").c_str(), 6), 0);
  EXPECT_EQ(CheckAccess(Path("missing").c_str(), 0), -1);
  EXPECT_EQ(CheckAccess(Path("d").c_str(), 0), 0) << "a directory exists";
  // Mode 0 succeeded for this same file above, so the -1 here comes from the mode and not from the
  // path.
  EXPECT_EQ(CheckAccess(Path("f").c_str(), 1), -1) << "not a mode the call takes";

  EXPECT_TRUE(FileExists(Path("f").c_str()));
  EXPECT_TRUE(FileExists((m_tmp.path() + "\\f").c_str()));
  // CheckAccess answers 0 for this directory, but FileExists is stricter and accepts files only.
  EXPECT_FALSE(FileExists(Path("d").c_str())) << "a directory is not a readable file";
  EXPECT_FALSE(FileExists(Path("missing").c_str()));
  EXPECT_FALSE(FileExists(nullptr));
}

TEST_F(FileFuncsTest, LengthAndStatus) {
  ASSERT_TRUE(qxtest::WriteFile(Path("empty"), ""));
  ASSERT_TRUE(qxtest::WriteFile(Path("five"), "12345"));
  // Since an empty file has length 0, failure needs its own value: callers must test for a
  // negative result, not for zero.
  EXPECT_EQ(GetFileLength(Path("missing").c_str()), -1);
  EXPECT_EQ(GetFileLength(nullptr), -1);
  EXPECT_EQ(GetFileLength(Path("empty").c_str()), 0);
  EXPECT_EQ(GetFileLength(Path("five").c_str()), 5);

  SQxFileStatus status;
  // A nonzero pattern in every byte also exposes a helper that clears the struct before it fails,
  // which a zeroed struct would hide.
  std::memset(&status, 0xAB, sizeof status);
  const SQxFileStatus before = status;
  EXPECT_FALSE(GetFileStatus(Path("missing").c_str(), &status));
  EXPECT_FALSE(GetFileStatus(nullptr, &status));
  EXPECT_EQ(std::memcmp(&status, &before, sizeof status), 0) << "untouched on failure";
  EXPECT_FALSE(GetFileStatus(Path("five").c_str(), nullptr));

  struct stat expected;
  // The system's own answer is the reference for the fields below.
  ASSERT_EQ(::stat(Path("five").c_str(), &expected), 0);
  ASSERT_TRUE(GetFileStatus(Path("five").c_str(), &status));
  EXPECT_EQ(status.nSize, GetFileLength(Path("five").c_str()));
  EXPECT_EQ(status.dwMode & S_IFMT, static_cast<std::uint32_t>(S_IFREG));
  EXPECT_EQ(status.dwMode, static_cast<std::uint32_t>(expected.st_mode));
  // The expected inode and device are narrowed to 32 bits just as the fields are: an inode of
  // 0x100000005 would be compared as 5.
  EXPECT_EQ(status.dwIno, static_cast<std::uint32_t>(expected.st_ino));
  EXPECT_EQ(status.dwDev, static_cast<std::uint32_t>(expected.st_dev));
  EXPECT_EQ(status.nNlink, 1);
  EXPECT_EQ(status.nUid, static_cast<std::int32_t>(expected.st_uid));
  EXPECT_EQ(status.nGid, static_cast<std::int32_t>(expected.st_gid));
  EXPECT_EQ(status.tAtime, expected.st_atime);
  EXPECT_EQ(status.tMtime, expected.st_mtime);
  EXPECT_EQ(status.tCtime, expected.st_ctime);

  fs::create_directory(Path("d"));
  ASSERT_TRUE(GetFileStatus(Path("d").c_str(), &status));
  EXPECT_EQ(status.dwMode & S_IFMT, static_cast<std::uint32_t>(S_IFDIR));
}

// A sparse file past the signed 32-bit range is refused, not wrapped.
TEST_F(FileFuncsTest, FilesOfTwoGibibytesAreRefused) {
  struct Case {
    long long size;
    std::int32_t length;
  };
  // 0x7FFFFFFF is the largest length a signed 32-bit result can hold. One byte more would turn
  // negative when narrowed, and 0x100000005 would come out as a believable 5, so both must give
  // -1.
  for (const Case c :
       {Case{0x7FFFFFFFLL, 0x7FFFFFFF}, Case{0x80000000LL, -1}, Case{0x100000005LL, -1}}) {
    ASSERT_TRUE(qxtest::WriteFile(Path("big"), ""));
    fs::resize_file(Path("big"), static_cast<std::uintmax_t>(c.size));
    EXPECT_EQ(GetFileLength(Path("big").c_str()), c.length) << c.size;
    SQxFileStatus status{};
    EXPECT_EQ(GetFileStatus(Path("big").c_str(), &status), c.length >= 0) << c.size;
    // The struct starts zeroed, so 0 in a refused row means that no narrowed size was stored.
    EXPECT_EQ(status.nSize, c.length >= 0 ? c.length : 0) << c.size;
  }
}

TEST_F(FileFuncsTest, MakeFile) {
  ASSERT_TRUE(qxtest::WriteFile(Path("full"), "content"));
  // False also covers a file that already exists; MakeFile must neither report it as made nor
  // truncate it.
  EXPECT_FALSE(MakeFile(Path("full").c_str()));
  EXPECT_EQ(qxtest::ReadFile(Path("full")), "content");

  EXPECT_TRUE(MakeFile(Path("new").c_str()));
  EXPECT_TRUE(fs::is_regular_file(Path("new")));
  EXPECT_EQ(fs::file_size(Path("new")), 0u);

  // One missing level is made; the directory part ends at the last backslash.
  const std::string oneLevel = m_tmp.path() + "\\sub\\file.log";
  EXPECT_TRUE(MakeFile(oneLevel.c_str()));
  EXPECT_TRUE(fs::is_regular_file(Path("sub/file.log")));

  const std::string twoLevels = m_tmp.path() + "\\x\\y\\file.log";
  // Here the directory part is two levels deep and its parent "x" is missing, so the call fails
  // and must not leave "x" behind.
  EXPECT_FALSE(MakeFile(twoLevels.c_str()));
  EXPECT_FALSE(fs::exists(Path("x")));

  // Slashes do not split: no directory is made, so only an existing one works.
  EXPECT_FALSE(MakeFile(Path("z/file.log").c_str()));
  EXPECT_FALSE(fs::exists(Path("z")));
  fs::create_directory(Path("z"));
  EXPECT_TRUE(MakeFile(Path("z/file.log").c_str()));

  fs::create_directory(Path("dir"));
  EXPECT_FALSE(MakeFile(Path("dir").c_str())) << "a directory cannot become a file";
  EXPECT_TRUE(fs::is_directory(Path("dir")));
  EXPECT_FALSE(MakeFile(nullptr));
}

TEST_F(FileFuncsTest, MakeFileBareNameInTheWorkingDirectory) {
  // The working directory belongs to the whole process, so it is put back right after the call and
  // before anything is checked. The result is kept in a variable for that reason.
  const fs::path saved = fs::current_path();
  fs::current_path(m_tmp.path());
  const bool made = MakeFile("bare.txt");
  fs::current_path(saved);
  EXPECT_TRUE(made);
  EXPECT_TRUE(fs::is_regular_file(Path("bare.txt")));
}

// A path longer than the OS takes fails whole: nothing is made or removed at
// a shorter path.
TEST_F(FileFuncsTest, OverlongPathsFail) {
  // If a helper cut the long path to fit a buffer, the shortened name would still start with "p"
  // in this directory, so a file made there would show up in the final emptiness check.
  const std::string prefix = Path("p");
  const std::string overlong = prefix + std::string(5000, 'x');
  EXPECT_FALSE(MakeFile(overlong.c_str()));
  EXPECT_FALSE(FileExists(overlong.c_str()));
  EXPECT_FALSE(RemoveFile(overlong.c_str()));
  EXPECT_EQ(GetFileLength(overlong.c_str()), -1);
  EXPECT_EQ(CheckAccess(overlong.c_str(), 0), -1);
  EXPECT_NE(RenameFile(overlong.c_str(), Path("q").c_str(), 1), 0);
  EXPECT_TRUE(fs::is_empty(m_tmp.path()));
}

}  // namespace
