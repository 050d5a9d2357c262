// The logger thread against real writers: records posted straight to its
// queue, files read back from disk.
#include "qxlogger/loggerthread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/platform.h"
#include "qxlogger/loadentries.h"
#include "qxlogger/logfiles.h"
#include "qxlogger/logrecords.h"
#include "support/assertcapture.h"
#include "support/poll.h"
#include "support/seam.h"
#include "support/tempdir.h"

namespace {

using qxtest::LogPath;
using qxtest::ReadEntries;
using Entries = std::vector<std::string>;

bool PostOpen(CLoggerThread& thread, std::uint32_t id, const std::string& dir,
              const std::string& name, std::int32_t mode = 0) {
  LogRecordBuffer buf;
  return thread.Post(buf, BuildOpenRecord(buf, id, mode, dir.c_str(), name.c_str()));
}

bool PostText(CLoggerThread& thread, std::uint32_t id, const std::string& text) {
  LogRecordBuffer buf;
  return thread.Post(buf, BuildTextRecord(buf, id, text.c_str()));
}

bool PostClose(CLoggerThread& thread, std::uint32_t id) {
  LogRecordBuffer buf;
  return thread.Post(buf, BuildCloseRecord(buf, id));
}

// A head of the test's own choosing followed by `payload` bytes of 'z'.
bool PostRaw(CLoggerThread& thread, std::uint16_t cmd, std::uint16_t wLen, std::uint32_t id,
             std::size_t payload) {
  std::vector<unsigned char> record(sizeof(SLogHead) + payload, 'z');
  const SLogHead head{wLen, cmd, id};
  std::memcpy(record.data(), &head, sizeof head);
  return thread.Post(record.data(), static_cast<std::int32_t>(record.size()));
}

// The logger thread's idle wait and its monotonic clock, replaced through
// the seam while an IdleWaitProbe lives. Each wait is counted with the time
// it asks for, runs the test's step on the logger thread (after the flushes
// that were due, before the sleep), then waits for real for the probe's time
// (or for what the thread asked, when that is shorter and the probe is told
// so), and its answer is counted. The probe's clock stands still but for
// the waits: one that times out moves it on by the time the thread asked
// for, as if the thread had slept all of it; one a host ends moves it by a
// microsecond.
using WaitFunction = qxplat::WaitResult (*)(qxplat::Event*, std::uint32_t);
WaitFunction g_realWait = nullptr;
const std::function<void(int, std::uint32_t)>* g_step = nullptr;
std::atomic<std::uint32_t> g_waitMs{0};
std::atomic<bool> g_capAtAsked{false};
std::atomic<std::uint64_t> g_monoUs{0};
std::atomic<int> g_polls{0};
std::atomic<int> g_woken{0};
std::atomic<int> g_timedOut{0};

// 1: the next wait lasts until the thread is woken, whatever it asked;
// 2: a wait does so now. ProbeWait sets it back to 0 once woken.
std::atomic<int> g_holdNext{0};

qxplat::WaitResult ProbeWait(qxplat::Event* event, std::uint32_t ms) {
  const int poll = ++g_polls;
  if (g_step != nullptr) (*g_step)(poll, ms);
  int next = 1;
  if (g_holdNext.compare_exchange_strong(next, 2)) {
    qxplat::WaitResult result;
    do {
      result = g_realWait(event, 1000);
    } while (result != qxplat::WaitResult::kTaken);
    ++g_woken;
    g_monoUs += 1;
    g_holdNext = 0;
    return result;
  }
  const std::uint32_t real = g_capAtAsked && ms < g_waitMs.load() ? ms : g_waitMs.load();
  const qxplat::WaitResult result = g_realWait(event, real);
  if (result == qxplat::WaitResult::kTaken) {
    ++g_woken;
    g_monoUs += 1;
  } else {
    ++g_timedOut;
    g_monoUs += static_cast<std::uint64_t>(ms) * 1000u;
  }
  return result;
}

std::uint64_t ProbeNow() { return g_monoUs.load(); }

class IdleWaitProbe {
 public:
  explicit IdleWaitProbe(std::uint32_t waitMs,
                         const std::function<void(int, std::uint32_t)>* step = nullptr,
                         bool capAtAsked = false)
      : m_state(waitMs, step, capAtAsked) {}
  IdleWaitProbe(const IdleWaitProbe&) = delete;
  IdleWaitProbe& operator=(const IdleWaitProbe&) = delete;

 private:
  // The probe's state, set before its seam entries are changed and its step
  // forgotten only after they are put back.
  struct State {
    State(std::uint32_t waitMs, const std::function<void(int, std::uint32_t)>* step,
          bool capAtAsked) {
      g_realWait = qxplat::GetSeam().waitEvent.load();
      g_step = step;
      g_waitMs = waitMs;
      g_capAtAsked = capAtAsked;
      g_monoUs = 1000000000u;
      g_polls = 0;
      g_woken = 0;
      g_timedOut = 0;
      g_holdNext = 0;
    }
    ~State() { g_step = nullptr; }
  };

  const State m_state;
  const qxtest::SeamSwap<&qxplat::Seam::monotonicNow> m_clock{&ProbeNow};
  const qxtest::SeamSwap<&qxplat::Seam::waitEvent> m_wait{&ProbeWait};
};

class LoggerThreadTest : public ::testing::Test {
 protected:
  qxtest::FixedClock clock;
  qxtest::AssertCapture asserts;
  qxtest::TempDir dir;

  int Asserted(const char* expression) const { return asserts.Count(expression, "loggerthread"); }
};

TEST_F(LoggerThreadTest, CarriesOutInterleavedRecordsInQueueOrderEachByItsWriter) {
  CLoggerThread thread;
  ASSERT_TRUE(PostOpen(thread, 1, dir.path(), "one"));
  ASSERT_TRUE(PostOpen(thread, 2, dir.path(), "two"));
  ASSERT_TRUE(PostText(thread, 1, "a1"));
  ASSERT_TRUE(PostText(thread, 2, "b1"));
  ASSERT_TRUE(PostText(thread, 3, "never opened"));  // dropped without a word
  ASSERT_TRUE(PostText(thread, 1, "a2"));
  LogRecordBuffer buf;
  const unsigned char bytes[] = {0x00, 0x0a, 0xff};
  ASSERT_TRUE(thread.Post(buf, BuildBinaryRecord(buf, 2, bytes, sizeof bytes)));
  ASSERT_TRUE(PostClose(thread, 1));
  ASSERT_TRUE(PostClose(thread, 2));
  ASSERT_TRUE(thread.Start());
  thread.Stop();

  EXPECT_EQ(ReadEntries(LogPath(dir.path(), "one")), (Entries{"a1", "a2"}));
  EXPECT_EQ(ReadEntries(LogPath(dir.path(), "two")), (Entries{"b1", "0 a ff "}));
  EXPECT_EQ(qxtest::FilesBelow(dir.path()).size(), 2u);
  EXPECT_TRUE(asserts.Reports().empty());
}

TEST_F(LoggerThreadTest, SecondOpenForOneIdentifierClosesTheFirstFileAndUsesTheSecond) {
  CLoggerThread thread;
  const std::string first = LogPath(dir.path(), "first");
  ASSERT_TRUE(PostOpen(thread, 5, dir.path(), "first"));
  ASSERT_TRUE(PostText(thread, 5, "one"));
  ASSERT_TRUE(PostOpen(thread, 5, dir.path(), "second"));
  ASSERT_TRUE(PostText(thread, 5, "two"));
  ASSERT_TRUE(thread.Start());
  // The first file is closed at the second open, while the thread runs.
  EXPECT_TRUE(qxtest::WaitFor([&] {
    return thread.QueuedBytes() == 0 && qxtest::OpenDescriptorsTo(first) == 0 &&
           ReadEntries(first) == Entries{"one"};
  }));
  EXPECT_EQ(Asserted("false"), 1);
  ASSERT_TRUE(PostClose(thread, 5));
  thread.Stop();

  EXPECT_EQ(ReadEntries(LogPath(dir.path(), "second")), (Entries{"two"}));
  EXPECT_EQ(Asserted("false"), 1);
}

TEST_F(LoggerThreadTest, CloseWithoutWriterIsReportedAndChangesNothing) {
  CLoggerThread thread;
  ASSERT_TRUE(PostOpen(thread, 1, dir.path(), "kept"));
  ASSERT_TRUE(PostClose(thread, 9));
  ASSERT_TRUE(PostText(thread, 1, "still written"));
  ASSERT_TRUE(thread.Start());
  thread.Stop();

  EXPECT_EQ(Asserted("false"), 1);
  EXPECT_EQ(asserts.Reports().size(), 1u);
  EXPECT_EQ(ReadEntries(LogPath(dir.path(), "kept")), (Entries{"still written"}));
}

TEST_F(LoggerThreadTest, FullQueueRefusesARecordAndTakesItOnceDrained) {
  CLoggerThread thread;
  // Before Start nothing is taken out: 1,164 + 63 x 4,096 + 2,928 = 262,140
  // bytes stored, which leaves room for 3 more.
  ASSERT_TRUE(PostOpen(thread, 1, dir.path(), "full"));
  const std::string longest(kLogTextMax, 'x');
  for (int i = 0; i < 63; ++i) ASSERT_TRUE(PostText(thread, 1, longest));
  const std::string rest(2928 - sizeof(SLogHead) - 1, 'y');
  ASSERT_TRUE(PostText(thread, 1, rest));
  ASSERT_EQ(thread.QueuedBytes(), 262140);
  EXPECT_FALSE(PostText(thread, 1, ""));  // 9 bytes
  EXPECT_EQ(thread.QueuedBytes(), 262140);

  ASSERT_TRUE(thread.Start());
  ASSERT_TRUE(qxtest::WaitFor([&] { return thread.QueuedBytes() == 0; }));
  EXPECT_TRUE(PostText(thread, 1, ""));
  ASSERT_TRUE(PostClose(thread, 1));
  thread.Stop();

  Entries expected(63, longest);
  expected.push_back(rest);
  expected.push_back("");
  EXPECT_EQ(ReadEntries(LogPath(dir.path(), "full")), expected);
}

TEST_F(LoggerThreadTest, IdleThreadSleepsDeepUntilAPostAndFlushesAnEntryAQuarterSecondOld) {
  // What the thread saw at each poll: the time it asked to sleep, the probe
  // clock and whether the file held the entry yet.
  struct Poll {
    std::uint32_t askedMs;
    std::uint64_t monoUs;
    bool written;
  };
  std::mutex lock;
  std::vector<Poll> polls;
  const std::string path = LogPath(dir.path(), "idle");
  const std::function<void(int, std::uint32_t)> step = [&](int, std::uint32_t ms) {
    const bool written = !qxtest::ReadFile(path).empty();
    std::lock_guard<std::mutex> hold(lock);
    polls.push_back(Poll{ms, g_monoUs.load(), written});
  };
  IdleWaitProbe probe(20, &step, true);
  CLoggerThread thread;
  ASSERT_TRUE(PostOpen(thread, 1, dir.path(), "idle"));
  ASSERT_TRUE(thread.Start());

  // Nothing queued and nothing unwritten: each sleep is a deep one, so the
  // thread wakes by itself at most once a second of its clock.
  ASSERT_TRUE(qxtest::WaitFor([] { return g_polls >= 3; }));
  // The next sleep lasts until the thread is woken; once it is under way,
  // the test posts.
  g_holdNext = 1;
  ASSERT_TRUE(qxtest::WaitFor([] { return g_holdNext == 2; }));
  {
    std::lock_guard<std::mutex> hold(lock);
    for (const Poll& p : polls) EXPECT_EQ(p.askedMs, CLoggerThread::kDeepSleepMs);
  }
  EXPECT_EQ(thread.HostWakeUps(), 0u);

  // The first entry posted wakes it at once, however small.
  const std::size_t before = polls.size();
  ASSERT_TRUE(PostText(thread, 1, "entry"));
  ASSERT_TRUE(qxtest::WaitFor([] { return g_woken == 1; }));
  EXPECT_EQ(thread.HostWakeUps(), 1u);
  const std::uint64_t posted = g_monoUs.load();

  // It is written once it has waited 250 ms, and not before; meanwhile the
  // thread sleeps steps, and once it is written deep sleeps again.
  g_waitMs = 0;
  ASSERT_TRUE(qxtest::WaitFor([&] {
    std::lock_guard<std::mutex> hold(lock);
    return polls.size() > before + 1 && polls.back().written;
  }));
  // What the thread did up to here; the close record changes it.
  std::vector<Poll> seen;
  {
    std::lock_guard<std::mutex> hold(lock);
    seen = polls;
  }
  ASSERT_TRUE(PostClose(thread, 1));
  thread.Stop();
  const std::uint64_t ageUs = CLoggerThread::kFlushAgeMs * 1000u;
  bool flushed = false;
  for (std::size_t i = before + 1; i < seen.size(); ++i) {
    const Poll& p = seen[i];
    SCOPED_TRACE("poll " + std::to_string(i));
    if (!flushed && p.written) {
      flushed = true;
      EXPECT_GE(p.monoUs - posted, ageUs);
    }
    if (flushed) {
      EXPECT_TRUE(p.written);
      EXPECT_EQ(p.askedMs, CLoggerThread::kDeepSleepMs);
    } else {
      EXPECT_LT(p.monoUs - posted, ageUs);
      EXPECT_LE(p.askedMs, CLoggerThread::kIdleStepMs);
    }
  }
  EXPECT_TRUE(flushed);
  EXPECT_EQ(ReadEntries(path), Entries{"entry"});
}

TEST_F(LoggerThreadTest, StepSleepingThreadIsWokenByAFilledQueueButNotByASmallRecord) {
  // Each idle wait lasts 300 ms unless the thread is woken.
  IdleWaitProbe probe(300);
  CLoggerThread thread;
  ASSERT_TRUE(PostOpen(thread, 1, dir.path(), "wake"));
  ASSERT_TRUE(thread.Start());
  ASSERT_TRUE(qxtest::WaitFor([] { return g_polls == 1; }));

  // The first entry wakes the deeply sleeping thread and stays unwritten, so
  // from then on the thread sleeps in steps.
  ASSERT_TRUE(PostText(thread, 1, "unwritten"));
  ASSERT_TRUE(qxtest::WaitFor([] { return g_polls == 2; }));
  EXPECT_EQ(g_woken.load(), 1);

  // A small record lies in the queue until the step ends by itself.
  ASSERT_TRUE(PostText(thread, 1, "small"));
  ASSERT_TRUE(qxtest::WaitFor([] { return g_polls == 3; }));
  EXPECT_EQ(g_timedOut.load(), 1);
  EXPECT_EQ(g_woken.load(), 1);
  EXPECT_EQ(thread.HostWakeUps(), 1u);

  // Records that fill the queue to the threshold wake the sleeping thread at
  // once, with one wake-up. The last of them is the one that reaches it, so
  // no record follows the wake-up and the thread takes them all.
  const std::string big(kLogTextMax, 'b');
  Entries expected{"unwritten", "small"};
  const int wakeBytes = CLoggerThread::kQueueSize / CLoggerThread::kWakeFraction;
  const int recordBytes = static_cast<int>(kLogRecordSize);
  const int bigRecords = (wakeBytes + recordBytes - 1) / recordBytes;
  for (int i = 0; i < bigRecords; ++i) {
    ASSERT_TRUE(PostText(thread, 1, big));
    expected.push_back(big);
  }
  ASSERT_TRUE(qxtest::WaitFor([] { return g_woken == 2; }));
  EXPECT_EQ(g_timedOut.load(), 1);
  EXPECT_EQ(thread.HostWakeUps(), 2u);

  // Once the thread has taken them out and sleeps a step again, a small
  // record lies there again: the host's last look at the ring showed it an
  // eighth full, but the ring is empty, and that is what counts.
  ASSERT_TRUE(qxtest::WaitFor([] { return g_polls == 4; }));
  ASSERT_EQ(thread.QueuedBytes(), 0);
  ASSERT_TRUE(PostText(thread, 1, "small again"));
  expected.push_back("small again");
  ASSERT_TRUE(qxtest::WaitFor([] { return g_polls == 5; }));
  EXPECT_EQ(g_timedOut.load(), 2);
  EXPECT_EQ(g_woken.load(), 2);
  EXPECT_EQ(thread.HostWakeUps(), 2u);
  ASSERT_TRUE(PostClose(thread, 1));
  thread.Stop();
  EXPECT_EQ(ReadEntries(LogPath(dir.path(), "wake")), expected);
}

// The step sleep adapts to the stream: a step that a host's record woke, or
// that gathered half of what wakes the thread, is followed by one half as
// long (down to 1 ms); one that gathered less than an eighth of that, by one
// twice as long (up to kIdleStepMs); one in between leaves it as it is. The
// test's step posts the records itself, on the logger thread, while the
// thread lies in the step (the thread marked asleep, as a host would find
// it), so each step gathers exactly what the row says; the probe's waits
// end at once, and its clock moves by what each step asked.
TEST_F(LoggerThreadTest, StepSleepHalvesWhenTheStreamFillsItAndDoublesWhenItIsThin) {
  // Records of kLogRecordSize bytes: 8 of them are what wakes the thread.
  constexpr int kRecordsThatWake =
      CLoggerThread::kQueueSize / CLoggerThread::kWakeFraction / static_cast<int>(kLogRecordSize);
  static_assert(kRecordsThatWake == 8, "the rows below count records of 4,096 bytes");
  struct Row {
    const char* what;
    std::uint32_t askedMs;  // the step this poll asks for
    int records;            // posted during it
  };
  const Row rows[] = {
      {"the first step is the longest", CLoggerThread::kIdleStepMs, kRecordsThatWake + 1},
      {"a step a host woke is followed by one half as long", 5, kRecordsThatWake + 1},
      {"and again", 2, kRecordsThatWake + 1},
      {"down to a millisecond", 1, kRecordsThatWake + 1},
      {"and no shorter", 1, 0},
      {"a step that gathered nothing is followed by one twice as long", 2, 0},
      {"and again", 4, 2},
      {"a step that gathered a quarter of a wake-up's fill leaves it as it is", 4, 0},
      {"twice as long again", 8, 0},
      {"up to the longest step", CLoggerThread::kIdleStepMs, 0},
      {"and no longer", CLoggerThread::kIdleStepMs, kRecordsThatWake / 2 + 1},
      {"half a wake-up's fill, without waking the thread, halves it too", 5, 0},
  };
  constexpr int kRows = static_cast<int>(sizeof rows / sizeof rows[0]);
  const std::string big(kLogTextMax, 'b');
  // Set by the test before the step runs it; written and read on the logger
  // thread, then read by the test once `done` is set.
  CLoggerThread* running = nullptr;
  std::vector<std::uint32_t> asked;
  std::vector<std::uint32_t> wakeUps;
  std::atomic<bool> stepping{false};
  std::atomic<bool> done{false};
  int posted = 0;
  const std::function<void(int, std::uint32_t)> step = [&](int, std::uint32_t ms) {
    const int row = static_cast<int>(asked.size());
    // The rows start at the first step once the thread has taken the entry
    // that stays unwritten.
    if (done.load() || (row == 0 && (!stepping.load() || ms != CLoggerThread::kIdleStepMs ||
                                     running->QueuedBytes() != 0))) {
      return;
    }
    asked.push_back(ms);
    wakeUps.push_back(running->HostWakeUps());
    for (int i = 0; i < rows[row].records; ++i) {
      if (PostText(*running, 1, big)) ++posted;
    }
    if (row + 1 == kRows) done.store(true);
  };
  IdleWaitProbe probe(0, &step);
  CLoggerThread thread;
  running = &thread;
  ASSERT_TRUE(PostOpen(thread, 1, dir.path(), "steps"));
  // The thread's first sleep lasts until the entry below wakes it: no idle
  // time gathers before (every writer is flushed after kFlushIdleMs of it).
  g_holdNext = 1;
  ASSERT_TRUE(thread.Start());
  ASSERT_TRUE(qxtest::WaitFor([] { return g_holdNext == 2; }));
  // The entry stays unwritten for a quarter second of the probe's clock, so
  // the thread sleeps in steps from its first step on; the rows' steps add
  // up to less than that.
  stepping.store(true);
  ASSERT_TRUE(PostText(thread, 1, "unwritten"));
  const bool stepped = qxtest::WaitFor([&] { return done.load(); });
  EXPECT_TRUE(stepped) << "the thread did not step through the rows";
  g_waitMs = 1000;
  EXPECT_TRUE(PostClose(thread, 1));
  thread.Stop();
  if (!stepped) return;

  ASSERT_EQ(static_cast<int>(asked.size()), kRows);
  for (int i = 0; i < kRows; ++i) {
    SCOPED_TRACE(rows[i].what);
    EXPECT_EQ(asked[static_cast<std::size_t>(i)], rows[i].askedMs);
    // Only the rows that post a wake-up's fill wake the thread.
    if (i + 1 < kRows) {
      const std::uint32_t woke =
          wakeUps[static_cast<std::size_t>(i) + 1] - wakeUps[static_cast<std::size_t>(i)];
      EXPECT_EQ(woke, rows[i].records > kRecordsThatWake ? 1u : 0u);
    }
  }
  int expectedPosts = 0;
  for (const Row& row : rows) expectedPosts += row.records;
  EXPECT_EQ(posted, expectedPosts) << "a record was refused";
  EXPECT_EQ(ReadEntries(LogPath(dir.path(), "steps")).size(),
            static_cast<std::size_t>(expectedPosts) + 1);
}

TEST_F(LoggerThreadTest, HostsWakingTheThreadFromManyThreadsLoseAndReorderNothing) {
  // Eight hosts write in rounds: each posts its part of the round (retrying
  // refused records), then all pause so that the thread falls asleep, and
  // the next round starts them together, so several hosts find the thread
  // asleep and race to wake it.
  // Idle steps of a second: the thread is woken by the hosts, not by its
  // step, however slowly they post (under a sanitizer, say).
  IdleWaitProbe probe(1000);
  constexpr int kHosts = 8;
  constexpr int kPerRound = 250;
  const int perHost = qxtest::UnderSanitizer() ? 10000 : 100000;
  const int rounds = perHost / kPerRound;
  CLoggerThread thread;
  ASSERT_TRUE(PostOpen(thread, 1, dir.path(), "shared"));
  ASSERT_TRUE(thread.Start());
  std::atomic<int> round{0};
  std::atomic<int> finished{0};
  std::vector<std::thread> hosts;
  for (int t = 0; t < kHosts; ++t) {
    hosts.emplace_back([&, t] {
      int seq = 0;
      for (int r = 1; r <= rounds; ++r) {
        qxtest::Backoff waiting;
        while (round.load() < r) waiting.Pause();
        for (int i = 0; i < kPerRound; ++i) {
          const std::string entry = qxtest::MakeEntry(t, seq++);
          qxtest::Backoff refused;
          while (!PostText(thread, 1, entry)) refused.Pause();
        }
        ++finished;
      }
    });
  }
  for (int r = 1; r <= rounds; ++r) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    round = r;
    qxtest::Backoff waiting;
    while (finished.load() < r * kHosts) waiting.Pause();
  }
  for (std::thread& h : hosts) h.join();
  ASSERT_TRUE(PostClose(thread, 1));
  thread.Stop();

  qxtest::ExpectEveryEntryOnceInOrder(ReadEntries(LogPath(dir.path(), "shared")),
                                      {0, 1, 2, 3, 4, 5, 6, 7}, perHost);
  EXPECT_GT(thread.HostWakeUps(), 0u);
  // Never more than one wake-up per time the thread lay down.
  EXPECT_LE(thread.HostWakeUps(), thread.Sleeps());
}

TEST_F(LoggerThreadTest, StopCarriesOutTheQueueThenClosesEveryWriterLeft) {
  CLoggerThread thread;
  const std::string closed = LogPath(dir.path(), "closed");
  const std::string left = LogPath(dir.path(), "left");
  ASSERT_TRUE(PostOpen(thread, 1, dir.path(), "closed"));
  ASSERT_TRUE(PostOpen(thread, 2, dir.path(), "left"));
  Entries expected;
  for (int i = 0; i < 500; ++i) {
    expected.push_back("entry " + std::to_string(i));
    ASSERT_TRUE(PostText(thread, 1, expected.back()));
    ASSERT_TRUE(PostText(thread, 2, expected.back()));
  }
  ASSERT_TRUE(PostClose(thread, 1));
  // Writer 2 gets no close record: Stop must destroy it.
  ASSERT_TRUE(thread.Start());
  thread.Stop();

  EXPECT_EQ(thread.QueuedBytes(), 0);
  EXPECT_EQ(ReadEntries(closed), expected);
  EXPECT_EQ(ReadEntries(left), expected);
  EXPECT_EQ(qxtest::OpenDescriptorsTo(closed), 0);
  EXPECT_EQ(qxtest::OpenDescriptorsTo(left), 0);
  EXPECT_TRUE(asserts.Reports().empty());
}

TEST_F(LoggerThreadTest, StartTwiceRunsOneThread) {
  const int before = qxtest::BaselineThreadCount();
  CLoggerThread thread;
  ASSERT_TRUE(thread.Start());
  ASSERT_TRUE(thread.Start());
  EXPECT_TRUE(qxtest::ThreadCountBecomes(before + 1));
  thread.Stop();
  EXPECT_TRUE(qxtest::ThreadCountBecomes(before));
}

TEST_F(LoggerThreadTest, BrokenHeadsAreReportedAndNeverReadPastTheBuffer) {
  struct Row {
    const char* what;
    std::uint16_t cmd;
    std::uint16_t wLen;
    std::size_t payload;     // bytes posted behind the head
    const char* expression;  // the report expected
    bool discards;           // whether the records behind it are lost
  };
  const Row rows[] = {
      {"text head announcing 4,089 bytes", LOG_CMD_TEXT, 4089, 4089,
       "stHead.wLen <= sizeof(Buf)-sizeof(SLogHead)", true},
      {"open head announcing 65,535 bytes", LOG_CMD_OPEN, 65535, 2000,
       "stHead.wLen <= sizeof(Buf)-sizeof(SLogHead)", true},
      {"unknown command with a payload", 9, 16, 16, "false", true},
      {"unknown command without a payload", 0, 0, 0, "false", false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    asserts.Clear();
    qxtest::TempDir rowDir;
    CLoggerThread thread;
    ASSERT_TRUE(PostOpen(thread, 1, rowDir.path(), "log"));
    ASSERT_TRUE(PostText(thread, 1, "before"));
    ASSERT_TRUE(PostRaw(thread, row.cmd, row.wLen, 1, row.payload));
    ASSERT_TRUE(PostText(thread, 1, "behind"));
    ASSERT_TRUE(thread.Start());
    ASSERT_TRUE(qxtest::WaitFor([&] { return thread.QueuedBytes() == 0; }));
    // The queue works again for what is posted afterwards.
    ASSERT_TRUE(PostText(thread, 1, "after"));
    ASSERT_TRUE(PostClose(thread, 1));
    thread.Stop();

    EXPECT_EQ(Asserted(row.expression), 1);
    EXPECT_EQ(asserts.Reports().size(), 1u);
    const Entries expected =
        row.discards ? Entries{"before", "after"} : Entries{"before", "behind", "after"};
    EXPECT_EQ(ReadEntries(LogPath(rowDir.path(), "log")), expected);
  }
}

}  // namespace
