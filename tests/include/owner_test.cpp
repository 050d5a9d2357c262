// The C++ layer's owners over loggers of the test's own: what reaches a
// logger's slots for each operation, when a logger is released, and how the
// waiting write retries and gives up.
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "fakelogger.h"
#include "qxcommon.hpp"

namespace {

using qxcommon::FileLogger;
using qxcommon::UdpLogger;
using qxtest::FakeFileLogger;
using qxtest::FakeUdpLogger;
using namespace std::chrono_literals;

// Hands stack-allocated fakes to the owners and reads back what the fakes recorded. A call on an
// owner is checked or reshaped by the layer (cut, tagged, turned into a binary entry, retried),
// and what is left arrives in the fake's slots, where Take counts it and either stores or refuses
// it. The tests then compare accepted entries, call counts and releases. A fake has to be declared
// before its owner, because the owner's destructor still calls Release on it. Owners cannot be
// copied, since two of them would release one logger.
static_assert(!std::is_copy_constructible_v<FileLogger> && !std::is_copy_assignable_v<FileLogger>);
static_assert(!std::is_copy_constructible_v<UdpLogger> && !std::is_copy_assignable_v<UdpLogger>);
// A growing std::vector can keep its contents intact on failure only if moving an element cannot
// throw, as there is no copy to fall back on.
static_assert(std::is_nothrow_move_constructible_v<FileLogger> &&
              std::is_nothrow_move_assignable_v<FileLogger>);
static_assert(std::is_nothrow_move_constructible_v<UdpLogger> &&
              std::is_nothrow_move_assignable_v<UdpLogger>);

TEST(LayerOwner, ReleasesItsLoggerOnceWhenDestroyed) {
  FakeFileLogger fake;
  { FileLogger owner(&fake); }
  // Readable after the release because the fake only counts it; a logger that destroyed itself
  // would be gone here.
  EXPECT_EQ(fake.releases, 1);
}

TEST(LayerOwner, MovedFromOwnerIsEmptyAndReleasesNothing) {
  FakeFileLogger fake;
  {
    FileLogger first(&fake);
    FileLogger second(std::move(first));
    EXPECT_FALSE(first);  // NOLINT(bugprone-use-after-move): what a moved-from owner is
    EXPECT_EQ(first.Get(), nullptr);
    EXPECT_FALSE(first.Write("lost"));
    EXPECT_FALSE(first.Write(std::string_view("lost")));
    EXPECT_FALSE(first.WriteBinary("x", 1));
    // An empty owner must answer at once. If it treated the missing logger as a full queue, this
    // line would take an hour.
    EXPECT_FALSE(first.WriteWaiting("lost", 1h));
    EXPECT_FALSE(first.Printf("%d", 1));
    EXPECT_FALSE(first.Info("lost"));
    first.Close();
    // Neither the calls on the moved-from owner nor its Close may have reached the logger that now
    // belongs to the second owner.
    EXPECT_EQ(fake.writeCalls, 0);
    EXPECT_EQ(fake.releases, 0);
    EXPECT_TRUE(second.Write("kept"));
    EXPECT_EQ(second.Get(), &fake);
  }
  // Both owners have been destroyed by now, but only the one that held the logger released it.
  EXPECT_EQ(fake.releases, 1);
  ASSERT_EQ(fake.accepted.size(), 1u);
  EXPECT_EQ(fake.accepted[0].bytes, "kept");
}

TEST(LayerOwner, MoveAssignmentReleasesTheLoggerItReplaces) {
  FakeFileLogger old;
  FakeFileLogger replacement;
  FileLogger owner(&old);
  FileLogger other(&replacement);
  owner = std::move(other);
  // The replaced logger is released by the assignment itself, not later when the owner is
  // destroyed.
  EXPECT_EQ(old.releases, 1);
  EXPECT_EQ(replacement.releases, 0);
  EXPECT_EQ(owner.Get(), &replacement);
  // The alias lets the next line move the owner onto itself without the compiler seeing an obvious
  // self-move.
  FileLogger& same = owner;
  owner = std::move(same);
  EXPECT_EQ(replacement.releases, 0) << "a move onto itself released the logger";
  EXPECT_EQ(owner.Get(), &replacement);
}

TEST(LayerOwner, DetachAndCloseEmptyTheOwner) {
  FakeFileLogger detached;
  FakeUdpLogger closed;
  {
    FileLogger file(&detached);
    // Detach gives the logger back unreleased, so from here on the release is up to the caller.
    EXPECT_EQ(file.Detach(), &detached);
    EXPECT_FALSE(file);
    UdpLogger udp(&closed);
    udp.Close();
    // The second Close finds an empty owner and must not release again; the count of 1 is checked
    // before and after the destructor.
    udp.Close();
    EXPECT_FALSE(udp);
    EXPECT_EQ(closed.releases, 1);
  }
  EXPECT_EQ(detached.releases, 0);
  EXPECT_EQ(closed.releases, 1);
}

// What Write(std::string_view) hands the logger.
struct WriteRow {
  const char* what;
  std::string text;
  bool binary;
  std::string bytes;
};

TEST(LayerWrite, TextsReachTheFileLoggerAsTextsCutOrAsBinaryWhenTheyHoldAZeroByte) {
  const std::string longest(qxcommon::kMaxFileText, 'a');
  const std::string zeroInside("a\0b", 3);
  // 5101 bytes with the zero byte at index 100. The fake must receive them all, since the layer
  // does not shorten a binary entry to the text limit.
  const std::string zeroAfterLong = std::string(100, 'a') + '\0' + std::string(5000, 'b');
  // The order of the two steps shows in the row with a zero byte past the cut: the text is cut to
  // kMaxFileText first, and only what remains is searched for a zero byte. That row therefore
  // arrives as text, while a zero byte before the cut turns the whole uncut input into a binary
  // entry.
  const WriteRow rows[] = {
      {"plain", "started", false, "started"},
      {"empty", "", false, ""},
      {"longest", longest, false, longest},
      {"one past the longest", longest + "b", false, longest},
      {"zero byte inside", zeroInside, true, zeroInside},
      {"zero byte past the cut", longest + '\0' + "b", false, longest},
      {"zero byte, then more than a binary entry holds", zeroAfterLong, true, zeroAfterLong},
  };
  for (const WriteRow& row : rows) {
    SCOPED_TRACE(row.what);
    FakeFileLogger fake;
    FileLogger owner(&fake);
    EXPECT_TRUE(owner.Write(std::string_view(row.text)));
    ASSERT_EQ(fake.accepted.size(), 1u);
    EXPECT_EQ(fake.accepted[0].binary, row.binary);
    EXPECT_EQ(fake.accepted[0].bytes, row.bytes);
  }
}

TEST(LayerWrite, ANullTextIsRefusedWithoutACall) {
  FakeFileLogger fake;
  FakeUdpLogger udp;
  FileLogger owner(&fake);
  UdpLogger udpOwner(&udp);
  // A typed pointer, so that the calls below pick the overload for C strings.
  const char* none = nullptr;
  EXPECT_FALSE(owner.Write(none));
  EXPECT_FALSE(udpOwner.Write(none));
  EXPECT_EQ(fake.writeCalls + udp.writeCalls, 0);
}

TEST(LayerWrite, AnswersWhatTheLoggerAnswers) {
  FakeFileLogger fake;
  FileLogger owner(&fake);
  fake.refusals = 2;
  EXPECT_FALSE(owner.Write("refused"));
  EXPECT_FALSE(owner.Write(std::string_view("refused")));
  EXPECT_TRUE(owner.Write("taken"));
  // Three calls for three writes. A hidden retry would have used up a refusal and raised this
  // count.
  EXPECT_EQ(fake.writeCalls, 3) << "Write must never try a second time";
}

TEST(LayerWrite, UdpTextsGoAsTheirBytesZeroBytesIncluded) {
  FakeUdpLogger fake;
  UdpLogger owner(&fake);
  const std::string zeroInside("a\0b", 3);
  EXPECT_TRUE(owner.Write(std::string_view(zeroInside)));
  ASSERT_EQ(fake.accepted.size(), 1u);
  // The text slot ends at the first zero byte and would deliver only "a", so the UDP owner sends
  // text through the binary slot.
  EXPECT_TRUE(fake.accepted[0].binary);
  EXPECT_EQ(fake.accepted[0].bytes, zeroInside);
}

TEST(LayerWrite, ByteRangesAreCountedInBytes) {
  FakeFileLogger fake;
  FileLogger owner(&fake);
  const std::vector<unsigned char> bytes = {0x00, 0x01, 0xFF};
  // Two elements of two bytes each have to arrive as length 4, not 2. Only the length is checked,
  // because the bytes depend on the machine's byte order.
  const std::array<std::uint16_t, 2> words = {0x0102, 0x0304};
  EXPECT_TRUE(owner.WriteBinary(bytes));
  EXPECT_TRUE(owner.WriteBinary(words));
  EXPECT_TRUE(owner.WriteBinary(std::string_view("xyz")));
  ASSERT_EQ(fake.accepted.size(), 3u);
  // The length is given because the literal begins with a zero byte and would otherwise make an
  // empty string.
  EXPECT_EQ(fake.accepted[0].bytes, std::string("\x00\x01\xFF", 3));
  EXPECT_EQ(fake.accepted[1].length, 4u);
  EXPECT_EQ(fake.accepted[2].bytes, "xyz");
}

TEST(LayerWrite, ASizeBeyondFourGibibytesDoesNotWrapToASmallOne) {
  if constexpr (sizeof(std::size_t) > sizeof(std::uint32_t)) {
    FakeFileLogger fake;
    FileLogger owner(&fake);
    const char byte = 'x';
    // Never read: the fake records the length only.
    const std::size_t huge = (std::size_t{1} << 32) + 5;
    EXPECT_TRUE(owner.WriteBinary(&byte, huge));
    ASSERT_EQ(fake.accepted.size(), 1u);
    // Plain truncation to 32 bits would turn 2^32 + 5 into 5 and quietly write a tiny entry; the
    // layer has to pass the largest length instead.
    EXPECT_EQ(fake.accepted[0].length, UINT32_MAX);
  } else {
    GTEST_SKIP() << "a size_t of 32 bits cannot pass 4 GiB";
  }
}

// A waiting write against a logger that refuses `refusals` times first
// (below zero: always).
struct WaitRow {
  const char* what;
  int refusals;
  std::chrono::steady_clock::duration wait;
  bool taken;
  int calls;
};

TEST(LayerWaitingWrite, RetriesUntilTakenAndTriesOnceWithoutAWait) {
  // The number of calls is the refusals plus the one that is taken: 3 refusals give 4 calls, 50
  // give 51. The long waits are ceilings that a passing run does not use up. Without a positive
  // wait there is still exactly one try.
  const WaitRow rows[] = {
      {"taken at once", 0, std::chrono::seconds(10), true, 1},
      {"taken at the fourth try", 3, std::chrono::seconds(60), true, 4},
      {"taken after many tries", 50, std::chrono::seconds(60), true, 51},
      {"no wait", -1, std::chrono::seconds(0), false, 1},
      {"a negative wait", -1, -std::chrono::seconds(5), false, 1},
  };
  for (const WaitRow& row : rows) {
    SCOPED_TRACE(row.what);
    FakeFileLogger fake;
    FileLogger owner(&fake);
    fake.refusals = row.refusals;
    EXPECT_EQ(owner.WriteWaiting("entry", row.wait), row.taken);
    // An exact count also shows that no further try follows once the entry is taken.
    EXPECT_EQ(fake.writeCalls, row.calls);
    EXPECT_EQ(fake.accepted.size(), row.taken ? 1u : 0u);
  }
}

// Waits too long for the clock to add to now are waits without an end, not
// deadlines in the past.
template <class Duration>
void ExpectALongWaitRetries(const char* what, Duration wait) {
  SCOPED_TRACE(what);
  FakeFileLogger fake;
  FileLogger owner(&fake);
  // Two refusals tell the cases apart: a deadline that had wrapped into the past would give up
  // before the third call.
  fake.refusals = 2;
  EXPECT_TRUE(owner.WriteWaiting("entry", wait));
  EXPECT_EQ(fake.writeCalls, 3);
}

// In nanoseconds, hours::max is far beyond 64 bits, and 1e300 seconds fits no integer at all. The
// two largest integer durations can be represented but overflow once the current time is added. A
// year, about 3.2e16 nanoseconds, fits easily and checks that an ordinary long wait works too.
TEST(LayerWaitingWrite, TheLongestWaitsDoNotOverflowTheDeadline) {
  ExpectALongWaitRetries("hours::max", std::chrono::hours::max());
  ExpectALongWaitRetries("nanoseconds::max", std::chrono::nanoseconds::max());
  ExpectALongWaitRetries("steady_clock::duration::max", std::chrono::steady_clock::duration::max());
  ExpectALongWaitRetries("1e300 seconds as a double", std::chrono::duration<double>(1e300));
  ExpectALongWaitRetries("a year", std::chrono::hours(24 * 365));
}

TEST(LayerWaitingWrite, GivesUpOnceTheWaitHasPassed) {
  FakeFileLogger fake;
  FileLogger owner(&fake);
  fake.refusals = -1;
  EXPECT_FALSE(owner.WriteWaiting("entry", 20ms));
  EXPECT_FALSE(owner.WriteBinaryWaiting(std::string_view("entry"), 20ms));
  // Each of the two writes tries at least once; how many more tries fit into 20 ms depends on the
  // machine.
  EXPECT_GE(fake.writeCalls, 2);
  EXPECT_TRUE(fake.accepted.empty());
}

TEST(LayerWaitingWrite, ZeroBytesGoAsBinaryAndEmptyBinaryIsRefusedAtOnce) {
  FakeFileLogger fake;
  FileLogger owner(&fake);
  fake.refusals = 2;
  const std::string zeroInside("a\0b", 3);
  EXPECT_TRUE(owner.WriteWaiting(zeroInside, 10s));
  ASSERT_EQ(fake.accepted.size(), 1u);
  EXPECT_TRUE(fake.accepted[0].binary);
  EXPECT_EQ(fake.accepted[0].bytes, zeroInside);
  // The fake has used up its refusals by now and would take anything, so an unchanged count proves
  // that the layer itself turned the empty entries away.
  const int calls = fake.writeCalls;
  EXPECT_FALSE(owner.WriteBinaryWaiting(qxcommon::Bytes(nullptr, 0), 1h));
  EXPECT_FALSE(owner.WriteBinaryWaiting(std::string_view(), 1h));
  EXPECT_EQ(fake.writeCalls, calls);
}

// A formatted entry as it reaches a file logger.
struct FormatRow {
  const char* what;
  bool written;
  std::string text;
};

TEST(LayerFormat, PrintfAndTheLevelTagsFormatOneTextEntry) {
  FakeFileLogger fake;
  FileLogger owner(&fake);
  const std::string wide(5000, 'w');
  // Building the rows makes the writes. The elements of a braced list are evaluated in order, so
  // the fake's entry i belongs to row i. The tag counts towards the limit: "[INF] " takes 6
  // characters and leaves kMaxFileText - 6 for the message.
  const FormatRow rows[] = {
      {"printf", owner.Printf("%d workers on %s", 4, "cpu0"), "4 workers on cpu0"},
      {"no arguments", owner.Printf("100%%"), "100%"},
      {"debug", owner.Debug("%u", 1u), "[DBG] 1"},
      {"info", owner.Info("started %d workers", 4), "[INF] started 4 workers"},
      {"warn", owner.Warn("%s", "low"), "[WRN] low"},
      {"critical", owner.Critical("%.1f", 2.5), "[CRT] 2.5"},
      {"level as argument", owner.Printf(qxcommon::Level::kWarn, "%zu", std::size_t{7}),
       "[WRN] 7"},
      {"cut", owner.Printf("%s", wide.c_str()), std::string(qxcommon::kMaxFileText, 'w')},
      {"cut with a tag", owner.Info("%s", wide.c_str()),
       "[INF] " + std::string(qxcommon::kMaxFileText - 6, 'w')},
  };
  // Stops the test here if an entry is missing or extra, since the loop pairs both lists by index.
  ASSERT_EQ(fake.accepted.size(), sizeof rows / sizeof rows[0]);
  for (std::size_t i = 0; i < fake.accepted.size(); ++i) {
    SCOPED_TRACE(rows[i].what);
    EXPECT_TRUE(rows[i].written);
    EXPECT_FALSE(fake.accepted[i].binary);
    EXPECT_EQ(fake.accepted[i].bytes, rows[i].text);
  }
}

TEST(LayerFormat, AZeroByteInTheMessageMakesABinaryEntryAndANullFormatWritesNothing) {
  FakeFileLogger fake;
  FileLogger owner(&fake);
  // The formatted result is three bytes long with a zero in the middle, so its length has to come
  // from the formatting and not from a search for the terminator.
  EXPECT_TRUE(owner.Printf("a%cb", 0));
  ASSERT_EQ(fake.accepted.size(), 1u);
  EXPECT_TRUE(fake.accepted[0].binary);
  EXPECT_EQ(fake.accepted[0].bytes, std::string("a\0b", 3));
  const char* none = nullptr;
  EXPECT_FALSE(owner.Printf(none, 1));
  EXPECT_FALSE(owner.Info(none, 1));
  // Still the one call from the first Printf: a null format does not even leave a bare "[INF] "
  // tag behind.
  EXPECT_EQ(fake.writeCalls, 1);
}

TEST(LayerFormat, UdpMessagesGoAsTheirBytesUpToOneDatagramsPayload) {
  FakeUdpLogger fake;
  UdpLogger owner(&fake);
  const std::string wide(qxcommon::kMaxUdpEntry + 10, 'w');
  EXPECT_TRUE(owner.Warn("%d left", 3));
  EXPECT_TRUE(owner.Printf("%s", wide.c_str()));
  ASSERT_EQ(fake.accepted.size(), 2u);
  EXPECT_EQ(fake.accepted[0].bytes, "[WRN] 3 left");
  // The excess is dropped rather than sent as a second entry, as the count of two above confirms.
  EXPECT_EQ(fake.accepted[1].bytes, std::string(qxcommon::kMaxUdpPayload, 'w'));
}

#if QXCOMMON_HAVE_FMT && defined(QXTEST_LINKS_FMT)
TEST(LayerFormat, FmtStyleMessagesAreFormattedAndCutLikePrintfOnes) {
  FakeFileLogger fake;
  FileLogger owner(&fake);
  const std::string wide(5000, 'w');
  EXPECT_TRUE(owner.Format("{} workers on {}", 4, "cpu0"));
  // Right-aligned in four columns, 7 becomes three spaces and the digit; with the space that ends
  // the tag, four spaces follow "[CRT]".
  EXPECT_TRUE(owner.Format(qxcommon::Level::kCritical, "{:>4}", 7));
  EXPECT_TRUE(owner.Format(qxcommon::Level::kInfo, "{}", wide));
  EXPECT_TRUE(owner.Format("a{}b", '\0'));
  ASSERT_EQ(fake.accepted.size(), 4u);
  EXPECT_EQ(fake.accepted[0].bytes, "4 workers on cpu0");
  EXPECT_EQ(fake.accepted[1].bytes, "[CRT]    7");
  EXPECT_EQ(fake.accepted[2].bytes, "[INF] " + std::string(qxcommon::kMaxFileText - 6, 'w'));
  // The formatted zero character lands in the message as a byte, so the entry switches to binary
  // as with printf.
  EXPECT_TRUE(fake.accepted[3].binary);
  EXPECT_EQ(fake.accepted[3].bytes, std::string("a\0b", 3));
}
#endif

// An Open of a file logger: what the layer answers and what reaches the
// logger's Open.
struct OpenRow {
  const char* what;
  std::string dir;
  std::string name;
  qxcommon::Rollover mode;
  // An empty error code stands for success, and the loop below uses it to decide whether the
  // fake's Open must have been called.
  std::error_code expected;
};

TEST(LayerOpenRules, OpensWhatTheLoggerTakesAndRefusesTheRestBeforeAnyCall) {
  using qxcommon::OpenError;
  using qxcommon::Rollover;
  const std::string name127(qxcommon::kMaxLogName, 'n');
  // A dated path of "<dir>/<name>_YYYY_MM_DD.log": the directory, one
  // separator, the name and 15 characters.
  const std::string dirFor259(qxcommon::kMaxLogPath - 16 - 6, 'd');
  // One trailing separator is not counted, so 259 with a slash still opens; of two, one remains in
  // the sum and makes 260. The last row breaks two rules at once and fixes their order: the
  // separator in the name is reported before the length.
  const OpenRow rows[] = {
      {"daily", "logs", "server", Rollover::kDaily, {}},
      {"no roll-over", "logs", "server", Rollover::kNone, {}},
      {"monthly", "logs", "server", Rollover::kMonthly, {}},
      {"mode 3", "logs", "server", static_cast<Rollover>(3), OpenError::kInvalidArgument},
      {"mode -1", "logs", "server", static_cast<Rollover>(-1), OpenError::kInvalidArgument},
      {"zero byte in the directory", std::string("lo\0gs", 5), "server", Rollover::kDaily,
       OpenError::kInvalidArgument},
      {"zero byte in the name", "logs", std::string("ser\0ver", 7), Rollover::kDaily,
       OpenError::kInvalidArgument},
      {"name of 127", "logs", name127, Rollover::kDaily, {}},
      {"name of 128", "logs", name127 + "n", Rollover::kDaily, OpenError::kPathTooLong},
      {"dated path of 259", dirFor259, "server", Rollover::kDaily, {}},
      {"dated path of 260", dirFor259 + "d", "server", Rollover::kDaily,
       OpenError::kPathTooLong},
      {"dated path of 259 and a trailing slash", dirFor259 + "/", "server", Rollover::kDaily, {}},
      {"dated path of 259 and a trailing backslash", dirFor259 + "\\", "server",
       Rollover::kDaily, {}},
      {"two trailing separators", dirFor259 + "//", "server", Rollover::kDaily,
       OpenError::kPathTooLong},
      {"a slash in the name", "logs", "app/server", Rollover::kDaily,
       OpenError::kNameHasSeparator},
      {"a backslash in the name", "logs", "app\\server", Rollover::kDaily,
       OpenError::kNameHasSeparator},
      {"a name that climbs out", "logs", "../server", Rollover::kDaily,
       OpenError::kNameHasSeparator},
      {"a name that ends in a slash", "logs", "server/", Rollover::kDaily,
       OpenError::kNameHasSeparator},
      {"a separator in a name too long as well", "logs", name127 + "/n", Rollover::kDaily,
       OpenError::kNameHasSeparator},
  };
  for (const OpenRow& row : rows) {
    SCOPED_TRACE(row.what);
    FakeFileLogger fake;
    FileLogger owner(&fake);
    EXPECT_EQ(owner.Open(row.dir, row.name, row.mode), row.expected);
    // An adopted logger stays with its owner even when the open is refused.
    EXPECT_EQ(owner.Get(), &fake);
    if (row.expected) {
      EXPECT_EQ(fake.openCalls, 0);
    } else {
      ASSERT_EQ(fake.openCalls, 1);
      // The directory is passed on exactly as given, including a trailing separator.
      EXPECT_EQ(fake.openedDir, row.dir);
      EXPECT_EQ(fake.openedName, row.name);
      EXPECT_EQ(fake.openedMode, static_cast<std::int32_t>(row.mode));
    }
  }
}

TEST(LayerOpenRules, AnOpenTheLoggerDidNotQueueIsNamedAndTheLoggerKept) {
  FakeFileLogger fake;
  fake.openAnswer = false;
  {
    FileLogger owner(&fake);
    const std::error_code error = owner.Open("logs", "server");
    EXPECT_EQ(error, qxcommon::OpenError::kNotQueued);
    EXPECT_EQ(&error.category(), &qxcommon::OpenErrorCategory());
    EXPECT_STREQ(error.category().name(), "qxcommon");
    // The wording is compared exactly, so a changed message has to be changed here as well.
    EXPECT_EQ(error.message(), "the logger did not queue the open request");
    EXPECT_EQ(std::error_code(qxcommon::OpenError::kNameHasSeparator).message(),
              "the base name holds a path separator ('/' or '\\')");
    EXPECT_EQ(owner.Get(), &fake);
    // A failed Open must not release the logger; the single release comes from the owner's
    // destructor at the end of the block.
    EXPECT_EQ(fake.releases, 0);
  }
  EXPECT_EQ(fake.releases, 1);
}

}  // namespace
