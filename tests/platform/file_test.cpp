// The platform layer's streams as the OS is asked for them (through the
// seam's openStream): the path in the OS's spelling, the mode with the
// letter that keeps the stream from a child process, nothing asked at all
// for a call that cannot be made, and only a file on a disk handed out,
// whatever the OS opened.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <string>

#include "platform/platform.h"
#include "support/seam.h"
#include "support/tempdir.h"
#include "support/testos.h"

namespace {

// What the seam's openStream was last asked, before the call goes on to the
// real one; when g_openInstead is set, the C runtime's own fopen opens that
// path for reading instead, as the OS's own call might.
std::mutex g_askedLock;
std::string g_askedPath;
std::string g_askedMode;
int g_asked = 0;
const char* g_openInstead = nullptr;
std::FILE* (*g_realOpen)(const char*, const char*) = nullptr;

std::FILE* RecordingOpen(const char* osPath, const char* mode) {
  {
    const std::lock_guard<std::mutex> hold(g_askedLock);
    g_askedPath = osPath;
    g_askedMode = mode;
    ++g_asked;
  }
  if (g_openInstead != nullptr) return std::fopen(g_openInstead, "r");
  return g_realOpen(osPath, mode);
}

class OpenStreamTest : public ::testing::Test {
 protected:
  OpenStreamTest() {
    g_realOpen = m_open.Before();
    g_asked = 0;
    g_openInstead = nullptr;
  }
  ~OpenStreamTest() override { g_openInstead = nullptr; }

  // The OS's spelling of a path of the library's own.
  static std::string Native(std::string path) {
    for (char& c : path) {
      if (c == '/' || c == '\\') c = qxtest::kOnWindows ? '\\' : '/';
    }
    return path;
  }

  const qxtest::SeamSwap<&qxplat::Seam::openStream> m_open{&RecordingOpen};
  qxtest::TempDir m_dir;
};

// The letter each OS's runtime reads as "not inherited by a child process".
constexpr char kNoInheritLetter = qxtest::kOnWindows ? 'N' : 'e';

TEST_F(OpenStreamTest, AsksTheOsWithItsSpellingAndTheNoInheritLetter) {
  struct Row {
    const char* what;
    const char* mode;
    const char* name;  // below the test's directory, with either separator
  };
  const Row rows[] = {
      {"reading", "r", "read.txt"},
      {"writing, binary", "wb", "sub/write.bin"},
      {"appending and reading", "a+", "sub\\append.txt"},
  };
  ASSERT_TRUE(qxtest::WriteFile(m_dir.Join("read.txt"), "read"));
  ASSERT_TRUE(std::filesystem::create_directory(m_dir.Join("sub")));
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    const std::string path = m_dir.path() + "/" + row.name;
    std::FILE* stream = qxplat::OpenStream(path.c_str(), row.mode);
    ASSERT_NE(stream, nullptr);
    std::fclose(stream);
    const std::lock_guard<std::mutex> hold(g_askedLock);
    EXPECT_EQ(g_askedMode, std::string(row.mode) + kNoInheritLetter);
    EXPECT_EQ(g_askedPath, Native(path));
  }
}

TEST_F(OpenStreamTest, CallThatCannotBeMadeNeverReachesTheOs) {
  struct Row {
    const char* what;
    const char* path;
    const char* mode;
  };
  const std::string tooLong(qxplat::kOsPathMax, 'x');
  const std::string file = m_dir.Join("f");
  const Row rows[] = {
      {"no path", nullptr, "r"},
      {"no mode", file.c_str(), nullptr},
      {"a path that does not fit", tooLong.c_str(), "r"},
      {"a mode with no room for the letter", file.c_str(), "rb+rb+rb+rb+rb+"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    EXPECT_EQ(qxplat::OpenStream(row.path, row.mode), nullptr);
  }
  EXPECT_EQ(g_asked, 0);
  EXPECT_FALSE(std::filesystem::exists(file));
}

// The OS refusing the open (no descriptor free, say) is answered as it
// reported it.
TEST_F(OpenStreamTest, RefusedOpenAnswersNullWithTheOsError) {
  const qxtest::SeamFault<&qxplat::Seam::openStream> refused(nullptr, EMFILE);
  const std::string file = m_dir.Join("f");
  errno = 0;
  EXPECT_EQ(qxplat::OpenStream(file.c_str(), "w"), nullptr);
  EXPECT_EQ(errno, EMFILE);
  EXPECT_EQ(refused.Calls(), 1);
  EXPECT_FALSE(std::filesystem::exists(file));
}

// Whatever the OS opened, only a file on a disk is handed out: a directory
// (which the C library opens for reading on POSIX) or a device (which the
// runtime opens by name on Windows) is closed again and refused.
TEST_F(OpenStreamTest, OnlyAFileOnADiskIsHandedOut) {
  const std::string notAFile = qxtest::kOnWindows ? std::string("NUL") : m_dir.path();
  g_openInstead = notAFile.c_str();
  errno = 0;
  EXPECT_EQ(qxplat::OpenStream(m_dir.Join("f").c_str(), "r"), nullptr);
  EXPECT_EQ(g_asked, 1);
  EXPECT_EQ(errno, qxtest::kOnWindows ? EACCES : EISDIR);
}

}  // namespace
