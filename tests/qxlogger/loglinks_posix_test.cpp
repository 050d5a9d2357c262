// Log files, numbered log files and the UDP fallback file are never opened
// through a symbolic link at their own name: whoever may write to the log
// directory could otherwise point that name at any file the host may write.
// A link there leaves what it points to byte for byte as it was (also a
// link to a name that does not exist yet, which an open that follows it
// would create), and the logger behaves as for a file that does not open.
// Links in the directory part are followed.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "qxcommon.h"
#include "qxlogger/logfiles.h"
#include "support/seam.h"
#include "support/tempdir.h"
#include "support/udpreceiver.h"

namespace {

namespace fs = std::filesystem;

constexpr std::uintmax_t kGiB = 0x40000000;
const char kPrecious[] = "precious bytes, not a log\n";

struct ReleaseLogger {
  template <class Logger>
  void operator()(Logger* logger) const {
    logger->Release();
  }
};
using FileLoggerPtr = std::unique_ptr<ZEMA::IQxFileLogger, ReleaseLogger>;
using UdpLoggerPtr = std::unique_ptr<ZEMA::IQxUdpLogger, ReleaseLogger>;

FileLoggerPtr MakeFileLogger() {
  const SQxVersion v = kQxInterfaceVersion;
  return FileLoggerPtr(QxCreateFileLogger(&v));
}

UdpLoggerPtr MakeUdpLogger() {
  const SQxVersion v = kQxInterfaceVersion;
  return UdpLoggerPtr(QxCreateUdpLogger(&v));
}

// What a link's target looks like: its bytes and permission bits, or that
// it does not exist.
struct Target {
  bool exists;
  std::string content;
  fs::perms perms;
};

Target Look(const std::string& path) {
  std::error_code ec;
  if (!fs::exists(fs::symlink_status(path, ec))) return {false, "", fs::perms::none};
  return {true, qxtest::ReadFile(path), fs::status(path).permissions()};
}

class LogLinkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    m_precious = m_outside.Join("precious");
    ASSERT_TRUE(qxtest::WriteFile(m_precious, kPrecious));
    fs::permissions(m_precious, fs::perms::owner_read | fs::perms::owner_write);
  }

  qxtest::FixedClock m_clock;
  qxtest::TempDir m_logs;     // the log directory, where the links are planted
  qxtest::TempDir m_outside;  // where the links point
  std::string m_precious;
};

TEST_F(LogLinkTest, LinkAtTheFilesOwnNameIsNeverFollowed) {
  const std::string dated = std::string("s") + qxtest::kFixedDate + ".log";
  const std::string numbered = std::string("s") + qxtest::kFixedDate + "_1.log";

  // The dated file is a link: the logger has no file, drops its entries and
  // makes nothing.
  const std::string logs = m_logs.path();
  auto datedName = [logs](const std::string&) {
    FileLoggerPtr logger = MakeFileLogger();
    ASSERT_NE(logger, nullptr);
    ASSERT_TRUE(logger->Open(logs.c_str(), "s", 1));
    EXPECT_TRUE(logger->WriteText("dropped"));  // queued; the writer drops it
    logger.reset();
    for (const auto& entry : fs::directory_iterator(logs)) {
      EXPECT_TRUE(fs::is_symlink(entry.symlink_status())) << entry.path() << " was made";
    }
  };
  // The current file is past 1 GiB and the numbered name is a link: the
  // entries stay in the current file, as for a numbered file that does not
  // open.
  auto numberedName = [logs, dated](const std::string&) {
    const std::string current = logs + "/" + dated;
    ASSERT_TRUE(qxtest::MakeBigLogFile(current, kGiB + 1));
    {
      FileLoggerPtr logger = MakeFileLogger();
      ASSERT_NE(logger, nullptr);
      ASSERT_TRUE(logger->Open(logs.c_str(), "s", 1));
      EXPECT_TRUE(logger->WriteText("stays in the current file"));
    }
    const std::string entry = std::string(qxtest::kFixedStamp) + "stays in the current file\n";
    ASSERT_EQ(fs::file_size(current), kGiB + 1 + entry.size());
    std::ifstream in(current, std::ios::binary);
    in.seekg(static_cast<std::streamoff>(kGiB + 1));
    std::string tail(entry.size(), '\0');
    in.read(&tail[0], static_cast<std::streamsize>(tail.size()));
    EXPECT_EQ(tail, entry);
  };
  // The fallback file is a link: Open answers false, as for a fallback file
  // that does not open, and a datagram that cannot be sent is lost.
  auto fallback = [](const std::string& link) {
    qxtest::UdpReceiver receiver;
    UdpLoggerPtr logger = MakeUdpLogger();
    ASSERT_NE(logger, nullptr);
    EXPECT_FALSE(logger->Open("127.0.0.1", receiver.port(), 0, link.c_str()));
    const qxtest::SeamFault<&qxplat::Seam::sendDatagram> refused(-1);
    EXPECT_FALSE(logger->WriteText("lost"));
  };

  struct Row {
    const char* what;
    std::string link;  // the name planted in the log directory
    bool dangling;     // the link names a file that does not exist
    std::function<void(const std::string& link)> run;
  };
  const Row rows[] = {
      {"dated name", dated, false, datedName},
      {"dated name, dangling link", dated, true, datedName},
      {"numbered name", numbered, false, numberedName},
      {"numbered name, dangling link", numbered, true, numberedName},
      {"fallback file", "fallback.bin", false, fallback},
      {"fallback file, dangling link", "fallback.bin", true, fallback},
  };
  int n = 0;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    const std::string link = m_logs.Join(row.link);
    const std::string target =
        row.dangling ? m_outside.Join("missing" + std::to_string(++n)) : m_precious;
    const Target before = Look(target);
    fs::create_symlink(target, link);

    row.run(link);

    const Target after = Look(target);
    EXPECT_EQ(after.exists, before.exists);
    EXPECT_EQ(after.content, before.content) << "the link's target was written";
    EXPECT_EQ(after.perms, before.perms);
    EXPECT_TRUE(fs::is_symlink(fs::symlink_status(link))) << "the link itself stays";
    for (const auto& entry : fs::directory_iterator(m_logs.path())) fs::remove(entry.path());
  }
  EXPECT_EQ(qxtest::ReadFile(m_precious), kPrecious);
}

// A link in the directory part, which an operator sets up on purpose, is
// followed: the files go where it points.
TEST_F(LogLinkTest, LinkInTheDirectoryPartIsFollowed) {
  const std::string real = m_outside.Join("real");
  ASSERT_TRUE(fs::create_directory(real));
  fs::create_directory_symlink(real, m_logs.Join("linked"));
  {
    FileLoggerPtr logger = MakeFileLogger();
    ASSERT_NE(logger, nullptr);
    ASSERT_TRUE(logger->Open(m_logs.Join("linked").c_str(), "s", 1));
    EXPECT_TRUE(logger->WriteText("through the directory link"));
  }
  EXPECT_EQ(qxtest::ReadEntries(qxtest::LogPath(real, "s")),
            std::vector<std::string>{"through the directory link"});

  qxtest::UdpReceiver receiver;
  UdpLoggerPtr udp = MakeUdpLogger();
  ASSERT_NE(udp, nullptr);
  EXPECT_TRUE(
      udp->Open("127.0.0.1", receiver.port(), 0, m_logs.Join("linked/fallback.bin").c_str()));
  const qxtest::SeamFault<&qxplat::Seam::sendDatagram> refused(-1);
  EXPECT_FALSE(udp->WriteText("kept"));
  udp.reset();
  EXPECT_EQ(fs::file_size(real + "/fallback.bin"), 24u + 4u);
}

}  // namespace
