// The file functions on special files: a FIFO that nobody has open at the
// other end, and a character device. An open of such a FIFO waits for ever
// unless it is made not to wait, so every call runs in a forked child with a
// time limit: a call that hangs is a failure of the test, never a hung suite.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <functional>
#include <string>

#include "filefuncs.h"
#include "platform/platform.h"
#include "qxfile.h"
#include "qxlogger/basiclogger.h"
#include "qxlogger/udplogger.h"
#include "support/seam.h"
#include "support/tempdir.h"

namespace {

namespace fs = std::filesystem;

// What InChild answers when the call did not return in time.
constexpr int kHung = -1;
// What InChild answers when the child ended without answering.
constexpr int kDied = -2;

// Runs `call` in a forked child and answers what it returned (0 to 255);
// kHung when it has not returned within `limitMs` (the child is then
// killed), kDied when the child ended without an answer.
int InChild(const std::function<int()>& call, int limitMs = 5000) {
  int pipeFds[2];
  if (::pipe2(pipeFds, O_CLOEXEC) != 0) return kDied;
  const pid_t child = ::fork();
  if (child < 0) {
    ::close(pipeFds[0]);
    ::close(pipeFds[1]);
    return kDied;
  }
  if (child == 0) {
    ::close(pipeFds[0]);
    const unsigned char answer = static_cast<unsigned char>(call());
    const ssize_t written = ::write(pipeFds[1], &answer, 1);
    ::_exit(written == 1 ? 0 : 1);
  }
  ::close(pipeFds[1]);
  int result = kHung;
  pollfd ready{pipeFds[0], POLLIN, 0};
  int polled;
  do {
    polled = ::poll(&ready, 1, limitMs);
  } while (polled < 0 && errno == EINTR);
  if (polled == 1) {
    unsigned char answer = 0;
    result = ::read(pipeFds[0], &answer, 1) == 1 ? answer : kDied;
  }
  if (result == kHung) ::kill(child, SIGKILL);
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  ::close(pipeFds[0]);
  return result;
}

class SpecialFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    m_fifo = m_tmp.Join("fifo");
    ASSERT_EQ(::mkfifo(m_fifo.c_str(), 0666), 0) << std::strerror(errno);
  }

  // Whether `path` is still the FIFO.
  bool IsFifo(const std::string& path) const {
    struct stat info;
    return ::lstat(path.c_str(), &info) == 0 && S_ISFIFO(info.st_mode);
  }

  qxtest::TempDir m_tmp;
  std::string m_fifo;
};

TEST_F(SpecialFileTest, FileExistsAnswersFalseWithoutWaiting) {
  EXPECT_EQ(InChild([&] { return FileExists(m_fifo.c_str()) ? 1 : 0; }), 0);
  EXPECT_EQ(InChild([&] { return FileExists((m_tmp.path() + "\\fifo").c_str()) ? 1 : 0; }), 0);
  EXPECT_EQ(InChild([] { return FileExists("/dev/null") ? 1 : 0; }), 0) << "a device is no file";
}

TEST_F(SpecialFileTest, MakeFileLeavesTheFifo) {
  EXPECT_EQ(InChild([&] { return MakeFile(m_fifo.c_str()) ? 1 : 0; }), 0);
  EXPECT_TRUE(IsFifo(m_fifo));
}

TEST_F(SpecialFileTest, RenameOntoAFifoIsRefused) {
  const std::string from = m_tmp.Join("from");
  ASSERT_TRUE(qxtest::WriteFile(from, "kept"));
  for (const std::int32_t overwrite : {1, 0}) {
    SCOPED_TRACE(overwrite);
    EXPECT_EQ(
        InChild([&] { return RenameFile(from.c_str(), m_fifo.c_str(), overwrite) == 0 ? 1 : 0; }),
        0);
    EXPECT_EQ(qxtest::ReadFile(from), "kept");
    EXPECT_TRUE(IsFifo(m_fifo));
  }
}

TEST_F(SpecialFileTest, OtherFileFunctionsAnswer) {
  EXPECT_EQ(InChild([&] { return GetFileLength(m_fifo.c_str()) == 0 ? 1 : 0; }), 1);
  EXPECT_EQ(InChild([&] {
              SQxFileStatus status{};
              return GetFileStatus(m_fifo.c_str(), &status) && S_ISFIFO(status.dwMode) ? 1 : 0;
            }),
            1);
  EXPECT_EQ(InChild([&] { return CheckAccess(m_fifo.c_str(), 0) == 0 ? 1 : 0; }), 1);
}

TEST_F(SpecialFileTest, CQxFileDoesNotOpenAFifoOrADevice) {
  for (const char* mode : {"r", "rb", "w", "a", "r+", "w+", "a+"}) {
    SCOPED_TRACE(mode);
    EXPECT_EQ(InChild([&] {
                CQxFile file;
                return file.Open(m_fifo.c_str(), mode, 0) ? 1 : 0;
              }),
              0);
    EXPECT_EQ(InChild([&] {
                CQxFile file;
                return file.Open("/dev/null", mode, 0) ? 1 : 0;
              }),
              0);
  }
  EXPECT_EQ(InChild([&] {
              CQxFile file;
              return file.Open(m_fifo.c_str(), "r+", 1) ? 1 : 0;
            }),
            0);
  EXPECT_TRUE(IsFifo(m_fifo));
}

TEST_F(SpecialFileTest, LogFileWriterAndUdpFallbackDoNotOpenAFifo) {
  // A FIFO holding the name of the writer's log file of 2025-03-09.
  const std::string log = m_tmp.Join("s_2025_03_09.log");
  ASSERT_EQ(::mkfifo(log.c_str(), 0666), 0);
  EXPECT_EQ(InChild([&] {
              ::setenv("TZ", "UTC", 1);
              ::tzset();
              const qxtest::SeamClock clock(1741529109);
              CBasicLogger writer;
              writer.Open(0, 1, m_tmp.path().c_str(), "s");
              const bool written = writer.WriteText("x", 2);
              return written ? 1 : 0;
            }),
            0);
  EXPECT_TRUE(IsFifo(log));

  EXPECT_EQ(InChild([&] {
              CQxUdpLogger udp;
              return udp.Open("127.0.0.1", 9, 0, m_fifo.c_str()) ? 1 : 0;
            }),
            0)
      << "the fallback file did not open";
}

TEST_F(SpecialFileTest, RegularFilesStillOpenInEveryMode) {
  const std::string path = m_tmp.Join("plain");
  ASSERT_TRUE(qxtest::WriteFile(path, "abc"));
  struct Case {
    const char* mode;
    std::int32_t length;  // afterwards
  };
  for (const Case c : {Case{"r", 3}, Case{"a", 3}, Case{"r+", 3}, Case{"a+", 3}, Case{"w", 0}}) {
    SCOPED_TRACE(c.mode);
    CQxFile file;
    EXPECT_TRUE(file.Open(path.c_str(), c.mode, 0));
    file.Close();
    EXPECT_EQ(GetFileLength(path.c_str()), c.length);
  }
  CQxFile file;
  EXPECT_TRUE(file.Open(path.c_str(), "wb+", 0));
  EXPECT_EQ(file.Write("xyz", 3), 3u);
  EXPECT_EQ(file.SeekToBegin(), 0);
  char back[4] = {};
  EXPECT_EQ(file.Read(back, 3), 3u);
  EXPECT_STREQ(back, "xyz");
  file.Close();
  EXPECT_FALSE(file.Open(m_tmp.Join("new").c_str(), "r", 0));
  EXPECT_TRUE(file.Open(m_tmp.Join("new").c_str(), "wx", 0)) << "made anew";
  file.Close();
  EXPECT_FALSE(file.Open(m_tmp.Join("new").c_str(), "wx", 0)) << "x: it must not exist";
}

}  // namespace
