// The C++ layer's level threshold, component tag and format errors over
// loggers of the test's own: which calls reach the logger, and the text
// they hand it.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "fakelogger.h"
#include "qxcommon.hpp"

namespace {

using qxcommon::FileLogger;
using qxcommon::Level;
using qxcommon::OpenError;
using qxcommon::Parents;
using qxcommon::Rollover;
using qxcommon::UdpLogger;
using qxtest::FakeFileLogger;
using qxtest::FakeUdpLogger;

// Every level-tagged call of an owner once, in the order of the levels,
// then the calls without a level.
template <class Owner>
std::vector<bool> CallEveryOperation(Owner& owner) {
  // A braced list evaluates its elements left to right, so the calls reach the logger in the order
  // written here, and the tests can compare the texts as a sequence.
  std::vector<bool> answers = {
      owner.Debug("d%d", 1),        owner.Info("i%d", 2),
      owner.Warn("w%d", 3),         owner.Critical("c%d", 4),
      owner.Printf(Level::kDebug, "pd"), owner.Printf(Level::kCritical, "pc"),
      owner.Printf("untagged"),     owner.Write("raw")};
#if QXCOMMON_HAVE_FMT && defined(QXTEST_LINKS_FMT)
  // These come last so that the entries they add can simply be appended to each expected list. The
  // result has 8 answers without them and 11 with them.
  answers.push_back(owner.Format(Level::kDebug, "fd{}", 5));
  answers.push_back(owner.Format(Level::kWarn, "fw{}", 6));
  answers.push_back(owner.Format("f{}", 7));
#endif
  return answers;
}

// Reads the accepted writes only. A write that the fake refuses shows up in its writeCalls but not
// here.
std::vector<std::string> Texts(const qxtest::FakeRecord& fake) {
  std::vector<std::string> texts;
  for (const qxtest::FakeWrite& write : fake.accepted) texts.push_back(write.bytes);
  return texts;
}

// A threshold and the entries that pass it.
struct ThresholdRow {
  Level threshold;
  std::vector<std::string> written;
};

// Runs the same calls once per threshold. At kWarn, for example, "d1", "i2" and "pd" are held back
// and five of the first eight calls are written; the calls without a level pass at each threshold.
TEST(LayerLevel, CallsBelowTheThresholdWriteNothingAndAnswerTrue) {
  std::vector<ThresholdRow> rows = {
      {Level::kDebug, {"[DBG] d1", "[INF] i2", "[WRN] w3", "[CRT] c4", "[DBG] pd", "[CRT] pc",
                       "untagged", "raw"}},
      {Level::kInfo, {"[INF] i2", "[WRN] w3", "[CRT] c4", "[CRT] pc", "untagged", "raw"}},
      {Level::kWarn, {"[WRN] w3", "[CRT] c4", "[CRT] pc", "untagged", "raw"}},
      {Level::kCritical, {"[CRT] c4", "[CRT] pc", "untagged", "raw"}},
  };
#if QXCOMMON_HAVE_FMT && defined(QXTEST_LINKS_FMT)
  // "f7" carries no level and so belongs to all four rows, while "fd5" passes at kDebug alone and
  // "fw6" up to kWarn.
  rows[0].written.insert(rows[0].written.end(), {"[DBG] fd5", "[WRN] fw6", "f7"});
  rows[1].written.insert(rows[1].written.end(), {"[WRN] fw6", "f7"});
  rows[2].written.insert(rows[2].written.end(), {"[WRN] fw6", "f7"});
  rows[3].written.insert(rows[3].written.end(), {"f7"});
#endif
  for (const ThresholdRow& row : rows) {
    SCOPED_TRACE(static_cast<int>(row.threshold));
    // A fresh fake for each row keeps the counts of one threshold out of the next. It is declared
    // before the owner that gets its address, so it is destroyed after it.
    FakeFileLogger fake;
    FileLogger owner(&fake);
    owner.SetLevel(row.threshold);
    EXPECT_EQ(owner.GetLevel(), row.threshold);
    const std::vector<bool> answers = CallEveryOperation(owner);
    // Sized from the answers themselves, so the check holds with and without the Format calls.
    EXPECT_EQ(answers, std::vector<bool>(answers.size(), true));
    EXPECT_EQ(Texts(fake), row.written);
    // The texts alone would miss a call that reached the logger and was refused; the count of
    // calls includes those.
    EXPECT_EQ(fake.writeCalls, static_cast<int>(row.written.size()))
        << "a call below the threshold reached the logger";
    EXPECT_EQ(owner.IsEnabled(Level::kWarn), row.threshold <= Level::kWarn);
  }
}

// Tells apart the two ways an entry is not written: held back by the threshold, which answers
// true, and refused by the logger, which answers false.
TEST(LayerLevel, AHeldBackCallAnswersTrueAlsoWhenTheQueueIsFull) {
  FakeFileLogger fake;
  FileLogger owner(&fake);
  fake.refusals = -1;
  owner.SetLevel(Level::kWarn);
  EXPECT_TRUE(owner.Info("held back"));
  EXPECT_FALSE(owner.Warn("refused"));
  // The one call counted is the refused Warn; the Info was answered without asking the logger.
  EXPECT_EQ(fake.writeCalls, 1);
}

TEST(LayerLevel, TheThresholdAndTheComponentGoWithTheOwner) {
  FakeFileLogger fake;
  FileLogger first(&fake);
  // Open answers an error code, which tests false on success. The later checks need the tag, hence
  // the ASSERT.
  ASSERT_FALSE(first.Open("logs", "app", Rollover::kDaily, Parents::kLeave, "net"));
  first.SetLevel(Level::kWarn);
  FileLogger second(std::move(first));
  EXPECT_EQ(second.GetLevel(), Level::kWarn);
  EXPECT_EQ(second.Component(), "net");
  // NOLINTNEXTLINE(bugprone-use-after-move): what a moved-from owner is
  EXPECT_EQ(first.GetLevel(), Level::kDebug);
  // The moved-from owner is back to the lowest threshold and an empty tag.
  EXPECT_EQ(first.Component(), "");
  EXPECT_TRUE(second.Info("held back"));
  EXPECT_TRUE(second.Warn("kept"));
  // Starts without the fake, so the entry written through it below shows that move assignment
  // carries the logger over along with the threshold and the tag.
  FileLogger third;
  third = std::move(second);
  EXPECT_EQ(third.GetLevel(), Level::kWarn);
  EXPECT_TRUE(third.Critical("moved again"));
  EXPECT_EQ(Texts(fake), (std::vector<std::string>{"[WRN] [net] kept", "[CRT] [net] moved again"}));
}

#if QXCOMMON_HAVE_FMT && defined(QXTEST_LINKS_FMT)
// A value whose formatting the test counts, and one whose formatter throws.
struct Counted {
  // A pointer, so that copies of the value made on the way to the formatter still count in the
  // test's own int.
  int* formatted;
};
struct Throwing {};
}  // namespace

// A specialization has to stand in a scope that encloses the fmt namespace, so the unnamed
// namespace is closed before it and reopened after. Parsing of the "{}" comes from the int
// formatter.
template <>
struct fmt::formatter<Counted> : fmt::formatter<int> {
  template <class Context>
  auto format(const Counted& value, Context& context) const -> decltype(context.out()) {
    // Counts first and then prints the new count, so the first formatting gives "1".
    ++*value.formatted;
    return fmt::formatter<int>::format(*value.formatted, context);
  }
};
// The inherited parse accepts "{}", so a format string using this type passes fmt's checks and the
// failure comes only when the value is formatted.
template <>
struct fmt::formatter<Throwing> : fmt::formatter<int> {
  template <class Context>
  auto format(const Throwing&, Context&) const -> decltype(std::declval<Context&>().out()) {
    throw std::runtime_error("no way to show it");
  }
};

namespace {

TEST(LayerLevel, AHeldBackFormatIsNotFormatted) {
  FakeFileLogger fake;
  FileLogger owner(&fake);
  int formatted = 0;
  owner.SetLevel(Level::kInfo);
  EXPECT_TRUE(owner.Format(Level::kDebug, "{}", Counted{&formatted}));
  EXPECT_EQ(formatted, 0);
  EXPECT_TRUE(owner.Format(Level::kInfo, "{}", Counted{&formatted}));
  EXPECT_EQ(formatted, 1);
  // The "1" is the count after the single formatting, the held-back call having added nothing.
  EXPECT_EQ(Texts(fake), std::vector<std::string>{"[INF] 1"});
}

// A Format that fails at run time and the entry written for it.
TEST(LayerFormat, AFormatThatFailsAtRunTimeIsWrittenAsItsErrorAndNeverThrows) {
  // Made beforehand: building a format string is not the logging call.
  const fmt::format_string<int> format = fmt::runtime("{}");
  // The noexcept operator evaluates nothing, but it also covers the conversion of the arguments,
  // which is why a ready format string is passed.
  static_assert(noexcept(std::declval<FileLogger&>().Format(format, 1)));
  static_assert(noexcept(std::declval<UdpLogger&>().Format(Level::kInfo, format, 1)));
  FakeFileLogger fake;
  FileLogger owner(&fake);
  ASSERT_FALSE(owner.Open("logs", "app", Rollover::kDaily, Parents::kLeave, "db"));
  // fmt::runtime skips the compile-time check, which would reject a format with two fields and one
  // argument.
  EXPECT_TRUE(owner.Format(fmt::runtime("{} {}"), 1));
  EXPECT_TRUE(owner.Format(Level::kWarn, fmt::runtime("{:d}"), "text"));
  // The first field is already formatted when the second throws, yet the expected text holds no "1
  // and": the partial result is dropped.
  EXPECT_TRUE(owner.Format(Level::kCritical, "{} and {}", 1, Throwing{}));
  // Refuses just the next write, so the error text of the fourth Format is not accepted and three
  // texts remain.
  fake.refusals = 1;
  EXPECT_FALSE(owner.Format(fmt::runtime("{"), 1)) << "not the logger's answer";
  const std::vector<std::string> texts = Texts(fake);
  ASSERT_EQ(texts.size(), 3u);
  EXPECT_EQ(texts[0], "[db] format error (argument not found): {} {}");
  // An rfind from position 0 can match only at the start, making this a prefix test. The wording
  // of fmt's message between the parentheses is left open.
  EXPECT_EQ(texts[1].rfind("[WRN] [db] format error (", 0), 0u) << texts[1];
  EXPECT_NE(texts[1].find("): {:d}"), std::string::npos) << texts[1];
  EXPECT_EQ(texts[2], "[CRT] [db] format error (no way to show it): {} and {}");

  // A format longer than an entry is cut with it.
  const std::string wide = "{} " + std::string(5000, 'w');
  // The "{}" has no argument, so this takes the error path too, with a text of over 5000 bytes.
  EXPECT_TRUE(owner.Format(fmt::runtime(wide)));
  ASSERT_EQ(fake.accepted.size(), 4u);
  EXPECT_EQ(fake.accepted[3].bytes.size(), qxcommon::kMaxFileText);
}
#endif

// What Open takes as a component tag.
struct ComponentRow {
  const char* what;
  // A std::string rather than a pointer, so that a row can hold a zero byte: "n\0t" is given with
  // its length of 3.
  std::string component;
  bool taken;
};

// Runs each tag through a file owner and a UDP owner, which must agree. The length limit is tried
// at kMaxComponent itself and one above it.
TEST(LayerComponent, OpenTakesAShortPrintableTagAndRefusesTheRest) {
  const ComponentRow rows[] = {
      {"none", "", true},
      {"a word", "net", true},
      {"dots, digits and dashes", "db.pool-2", true},
      {"the longest", std::string(qxcommon::kMaxComponent, 'c'), true},
      {"one too long", std::string(qxcommon::kMaxComponent + 1, 'c'), false},
      {"a blank", "two words", false},
      {"a bracket", "net]", false},
      {"an opening bracket", "[net", false},
      {"a line feed", "net\n", false},
      {"a zero byte", std::string("n\0t", 3), false},
      {"a byte above ASCII", "caf\xc3\xa9", false},
  };
  for (const ComponentRow& row : rows) {
    SCOPED_TRACE(row.what);
    FakeFileLogger fake;
    FileLogger owner(&fake);
    FakeUdpLogger udp;
    UdpLogger udpOwner(&udp);
    const std::error_code error =
        owner.Open("logs", "app", Rollover::kDaily, Parents::kLeave, row.component);
    const std::error_code udpError =
        udpOwner.Open("127.0.0.1", 9, "", Parents::kLeave, row.component);
    if (row.taken) {
      EXPECT_FALSE(error) << error.message();
      EXPECT_EQ(fake.openCalls, 1);
      EXPECT_EQ(owner.Component(), row.component);
      EXPECT_FALSE(udpError) << udpError.message();
      EXPECT_EQ(udpOwner.Component(), row.component);
    } else {
      EXPECT_EQ(error, OpenError::kInvalidArgument);
      // A bad tag is refused before the logger is asked to open anything.
      EXPECT_EQ(fake.openCalls, 0);
      EXPECT_EQ(udpError, OpenError::kInvalidArgument);
      EXPECT_EQ(udpOwner.Component(), "");
    }
  }
}

TEST(LayerComponent, TheTagFollowsTheLevelTagOnFormattedEntriesOnly) {
  FakeFileLogger fake;
  FileLogger owner(&fake);
  ASSERT_FALSE(owner.Open("logs", "app", Rollover::kDaily, Parents::kLeave, "net"));
  EXPECT_TRUE(owner.Info("up on %d", 80));
  EXPECT_TRUE(owner.Printf("%s", "untagged"));
  EXPECT_TRUE(owner.Write("raw"));
  EXPECT_TRUE(owner.Write(std::string_view("raw view")));
  // Longer than a file entry may be, to show that the tags count towards the limit.
  const std::string wide(5000, 'w');
  EXPECT_TRUE(owner.Critical("%s", wide.c_str()));
  // A failed Open keeps the tag; a successful one replaces it.
  EXPECT_EQ(owner.Open("logs", "app", static_cast<Rollover>(7), Parents::kLeave, "db"),
            OpenError::kInvalidArgument);
  EXPECT_TRUE(owner.Warn("still net"));
  ASSERT_FALSE(owner.Open("logs", "app", Rollover::kDaily, Parents::kLeave, "db"));
  EXPECT_TRUE(owner.Warn("now db"));
  // Leaving the tag out means an empty one, so this Open clears "db".
  ASSERT_FALSE(owner.Open("logs", "app"));
  EXPECT_TRUE(owner.Warn("no tag"));
  // The tags "[CRT] [net] " take 12 bytes, 6 each with their blanks, which leaves kMaxFileText -
  // 12 for the cut text.
  EXPECT_EQ(Texts(fake), (std::vector<std::string>{
                             "[INF] [net] up on 80", "[net] untagged", "raw", "raw view",
                             "[CRT] [net] " + std::string(qxcommon::kMaxFileText - 12, 'w'),
                             "[WRN] [net] still net", "[WRN] [db] now db", "[WRN] no tag"}));

  // The UDP owner follows the same rule: the tag goes on the formatted entry and not on the raw
  // one.
  FakeUdpLogger udp;
  UdpLogger udpOwner(&udp);
  ASSERT_FALSE(udpOwner.Open("127.0.0.1", 9, "", Parents::kLeave, "net"));
  EXPECT_TRUE(udpOwner.Debug("sent"));
  EXPECT_TRUE(udpOwner.Write("raw"));
  EXPECT_EQ(Texts(udp), (std::vector<std::string>{"[DBG] [net] sent", "raw"}));
}

}  // namespace
