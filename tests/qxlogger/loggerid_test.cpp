// Logger identifiers and the logger thread's life, seen from the exported
// factory. This program owns its process: its first factory call is the
// process's first, so the identifiers it sees are exactly 1, 2, 3.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "qxcommon.h"
#include "qxlogger/filelogger.h"
#include "qxlogger/logfiles.h"
#include "support/tempdir.h"

namespace {

std::uint32_t IdOf(ZEMA::IQxFileLogger* logger) {
  return static_cast<CQxFileLogger*>(logger)->LoggerId();
}

TEST(LoggerIdTest, IdentifiersCountOnAcrossAThreadRestartAndRefusalsCreateNothing) {
  qxtest::FixedClock clock;
  qxtest::TempDir dir;
  const int threadsBefore = qxtest::BaselineThreadCount();

  // Refused records: null, no thread started, no identifier used up.
  SQxVersion newerMinor = {5, 1, 0, 1};
  SQxVersion olderMajor = {4, 0, 0, 1};
  EXPECT_EQ(QxCreateFileLogger(&newerMinor), nullptr);
  EXPECT_EQ(QxCreateFileLogger(&olderMajor), nullptr);
  EXPECT_TRUE(qxtest::ThreadCountBecomes(threadsBefore));

  // No record at all and 5.0.x.y are both accepted; one thread serves both.
  SQxVersion otherRevision = {5, 0, 9, 9};
  ZEMA::IQxFileLogger* first = QxCreateFileLogger(nullptr);
  ZEMA::IQxFileLogger* second = QxCreateFileLogger(&otherRevision);
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(IdOf(first), 1u);
  EXPECT_EQ(IdOf(second), 2u);
  EXPECT_TRUE(qxtest::ThreadCountBecomes(threadsBefore + 1));
  ASSERT_TRUE(first->Open(dir.path().c_str(), "first", 0));
  ASSERT_TRUE(second->Open(dir.path().c_str(), "second", 0));
  ASSERT_TRUE(first->WriteText("one"));
  ASSERT_TRUE(second->WriteText("two"));

  first->Release();
  EXPECT_TRUE(qxtest::ThreadCountBecomes(threadsBefore + 1));
  second->Release();
  // The last release stopped the thread and collected it.
  EXPECT_TRUE(qxtest::ThreadCountBecomes(threadsBefore));

  SQxVersion exact = kQxInterfaceVersion;
  ZEMA::IQxFileLogger* third = QxCreateFileLogger(&exact);
  ASSERT_NE(third, nullptr);
  EXPECT_EQ(IdOf(third), 3u);
  EXPECT_TRUE(qxtest::ThreadCountBecomes(threadsBefore + 1));
  ASSERT_TRUE(third->Open(dir.path().c_str(), "third", 0));
  ASSERT_TRUE(third->WriteText("three"));
  third->Release();
  EXPECT_TRUE(qxtest::ThreadCountBecomes(threadsBefore));

  using Entries = std::vector<std::string>;
  EXPECT_EQ(qxtest::ReadEntries(qxtest::LogPath(dir.path(), "first")), (Entries{"one"}));
  EXPECT_EQ(qxtest::ReadEntries(qxtest::LogPath(dir.path(), "second")), (Entries{"two"}));
  EXPECT_EQ(qxtest::ReadEntries(qxtest::LogPath(dir.path(), "third")), (Entries{"three"}));
}

}  // namespace
