// The file logger front end as hosts use it: loggers made by the exported
// factory and reached through their interface only, files read back from
// disk. Identifiers are checked in loggerid_test, which owns its process.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "qxcommon.h"
#include "qxlogger/logfiles.h"
#include "support/poll.h"
#include "support/seam.h"
#include "support/tempdir.h"

namespace {

using qxtest::LogPath;
using qxtest::ReadEntries;
using Entries = std::vector<std::string>;

class FileLoggerTest : public ::testing::Test {
 protected:
  static ZEMA::IQxFileLogger* Create() {
    SQxVersion v = kQxInterfaceVersion;
    ZEMA::IQxFileLogger* logger = QxCreateFileLogger(&v);
    EXPECT_NE(logger, nullptr);
    return logger;
  }

  qxtest::FixedClock clock;
  qxtest::TempDir dir;
};

TEST_F(FileLoggerTest, RefusesMissingArgumentsAndModesOutsideZeroToTwo) {
  ZEMA::IQxFileLogger* logger = Create();
  ASSERT_NE(logger, nullptr);
  const std::string d = dir.path();
  struct Row {
    const char* what;
    const char* dir;
    const char* name;
    std::int32_t mode;
    bool accepted;
  };
  const Row rows[] = {
      {"mode -1", d.c_str(), "m", -1, false},    {"mode 3", d.c_str(), "m", 3, false},
      {"no directory", nullptr, "m", 0, false},  {"no name", d.c_str(), nullptr, 0, false},
      {"mode 0", d.c_str(), "m0", 0, true},      {"mode 1", d.c_str(), "m1", 1, true},
      {"mode 2", d.c_str(), "m2", 2, true},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(logger->Open(row.dir, row.name, row.mode), row.accepted) << row.what;
  }
  EXPECT_FALSE(logger->WriteText(nullptr));
  EXPECT_FALSE(logger->WriteBinary(nullptr, 4));
  EXPECT_FALSE(logger->WriteBinary("abc", 0));
  EXPECT_TRUE(logger->WriteText("last"));
  logger->Release();

  // Each accepted open replaced the writer before it: the entry went to the
  // last file, the refused ones made no file at all.
  EXPECT_EQ(ReadEntries(LogPath(d, "m0")), Entries{});
  EXPECT_EQ(ReadEntries(LogPath(d, "m1")), Entries{});
  EXPECT_EQ(ReadEntries(LogPath(d, "m2")), (Entries{"last"}));
  EXPECT_EQ(qxtest::FilesBelow(d).size(), 3u);
}

TEST_F(FileLoggerTest, EntriesReachTheFileAsWrittenAndTextsBeforeOpenAreDropped) {
  ZEMA::IQxFileLogger* logger = Create();
  ASSERT_NE(logger, nullptr);
  EXPECT_TRUE(logger->WriteText("before open"));
  ASSERT_TRUE(logger->Open((dir.path() + "/").c_str(), "app", 1));
  EXPECT_TRUE(logger->WriteText(""));
  EXPECT_TRUE(logger->WriteText("100% done\nsecond line"));
  EXPECT_TRUE(logger->WriteText(std::string(5000, 't').c_str()));
  const unsigned char bytes[] = {0x00, 0x0a, 0xff, 0x7f, 0x80};
  EXPECT_TRUE(logger->WriteBinary(bytes, sizeof bytes));
  std::vector<unsigned char> big(5000, 0x01);
  EXPECT_TRUE(logger->WriteBinary(big.data(), static_cast<std::uint32_t>(big.size())));
  logger->Release();

  std::string bigHex;
  for (int i = 0; i < 4088; ++i) bigHex += "1 ";
  const std::string content = qxtest::ReadFile(LogPath(dir.path(), "app"));
  const std::string stamp = qxtest::kFixedStamp;
  EXPECT_EQ(content, qxtest::TextOnDisk(stamp + "\n" + stamp + "100% done\nsecond line\n" + stamp +
                                        std::string(4087, 't') + "\n" + stamp + "0 a ff 7f 80 \n" +
                                        stamp + bigHex + "\n"));
  EXPECT_EQ(qxtest::FilesBelow(dir.path()).size(), 1u);
}

TEST_F(FileLoggerTest, RefusesDirectoriesAndNamesThatWouldBeCut) {
  // The plain file path is dir + "/" + name + "_YYYY_MM_DD.log" (16
  // characters added) and must fit in 259; one trailing separator of the
  // directory is removed first. Directories are made here level by level
  // with short components; the writer makes only the last one.
  const std::string base = dir.path();
  ASSERT_LE(base.size(), 100u) << "the temporary directory's path is too long for this test";
  // A directory path of exactly `length` characters below `base`, in
  // components of at most 50 characters.
  auto dirOfLength = [&](std::size_t length) {
    std::string d = base;
    while (length - d.size() > 60) d += "/" + std::string(50, 'd');
    return d + "/" + std::string(length - d.size() - 1, 'e');
  };
  const std::string d242 = dirOfLength(242);
  const std::string d243 = dirOfLength(243);
  struct Row {
    const char* what;
    std::string dir;
    std::string name;
    bool accepted;
  };
  const std::vector<Row> rows = {
      {"path of exactly 259 characters", d242, "n", true},
      {"path of 260 characters", d243, "n", false},
      {"trailing separator not counted", d242 + "/", "n", true},
      {"trailing backslash not counted", d242 + "\\", "n", true},
      {"trailing separator on a directory one too long", d243 + "/", "n", false},
      {"name of 127 characters", base + "/s", std::string(127, 'n'), true},
      {"name of 128 characters", base + "/s", std::string(128, 'n'), false},
      {"directory of 1,024 characters", dirOfLength(1024), "n", false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    std::string kept = row.dir;
    if (kept.back() == '/' || kept.back() == '\\') kept.pop_back();
    std::filesystem::remove_all(base);
    std::filesystem::create_directories(std::filesystem::path(kept).parent_path());
    ZEMA::IQxFileLogger* logger = Create();
    ASSERT_NE(logger, nullptr);
    EXPECT_EQ(logger->Open(row.dir.c_str(), row.name.c_str(), 0), row.accepted);
    EXPECT_TRUE(logger->WriteText("entry"));
    logger->Release();

    const std::vector<std::string> files = qxtest::FilesBelow(base);
    if (row.accepted) {
      const std::string path = LogPath(kept, row.name);
      ASSERT_EQ(files.size(), 1u);
      // Windows writes the separators of the directory part as backslashes.
      EXPECT_EQ(std::filesystem::path(files[0]).generic_string(),
                std::filesystem::path(path).generic_string());
      EXPECT_EQ(ReadEntries(path), (Entries{"entry"}));
    } else {
      EXPECT_EQ(files, std::vector<std::string>{});
    }
  }
}

TEST_F(FileLoggerTest, ReleaseOfTheLastLoggerReturnsWithEverythingOnDiskAndClosed) {
  ZEMA::IQxFileLogger* first = Create();
  ZEMA::IQxFileLogger* second = Create();
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  ASSERT_TRUE(first->Open(dir.path().c_str(), "first", 0));
  ASSERT_TRUE(second->Open(dir.path().c_str(), "second", 0));
  Entries expected;
  for (int i = 0; i < 20000; ++i) {
    expected.push_back("entry " + std::to_string(i));
    qxtest::Backoff backoff;
    while (!first->WriteText(expected.back().c_str())) backoff.Pause();
    backoff.Reset();
    while (!second->WriteText(expected.back().c_str())) backoff.Pause();
  }
  // The second logger's records stay queued behind the first's close; the
  // last release must wait for all of them.
  first->Release();
  second->Release();

  for (const char* name : {"first", "second"}) {
    SCOPED_TRACE(name);
    const std::string path = LogPath(dir.path(), name);
    EXPECT_EQ(qxtest::OpenDescriptorsTo(path), 0);
    EXPECT_EQ(ReadEntries(path), expected);
  }
}

TEST_F(FileLoggerTest, BurstWithoutRetryLeavesExactlyTheAcceptedEntriesOnDisk) {
  // The thread has gone to sleep on an empty queue; then one host writes
  // four times what the queue holds, back to back, and never tries again.
  const qxtest::IdleSleeps sleeps;
  ZEMA::IQxFileLogger* logger = Create();
  ASSERT_NE(logger, nullptr);
  const int beforeOpen = sleeps.Count();
  ASSERT_TRUE(logger->Open(dir.path().c_str(), "burst", 0));
  ASSERT_TRUE(qxtest::WaitFor([&] {
    return std::filesystem::exists(LogPath(dir.path(), "burst")) && sleeps.Count() > beforeOpen;
  })) << "the thread did not lie down after the open";
  Entries accepted;
  for (int i = 0; i < 10000; ++i) {
    std::string text = "burst entry " + std::to_string(i) + " ";
    text.resize(100, 'x');
    if (logger->WriteText(text.c_str())) accepted.push_back(text);
  }
  logger->Release();
  EXPECT_EQ(ReadEntries(LogPath(dir.path(), "burst")), accepted);
}

TEST_F(FileLoggerTest, ReleasingOneLoggerLeavesTheOthersWorking) {
  ZEMA::IQxFileLogger* gone = Create();
  ZEMA::IQxFileLogger* kept = Create();
  ASSERT_NE(gone, nullptr);
  ASSERT_NE(kept, nullptr);
  ASSERT_TRUE(gone->Open(dir.path().c_str(), "gone", 0));
  ASSERT_TRUE(kept->Open(dir.path().c_str(), "kept", 0));
  ASSERT_TRUE(gone->WriteText("a"));
  ASSERT_TRUE(kept->WriteText("b"));
  gone->Release();
  // The thread goes on running: it closes the released logger's file while
  // the other logger is still live.
  const std::string gonePath = LogPath(dir.path(), "gone");
  EXPECT_TRUE(qxtest::WaitFor([&] {
    return ReadEntries(gonePath) == Entries{"a"} && qxtest::OpenDescriptorsTo(gonePath) == 0;
  }));
  ASSERT_TRUE(kept->WriteText("c"));
  kept->Release();
  EXPECT_EQ(ReadEntries(LogPath(dir.path(), "kept")), (Entries{"b", "c"}));
}

// A logger thread that cannot be started: the factory answers null and
// starts nothing; the next call starts the thread and answers a logger.
TEST_F(FileLoggerTest, FactoryAnswersNullWhileNoThreadCanBeStarted) {
  const int threadsBefore = qxtest::BaselineThreadCount();
  {
    const qxtest::SeamFault<&qxplat::Seam::createThread> noThread(qxplat::kNoThread);
    SQxVersion v = kQxInterfaceVersion;
    EXPECT_EQ(QxCreateFileLogger(&v), nullptr);
    EXPECT_EQ(QxCreateFileLogger(&v), nullptr);
    EXPECT_TRUE(qxtest::ThreadCountBecomes(threadsBefore));
  }

  ZEMA::IQxFileLogger* logger = Create();
  ASSERT_NE(logger, nullptr);
  ASSERT_TRUE(logger->Open(dir.path().c_str(), "retried", 0));
  ASSERT_TRUE(logger->WriteText("after"));
  logger->Release();
  EXPECT_EQ(ReadEntries(LogPath(dir.path(), "retried")), (Entries{"after"}));
}

TEST_F(FileLoggerTest, LevelTaggedLoggerWritesThroughAFileLogger) {
  ZEMA::IQxFileLogger* logger = Create();
  ASSERT_NE(logger, nullptr);
  ASSERT_TRUE(logger->Open(dir.path().c_str(), "tagged", 0));
  {
    ZEMA::CQxLogger tagged;
    tagged.SetLogger(logger);
    tagged.Info("started %d workers", 4);
    tagged.Critical("%s", "disk 100% full");
  }
  logger->Release();
  EXPECT_EQ(ReadEntries(LogPath(dir.path(), "tagged")),
            (Entries{"[INF] started 4 workers", "[CRT] disk 100% full"}));
}

}  // namespace
