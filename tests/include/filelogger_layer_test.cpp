// The C++ layer's file logger owner over the shared library, as a host uses
// it: what Open answers and makes, what reaches the files, and waiting
// writes from several threads.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "layerfiles.h"
#include "qxcommon.hpp"
#include "support/tempdir.h"

namespace {

using qxcommon::FileLogger;
using qxcommon::OpenError;
using qxcommon::Parents;
using qxcommon::Rollover;
using namespace std::chrono_literals;

namespace fs = std::filesystem;

// Drives real loggers through the owner and checks the result on disk. A typical test opens a
// logger in a temporary directory of its own, writes, calls Close, and only then reads the entries
// back, because a separate logger thread writes them and the files are complete only after the
// close. The answers of Open and the write operations are checked on the way, so an entry can be
// taken and still be expected to be absent from disk. Two path tests go lower: one calls the
// layer's path function with fixed days, the other compares the layer with a raw logger.
TEST(LayerFileLogger, CreateNamesARefusedVersion) {
  const SQxVersion refused[] = {{4, 0, 0, 1}, {5, 1, 0, 1}};
  for (const SQxVersion& version : refused) {
    SCOPED_TRACE(version.wMajor * 10 + version.wMinor);
    std::error_code error;
    const FileLogger made = FileLogger::Create(error, version);
    EXPECT_FALSE(made);
    EXPECT_EQ(error, OpenError::kVersionRefused);
  }
  // Starts out holding an error, so the check below fails unless a successful Create clears it.
  std::error_code error = OpenError::kPathTooLong;
  const FileLogger made = FileLogger::Create(error, SQxVersion{5, 0, 7, 7});
  EXPECT_TRUE(made);
  EXPECT_FALSE(error) << error.message();
}

// An Open the library cannot carry out, and the reason it is given.
struct FailedOpenRow {
  const char* what;
  std::string dir;
  // A std::string rather than a C string, so that a row can carry a name with a zero byte inside.
  std::string name;
  Rollover mode;
  Parents parents;
  OpenError reason;
};

TEST(LayerFileLogger, AFailedOpenSaysWhyAndLeavesTheOwnerEmpty) {
  qxtest::TempDir temp;
  const std::string file = temp.Join("plain-file");
  ASSERT_TRUE(qxtest::WriteFile(file, "not a directory\n"));
  // The 250-character directory is too long whatever the temporary path is: 250 plus a separator,
  // "app" and the 15 characters of date and extension already make 269. The name with the zero
  // byte is built with an explicit length, since the literal alone would end at "a".
  const FailedOpenRow rows[] = {
      {"mode 3", temp.path(), "app", static_cast<Rollover>(3), Parents::kLeave,
       OpenError::kInvalidArgument},
      {"zero byte in the name", temp.path(), std::string("a\0pp", 4), Rollover::kDaily,
       Parents::kLeave, OpenError::kInvalidArgument},
      {"name of 128", temp.path(), std::string(128, 'n'), Rollover::kDaily, Parents::kLeave,
       OpenError::kPathTooLong},
      {"dated path past 259", temp.Join(std::string(250, 'd')), "app", Rollover::kDaily,
       Parents::kMake, OpenError::kPathTooLong},
      {"a file where a parent must be", file + "/logs/app", "app", Rollover::kDaily,
       Parents::kMake, OpenError::kDirectoryNotMade},
      {"a file where the directory must be", file, "app", Rollover::kDaily, Parents::kMake,
       OpenError::kDirectoryNotMade},
      {"a file where the directory must be, its parents left", file, "app", Rollover::kDaily,
       Parents::kLeave, OpenError::kDirectoryNotMade},
      {"a file where the directory must be, with a trailing slash", file + "/", "app",
       Rollover::kNone, Parents::kLeave, OpenError::kDirectoryNotMade},
      {"a slash in the name", temp.path(), "a/b", Rollover::kDaily, Parents::kLeave,
       OpenError::kNameHasSeparator},
      {"a slash in the name, parents made", temp.path(), "a/b", Rollover::kDaily,
       Parents::kMake, OpenError::kNameHasSeparator},
      {"a backslash in the name", temp.path(), "a\\b", Rollover::kDaily, Parents::kLeave,
       OpenError::kNameHasSeparator},
  };
  for (const FailedOpenRow& row : rows) {
    SCOPED_TRACE(row.what);
    FileLogger log;
    // The owner is new in each row, so Open has to obtain a logger itself, and after a failure it
    // must not keep that logger.
    const std::error_code error = log.Open(row.dir, row.name, row.mode, row.parents);
    EXPECT_EQ(error, row.reason) << error.message();
    // Error categories are told apart by address, so this proves that the reason comes from the
    // layer and is not a system error passed through.
    EXPECT_EQ(&error.category(), &qxcommon::OpenErrorCategory());
    EXPECT_FALSE(log);
    EXPECT_FALSE(log.Write("lost"));
  }
  // That row asks for Parents::kMake, so the length has to be checked before the first directory
  // is created.
  EXPECT_FALSE(fs::exists(temp.Join(std::string(250, 'd'))))
      << "a refused path had its directory made";
  std::vector<std::string> left;
  for (const auto& entry : fs::directory_iterator(temp.path())) {
    left.push_back(entry.path().filename().string());
  }
  // The whole listing is compared, which also catches a stray log file or a directory "a" left by
  // the "a/b" rows. With one expected element the unspecified order of the iterator does not
  // matter.
  EXPECT_EQ(left, std::vector<std::string>{"plain-file"}) << "a refused open made something";
}

TEST(LayerFileLogger, PathNamesTheFileTheEntriesGoTo) {
  for (const Rollover mode : {Rollover::kNone, Rollover::kDaily, Rollover::kMonthly}) {
    SCOPED_TRACE(static_cast<int>(mode));
    qxtest::TempDir temp;
    FileLogger log;
    EXPECT_EQ(log.Path(), "");
    // The directory is given with a trailing slash, yet the path expected below has a single
    // separator before "app_".
    ASSERT_FALSE(log.Open(temp.path() + "/", "app", mode, Parents::kLeave, "net"));
    const std::string before = log.Path();
    // Searching backwards from position 0 can match only at the start, so this is a test for a
    // prefix.
    EXPECT_EQ(before.rfind(temp.path() + "/app_", 0), 0u) << before;
    EXPECT_TRUE(log.Info("started"));
    const std::string after = log.Path();
    log.Close();
    EXPECT_EQ(log.Path(), "") << "a closed owner names a file";
    const std::vector<std::string> files = qxtest::LogFilesOf(temp.path(), "app");
    ASSERT_EQ(files.size(), 1u);
    // The day may change between the two reads; the file is then of one of
    // them. (The directory's own listing may join with another separator.)
    std::error_code error;
    // The overload with an error code answers false when a path does not exist, where the other
    // would throw. That matters around midnight, when one of the two names may never have become a
    // file.
    EXPECT_TRUE(fs::equivalent(files[0], before, error) || fs::equivalent(files[0], after, error))
        << files[0] << " is neither " << before << " nor " << after;
    // The level tag comes first, then the component given to Open, then the message.
    EXPECT_EQ(qxtest::EntriesOf(temp.path(), "app"), std::vector<std::string>{"[INF] [net] started"});
  }
  // An adopted logger was not opened through the owner.
  const SQxVersion version = kQxInterfaceVersion;
  FileLogger adopted(QxCreateFileLogger(&version));
  ASSERT_TRUE(adopted);
  EXPECT_EQ(adopted.Path(), "");
}

// The plain file of a logger opened on one day, on another day.
struct PathRow {
  const char* what;
  Rollover mode;
  // Both days are passed in as values, so the rows do not depend on the clock.
  qxcommon::detail::Day opened;
  qxcommon::detail::Day today;
  std::vector<std::string> present;  // files made in the directory first
  std::string expected;              // the file name
};

TEST(LayerFileLogger, PathFollowsTheRollOverMode) {
  // The monthly rows turn on what is in the directory. With an open on 9 March and today 7 April,
  // the April files of "app" count and the earliest unnumbered one wins: 04_02 over 04_05, with
  // 04_02_1 and the file of "other" passed over. Without an April file the answer is today's date.
  // The last row has the same month number in two years, so the year must be compared as well.
  const PathRow rows[] = {
      {"none keeps the day of the open", Rollover::kNone, {2025, 3, 9}, {2025, 4, 2}, {},
       "app_2025_03_09.log"},
      {"daily has today's", Rollover::kDaily, {2025, 3, 9}, {2025, 4, 2}, {},
       "app_2025_04_02.log"},
      {"monthly keeps the day of the open in its month", Rollover::kMonthly, {2025, 3, 9},
       {2025, 3, 31}, {}, "app_2025_03_09.log"},
      {"monthly in a later month without a file yet", Rollover::kMonthly, {2025, 3, 9},
       {2025, 4, 7}, {"app_2025_03_09.log"}, "app_2025_04_07.log"},
      {"monthly in a later month has the file its first entry started", Rollover::kMonthly,
       {2025, 3, 9}, {2025, 4, 7},
       {"app_2025_03_09.log", "app_2025_04_02.log", "app_2025_04_02_1.log", "other_2025_04_01.log",
        "app_2025_04_05.log"},
       "app_2025_04_02.log"},
      {"monthly in the same month of a later year", Rollover::kMonthly, {2024, 4, 9},
       {2025, 4, 20}, {"app_2024_04_09.log"}, "app_2025_04_20.log"},
  };
  for (const PathRow& row : rows) {
    SCOPED_TRACE(row.what);
    qxtest::TempDir temp;
    for (const std::string& file : row.present) ASSERT_TRUE(qxtest::WriteFile(temp.Join(file), ""));
    // The three spellings of the directory must give the same path, joined by one forward slash.
    for (const char* trailing : {"", "/", "\\"}) {
      EXPECT_EQ(qxcommon::detail::PlainFilePath(temp.path() + trailing, "app", row.mode,
                                                row.opened, row.today),
                temp.path() + "/" + row.expected);
    }
  }
}

TEST(LayerFileLogger, TheLayersPathRuleIsTheLibrarys) {
  qxtest::TempDir temp;
  // Directories whose dated path is 258 to 261 characters long, with and
  // without a trailing separator; the name is "app" (3 + 16 characters).
  const std::size_t base = temp.path().size() + 1;
  // At 258 the padding is 258 - 19 - base characters. A longer base would make this unsigned
  // difference wrap to a huge count, and an equal one would leave the directory no name of its
  // own.
  if (base + 19 >= 258) GTEST_SKIP() << "the temporary path is too long";
  const SQxVersion version = kQxInterfaceVersion;
  for (std::size_t length = 258; length <= 261; ++length) {
    for (const char* trailing : {"", "/", "\\"}) {
      // With a base of 40, a length of 259 gives 200 padding characters: 40 + 200 + 19 = 259. A
      // trailing separator is left out of that sum.
      const std::string dir =
          temp.Join(std::string(length - 19 - base, 'd')) + std::string(trailing);
      SCOPED_TRACE(std::to_string(length) + " with \"" + trailing + "\"");
      ZEMA::IQxFileLogger* raw = QxCreateFileLogger(&version);
      ASSERT_NE(raw, nullptr);
      // Asked directly, without the layer, to learn the library's own verdict for the same
      // directory and name.
      const bool libraryOpens = raw->Open(dir.c_str(), "app", 0);
      raw->Release();
      FileLogger log;
      const std::error_code error = log.Open(dir, "app", Rollover::kNone);
      EXPECT_EQ(libraryOpens, !error) << error.message();
      // Ties both answers to the constant as well; otherwise the layer and the library could agree
      // on a wrong limit unnoticed.
      EXPECT_EQ(libraryOpens, length <= qxcommon::kMaxLogPath);
      if (error) {
        EXPECT_EQ(error, OpenError::kPathTooLong);
      }
    }
  }
}

TEST(LayerFileLogger, MakesEveryMissingLevelWhenAskedAndOnlyThen) {
  // Covers a trailing separator, backslashes as separators and a deeper path.
  const char* const dirs[] = {"a/b/c", "a/b/c/", "a\\b\\c", "deep/er/and/deeper/still"};
  for (const char* relative : dirs) {
    SCOPED_TRACE(relative);
    qxtest::TempDir temp;
    const std::string dir = temp.Join(relative);
    FileLogger log;
    ASSERT_FALSE(log.Open(dir, "app", Rollover::kDaily, Parents::kMake));
    EXPECT_TRUE(log.Write("made"));
    log.Close();
    std::string native = relative;
    // The check looks for nested directories. On a system where a backslash is an ordinary
    // character, one directory literally named "a\b\c" would therefore fail it.
    for (char& c : native) {
      if (c == '\\') c = '/';
    }
    const std::string made = temp.Join(native);
    EXPECT_TRUE(fs::is_directory(made));
    EXPECT_EQ(qxtest::EntriesOf(made, "app"), std::vector<std::string>{"made"});
  }

  // Without Parents::kMake the writer makes only the last level: the open is
  // queued, and the entries are dropped while the parent is missing.
  qxtest::TempDir temp;
  FileLogger log;
  ASSERT_FALSE(log.Open(temp.Join("missing/app"), "app", Rollover::kDaily, Parents::kLeave));
  // True means only that the entry was taken, not that it reached a file.
  EXPECT_TRUE(log.Write("dropped"));
  log.Close();
  EXPECT_FALSE(fs::exists(temp.Join("missing")));
}

TEST(LayerFileLogger, WaitingWritesFromFourThreadsLoseNothing) {
  qxtest::TempDir temp;
  FileLogger log;
  ASSERT_FALSE(log.Open(temp.path(), "lossless", Rollover::kNone));
  // Entries of about 400 bytes from four threads at once: far more than the
  // queue holds, faster than the logger thread writes them.
  constexpr int kThreads = 4;
  // Together 20,000 entries, roughly 8 MB of text.
  constexpr int kEntries = 5000;
  const std::string tail(400, 'p');
  // Refusals are counted and checked once after the join. Relaxed order is enough, because joining
  // the threads makes their additions visible.
  std::atomic<int> notTaken{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&log, &notTaken, &tail, t] {
      for (int i = 0; i < kEntries; ++i) {
        const std::string text = "t" + std::to_string(t) + " " + std::to_string(i) + " " + tail;
        // The wait is a generous ceiling, so a false here means a lost entry rather than a slow
        // disk.
        if (!log.WriteWaiting(text, 120s)) notTaken.fetch_add(1, std::memory_order_relaxed);
      }
    });
  }
  // The threads use the owner by reference, so they must all have ended before it is closed.
  for (std::thread& thread : threads) thread.join();
  log.Close();
  EXPECT_EQ(notTaken.load(), 0);

  // Every entry once, each thread's in the order it wrote them.
  const std::vector<std::string> entries = qxtest::EntriesOf(temp.path(), "lossless");
  EXPECT_EQ(entries.size(), static_cast<std::size_t>(kThreads * kEntries));
  // The number expected next from each thread; an entry counts only if it carries exactly that
  // number, which exposes losses, duplicates and swaps.
  int next[kThreads] = {};
  int wrong = 0;
  for (const std::string& entry : entries) {
    int t = -1;
    int i = -1;
    int used = 0;
    // The %n stores how many characters were read and does not add to the result, so two
    // conversions mean success. For "t2 17 ppp..." it stores 6, the offset at which the tail must
    // match in full.
    const bool parsed = std::sscanf(entry.c_str(), "t%d %d %n", &t, &i, &used) == 2 && t >= 0 &&
                        t < kThreads && entry.compare(static_cast<std::size_t>(used),
                                                      std::string::npos, tail) == 0;
    if (!parsed || i != next[t]) {
      // After one missing entry the rest of that thread's entries are out of place too, so the
      // reports stop at five.
      if (++wrong <= 5) ADD_FAILURE() << "out of place: " << entry.substr(0, 20);
      continue;
    }
    ++next[t];
  }
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(next[t], kEntries) << "thread " << t;
}

TEST(LayerFileLogger, AMovedFromOwnerHoldsNothingAndOpensANewLogger) {
  qxtest::TempDir temp;
  FileLogger first;
  ASSERT_FALSE(first.Open(temp.path(), "moved", Rollover::kNone));
  ZEMA::IQxFileLogger* const raw = first.Get();
  ASSERT_TRUE(first.Write("before the move"));
  FileLogger second = std::move(first);
  EXPECT_EQ(second.Get(), raw);
  EXPECT_FALSE(first);  // NOLINT(bugprone-use-after-move): what a moved-from owner is
  EXPECT_FALSE(first.Write("lost"));
  EXPECT_FALSE(first.WriteWaiting("lost", 10ms));
  EXPECT_TRUE(second.Write("after the move"));

  // The moved-from owner is opened like a new one, on a logger of its own.
  ASSERT_FALSE(first.Open(temp.path(), "again", Rollover::kNone));
  // The second owner still keeps the old logger alive, so a new one cannot happen to get the same
  // address.
  EXPECT_NE(first.Get(), raw);
  EXPECT_TRUE(first.Write("a new logger"));
  first.Close();
  second.Close();
  EXPECT_EQ(qxtest::EntriesOf(temp.path(), "moved"),
            (std::vector<std::string>{"before the move", "after the move"}));
  EXPECT_EQ(qxtest::EntriesOf(temp.path(), "again"), std::vector<std::string>{"a new logger"});
}

TEST(LayerFileLogger, OpeningAHeldLoggerAgainMovesItsLaterEntries) {
  qxtest::TempDir temp;
  FileLogger log;
  ASSERT_FALSE(log.Open(temp.path(), "one", Rollover::kNone));
  ZEMA::IQxFileLogger* const raw = log.Get();
  EXPECT_TRUE(log.Write("to one"));
  ASSERT_FALSE(log.Open(temp.path(), "two", Rollover::kNone));
  // The second Open reuses the held logger instead of replacing it.
  EXPECT_EQ(log.Get(), raw);
  EXPECT_TRUE(log.Write("to two"));
  // A refused open leaves the logger on its file.
  EXPECT_EQ(log.Open(temp.path(), std::string(200, 'n'), Rollover::kNone),
            OpenError::kPathTooLong);
  EXPECT_TRUE(log.Write("still to two"));
  log.Close();
  // The entry written before the second Open stays in the first file, even though the logger
  // thread may handle it later than that call.
  EXPECT_EQ(qxtest::EntriesOf(temp.path(), "one"), std::vector<std::string>{"to one"});
  EXPECT_EQ(qxtest::EntriesOf(temp.path(), "two"),
            (std::vector<std::string>{"to two", "still to two"}));
}

TEST(LayerFileLogger, FormattedAndBinaryEntriesAsTheyStandInTheFile) {
  qxtest::TempDir temp;
  FileLogger log;
  ASSERT_FALSE(log.Open(temp.path(), "formats", Rollover::kNone));
  const std::string zeroInside("a\0b", 3);
  const unsigned char bytes[] = {0x00, 0x0F, 0x10, 0xFF};
  EXPECT_TRUE(log.Write(std::string("plain")));
  EXPECT_TRUE(log.Write(std::string_view(zeroInside)));
  EXPECT_TRUE(log.WriteBinary(bytes, sizeof bytes));
  EXPECT_TRUE(log.Info("started %d workers", 4));
  EXPECT_TRUE(log.Critical("%s", "disk full"));
  // Binary entries stand as lowercase hexadecimal without leading zeros, each byte followed by a
  // space: 0x0F becomes "f " and 0x10 becomes "10 ". The text with a zero byte inside takes this
  // form too, as 61 0 62.
  std::vector<std::string> expected = {"plain",          "61 0 62 ",
                                       "0 f 10 ff ",     "[INF] started 4 workers",
                                       "[CRT] disk full"};
#if QXCOMMON_HAVE_FMT && defined(QXTEST_LINKS_FMT)
  EXPECT_TRUE(log.Format(qxcommon::Level::kWarn, "{} of {}", 3, 4));
  expected.push_back("[WRN] 3 of 4");
#endif
  log.Close();
  EXPECT_EQ(qxtest::EntriesOf(temp.path(), "formats"), expected);
}

}  // namespace
