#include "qxthread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <thread>

#include "platform/platform.h"
#include "support/seam.h"
#include "support/testos.h"

namespace {

constexpr std::uint32_t kNoCount = 0xFFFFFFFFu;

// Polls `done` until it holds or a generous bound passes.
bool WaitUntil(const std::function<bool()>& done) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// Gives a thread that should not move a chance to move, so that a fault shows.
void Linger() { std::this_thread::sleep_for(std::chrono::milliseconds(30)); }

// A thread whose body the test chooses; counts Run and OnTerminate calls.
class TestThread : public ZEMA::CQxThread {
 public:
  explicit TestThread(std::function<void()> body = {}) : m_body(std::move(body)) {}

  std::uint32_t Running() const { return m_running; }
  std::uint32_t ThreadId() const { return m_threadId; }
  static std::uint32_t Entry(void* arg) { return ThreadEntry(arg); }

  std::atomic<int> runs{0};
  std::atomic<int> terminations{0};
  std::atomic<std::uint32_t> runThreadId{0};
  std::atomic<int> returns{0};

 protected:
  void Run() override {
    runThreadId.store(qxtest::CurrentThreadId());
    runs.fetch_add(1);
    if (m_body) m_body();
    returns.fetch_add(1);
  }
  void OnTerminate() override { terminations.fetch_add(1); }

 private:
  std::function<void()> m_body;
};

// Runs until asked to stop, counting its rounds. Each round sleeps for a
// moment, so that the test's own thread runs beside it on one core, and the
// sleep is an intercepted libc call, so that ThreadSanitizer, which holds
// signals back until such a call, lets the suspend signal in.
struct Spinner {
  std::atomic<bool> stop{false};
  std::atomic<std::uint64_t> rounds{0};
  std::atomic<bool> leftLoop{false};
  std::atomic<bool> unwound{false};

  void Body() {
    struct Marker {
      std::atomic<bool>* flag;
      ~Marker() { flag->store(true); }
    } marker{&unwound};
    while (!stop.load()) {
      std::this_thread::sleep_for(std::chrono::microseconds(20));
      rounds.fetch_add(1);
    }
    leftLoop.store(true);
  }
  bool Advances() const {
    const std::uint64_t from = rounds.load();
    return WaitUntil([&] { return rounds.load() > from + 100; });
  }
  bool Stands() const {
    const std::uint64_t from = rounds.load();
    Linger();
    return rounds.load() == from;
  }
};

// A thread running a Spinner. However the test ends (a failed assertion
// too), the spinner is told to stop and the thread is resumed and waited for
// before either goes, so no thread runs on in their memory; a thread ended by
// Terminate runs nothing any more and is not waited for.
struct SpinningThread {
  Spinner spin;
  TestThread thread{[this] { spin.Body(); }};

  ~SpinningThread() {
    spin.stop.store(true);
    for (std::uint32_t before = thread.Resume(); before != 0 && before != kNoCount;
         before = thread.Resume()) {
    }
    thread.Wait();
  }
};

// A plain latch for handshakes with a thread's body.
struct Latch {
  std::atomic<bool> open{false};
  void Open() { open.store(true); }
  void Pass() const {
    while (!open.load()) std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
};

TEST(QxThreadTest, IdleObjectDoesNothing) {
  TestThread t;
  EXPECT_EQ(t.Running(), 0u);
  t.Wait();  // returns at once
  t.Terminate();
  EXPECT_EQ(t.terminations.load(), 0) << "Terminate of an idle object called OnTerminate";
  EXPECT_EQ(t.Suspend(), kNoCount);
  EXPECT_EQ(t.Resume(), kNoCount);
  EXPECT_EQ(t.runs.load(), 0);
}

// The platform starts no thread: Start and StartWith answer false and leave
// the object idle, with nothing to suspend, wait for or end.
TEST(QxThreadTest, StartThatFailsLeavesTheObjectIdle) {
  TestThread t;
  {
    const qxtest::SeamFault<&qxplat::Seam::createThread> noThread(qxplat::kNoThread);
    EXPECT_FALSE(t.Start(false));
    EXPECT_FALSE(t.Start(true));
    EXPECT_FALSE(t.StartWith(&TestThread::Entry, &t, false));
  }
  EXPECT_EQ(t.Running(), 0u);
  EXPECT_EQ(t.Suspend(), kNoCount);
  EXPECT_EQ(t.Resume(), kNoCount);
  t.Wait();
  t.Terminate();
  EXPECT_EQ(t.terminations.load(), 0);
  EXPECT_EQ(t.runs.load(), 0);
  ASSERT_TRUE(t.Start(false)) << "a later start";
  t.Wait();
  EXPECT_EQ(t.runs.load(), 1);
}

TEST(QxThreadTest, RunsOnItsOwnThreadAndWaitCollectsIt) {
  std::atomic<int> value{0};
  TestThread t([&] { value.store(42); });
  ASSERT_TRUE(t.Start(false));
  EXPECT_EQ(t.Running(), 1u);
  t.Wait();
  EXPECT_EQ(value.load(), 42);
  EXPECT_EQ(t.Running(), 0u);
  EXPECT_NE(t.ThreadId(), 0u);
  EXPECT_EQ(t.ThreadId(), t.runThreadId.load()) << "identifier is not the running thread's";
  EXPECT_NE(t.ThreadId(), qxtest::CurrentThreadId());
  // The collected thread's handle is gone: nothing to suspend.
  EXPECT_EQ(t.Suspend(), kNoCount);
  EXPECT_EQ(t.Resume(), kNoCount);
}

TEST(QxThreadTest, StartWhileStartedStartsNothing) {
  // However the test ends, the latch opens and the thread is waited for
  // before either goes.
  struct LatchedThread {
    Latch proceed;
    TestThread thread{[this] { proceed.Pass(); }};
    ~LatchedThread() {
      proceed.Open();
      thread.Wait();
    }
  } latched;
  Latch& proceed = latched.proceed;
  TestThread& t = latched.thread;
  ASSERT_TRUE(t.Start(false));
  ASSERT_TRUE(WaitUntil([&] { return t.runs.load() == 1; }));
  EXPECT_TRUE(t.Start(false)) << "second Start while Run is running";
  proceed.Open();
  // Run has returned on its own, but the thread was not waited for yet.
  ASSERT_TRUE(WaitUntil([&] { return t.returns.load() == 1; }));
  EXPECT_TRUE(t.Start(false)) << "Start after Run returned, before Wait";
  EXPECT_EQ(t.Running(), 1u);
  t.Wait();
  EXPECT_EQ(t.runs.load(), 1) << "Run ran again before Wait";

  ASSERT_TRUE(t.Start(false)) << "Start after Wait";
  t.Wait();
  EXPECT_EQ(t.runs.load(), 2);
}

TEST(QxThreadTest, StartedSuspendedWaitsForResume) {
  TestThread t;
  ASSERT_TRUE(t.Start(true));
  EXPECT_EQ(t.Running(), 1u);
  Linger();
  EXPECT_EQ(t.runs.load(), 0) << "Run began before Resume";
  // The count can be raised and lowered before the thread ever runs.
  EXPECT_EQ(t.Suspend(), 1u);
  EXPECT_EQ(t.Resume(), 2u);
  Linger();
  EXPECT_EQ(t.runs.load(), 0) << "Run began while the count was still 1";
  EXPECT_EQ(t.Resume(), 1u);
  ASSERT_TRUE(WaitUntil([&] { return t.runs.load() == 1; }));
  t.Wait();
  EXPECT_EQ(t.Running(), 0u);
}

TEST(QxThreadTest, SuspendAndResumeARunningThread) {
  SpinningThread running;
  Spinner& spin = running.spin;
  TestThread& t = running.thread;
  ASSERT_TRUE(t.Start(false));
  ASSERT_TRUE(spin.Advances());

  EXPECT_EQ(t.Suspend(), 0u);
  EXPECT_TRUE(spin.Stands()) << "the thread ran on after Suspend returned";
  EXPECT_EQ(t.Suspend(), 1u);
  EXPECT_EQ(t.Resume(), 2u);
  EXPECT_TRUE(spin.Stands()) << "the thread ran with a suspend count of 1";
  EXPECT_EQ(t.Resume(), 1u);
  EXPECT_TRUE(spin.Advances()) << "the thread did not run again after Resume";
  EXPECT_EQ(t.Resume(), 0u) << "Resume of a running thread";
  EXPECT_TRUE(spin.Advances());

  // Quick rounds, so that a stale acknowledgement or wake-up of one round
  // cannot pass for the next.
  int movedWhileSuspended = 0;
  for (int round = 0; round < 200; ++round) {
    ASSERT_EQ(t.Suspend(), 0u) << "round " << round;
    const std::uint64_t at = spin.rounds.load();
    std::this_thread::sleep_for(std::chrono::microseconds(200));
    if (spin.rounds.load() != at) ++movedWhileSuspended;
    ASSERT_EQ(t.Resume(), 1u) << "round " << round;
  }
  EXPECT_EQ(movedWhileSuspended, 0);
  EXPECT_TRUE(spin.Advances());

  spin.stop.store(true);
  t.Wait();
  EXPECT_TRUE(spin.leftLoop.load());
  EXPECT_TRUE(spin.unwound.load());
  EXPECT_EQ(t.terminations.load(), 0);
}

// The suspend count stops at 127, as Windows keeps it: a further Suspend is
// refused and changes nothing.
TEST(QxThreadTest, SuspendCountStopsAt127) {
  SpinningThread running;
  Spinner& spin = running.spin;
  TestThread& t = running.thread;
  ASSERT_TRUE(t.Start(false));
  ASSERT_TRUE(spin.Advances());
  for (std::uint32_t count = 0; count < 127; ++count) ASSERT_EQ(t.Suspend(), count);
  EXPECT_EQ(t.Suspend(), kNoCount) << "a 128th Suspend";
  EXPECT_TRUE(spin.Stands());
  for (std::uint32_t count = 127; count > 1; --count) ASSERT_EQ(t.Resume(), count);
  EXPECT_TRUE(spin.Stands()) << "the thread ran with a suspend count of 1";
  EXPECT_EQ(t.Resume(), 1u);
  EXPECT_TRUE(spin.Advances());
  spin.stop.store(true);
  t.Wait();
}

TEST(QxThreadTest, TerminateStopsASpinningThreadWhereItIs) {
  SpinningThread running;
  Spinner& spin = running.spin;
  TestThread& t = running.thread;
  ASSERT_TRUE(t.Start(false));
  ASSERT_TRUE(spin.Advances());

  t.Terminate();
  EXPECT_EQ(t.terminations.load(), 1);
  EXPECT_EQ(t.Running(), 0u);
  EXPECT_TRUE(spin.Stands()) << "the thread ran on after Terminate";
  spin.stop.store(true);
  Linger();
  EXPECT_FALSE(spin.leftLoop.load()) << "the ended thread went on with Run";
  EXPECT_FALSE(spin.unwound.load()) << "the ended thread unwound its frames";
  t.Wait();  // returns at once after a forced end
  t.Terminate();
  EXPECT_EQ(t.terminations.load(), 1) << "a second Terminate called OnTerminate again";
  EXPECT_EQ(t.Suspend(), kNoCount);
  EXPECT_EQ(t.Resume(), kNoCount);
}

TEST(QxThreadTest, TerminateEndsSuspendedThreads) {
  // Started suspended: Run never begins.
  TestThread gated;
  ASSERT_TRUE(gated.Start(true));
  gated.Terminate();
  EXPECT_EQ(gated.terminations.load(), 1);
  gated.Wait();
  Linger();
  EXPECT_EQ(gated.runs.load(), 0) << "a thread ended before it started ran Run";

  // Suspended while running: it never runs again.
  SpinningThread running;
  Spinner& spin = running.spin;
  TestThread& parked = running.thread;
  ASSERT_TRUE(parked.Start(false));
  ASSERT_TRUE(spin.Advances());
  EXPECT_EQ(parked.Suspend(), 0u);
  parked.Terminate();
  EXPECT_EQ(parked.terminations.load(), 1);
  EXPECT_TRUE(spin.Stands());
  spin.stop.store(true);
  Linger();
  EXPECT_FALSE(spin.leftLoop.load());

  // The object can start a new thread afterwards.
  spin.stop.store(true);
  ASSERT_TRUE(parked.Start(false));
  parked.Wait();
  EXPECT_EQ(parked.runs.load(), 2);
  EXPECT_TRUE(spin.leftLoop.load());
}

TEST(QxThreadTest, TerminateOfAThreadThatEndedOnItsOwn) {
  TestThread t;
  ASSERT_TRUE(t.Start(false));
  ASSERT_TRUE(WaitUntil([&] { return t.runs.load() == 1; }));
  // Once the thread has ended, before Wait, there is nothing to suspend or
  // resume. (Until it has ended a Suspend may still catch it: undo that.)
  EXPECT_TRUE(WaitUntil([&] {
    if (t.Suspend() == kNoCount) return true;
    t.Resume();
    return false;
  }));
  EXPECT_EQ(t.Resume(), kNoCount);
  Linger();
  t.Terminate();
  EXPECT_EQ(t.terminations.load(), 1);
  EXPECT_EQ(t.Running(), 0u);
}

TEST(QxThreadTest, PlainThreadEndsAtOnceWithExitCodeZero) {
  ZEMA::CQxThread plain;
  ASSERT_TRUE(plain.Start(false));
  plain.Wait();

  // The entry function itself, on an object whose Run does nothing.
  TestThread t;
  EXPECT_EQ(TestThread::Entry(&t), 0u);
  EXPECT_EQ(t.runs.load(), 1);
}

std::uint32_t PassLatch(void* arg) {
  static_cast<const Latch*>(arg)->Pass();
  return 0;
}

TEST(QxThreadTest, PlatformSaysAThreadHasEndedOnlyOnceItsEntryHasReturned) {
  Latch latch;
  const qxplat::ThreadHandle thread = qxplat::ThreadCreate(&PassLatch, &latch, false, nullptr);
  ASSERT_NE(thread, qxplat::kNoThread);
  Linger();
  EXPECT_FALSE(qxplat::ThreadHasEnded(thread)) << "a thread held at a latch counts as ended";
  latch.Open();
  EXPECT_TRUE(WaitUntil([&] { return qxplat::ThreadHasEnded(thread); }));
  qxplat::ThreadWait(thread);
  EXPECT_TRUE(qxplat::ThreadHasEnded(thread));
  qxplat::ThreadRelease(thread);
}

struct EntryArg {
  std::atomic<int> calls{0};
  std::atomic<std::uint32_t> threadId{0};
};

std::uint32_t CallerEntry(void* arg) {
  auto* a = static_cast<EntryArg*>(arg);
  a->threadId.store(qxtest::CurrentThreadId());
  a->calls.fetch_add(1);
  return 7;
}

TEST(QxThreadTest, StartWithRunsTheCallersEntry) {
  EntryArg arg;
  TestThread t;
  ASSERT_TRUE(t.StartWith(&CallerEntry, &arg, true));
  EXPECT_EQ(t.Running(), 1u);
  Linger();
  EXPECT_EQ(arg.calls.load(), 0);
  EXPECT_EQ(t.Resume(), 1u);
  t.Wait();
  EXPECT_EQ(arg.calls.load(), 1);
  EXPECT_EQ(t.runs.load(), 0) << "StartWith ran Run";
  EXPECT_EQ(t.ThreadId(), arg.threadId.load());
  EXPECT_EQ(t.Running(), 0u);
}

}  // namespace
