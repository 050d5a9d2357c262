// Host threads stopped or left in the middle of a file logger call: at a page
// the test keeps unreadable, in the copy of the host's bytes into the
// thread's queue (qxtest::FaultGate, or a handler that leaves by siglongjmp).
// Each scenario runs in a forked child with a time limit, so a call that
// hangs fails the test instead of hanging the suite.
#include <gtest/gtest.h>
#include <pthread.h>
#include <setjmp.h>
#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "qxcommon.h"
#include "qxlogger/callguard.h"
#include "qxlogger/loadentries.h"
#include "qxlogger/logfiles.h"
#include "support/faultgate.h"
#include "support/forkchild.h"
#include "support/poll.h"
#include "support/tempdir.h"

namespace {

using qxtest::LogPath;
using qxtest::MakeEntry;
using qxtest::ReadEntries;
using Entries = std::vector<std::string>;

ZEMA::IQxFileLogger* Create() {
  SQxVersion v = kQxInterfaceVersion;
  return QxCreateFileLogger(&v);
}

// The line a binary entry of `n` bytes of `byte` makes.
std::string BinaryLine(unsigned char byte, std::size_t n) {
  char group[8];
  std::snprintf(group, sizeof group, "%x ", byte);
  std::string line;
  for (std::size_t i = 0; i < n; ++i) line += group;
  return line;
}

// Whether `entries` hold `wanted` exactly once.
int CountOf(const Entries& entries, const std::string& wanted) {
  int n = 0;
  for (const std::string& e : entries) n += e == wanted ? 1 : 0;
  return n;
}

// A host thread held in the middle of copying a binary entry in: the other
// thread's entries are answered true at once and reach the file while it is
// held, and the held entry lands whole once the thread goes on.
TEST(HostQueueStopTest, AHostStoppedInsideACallHoldsBackNobodyElse) {
  qxtest::TempDir dir;
  const int code = qxtest::RunInChild(
      [&]() -> int {
        qxtest::FixedClock clock;
        qxtest::FaultGate gate(0x42);
        if (!gate.Ready()) return 2;
        ZEMA::IQxFileLogger* logger = Create();
        if (logger == nullptr || !logger->Open(dir.path().c_str(), "held", 0)) return 3;
        std::atomic<int> heldAnswer{-1};
        std::thread held([&] { heldAnswer = logger->WriteBinary(gate.Bytes(), 100) ? 1 : 0; });
        if (!gate.WaitUntilHeld()) return 4;

        constexpr int kOthers = 1000;
        int refused = 0;
        std::thread other([&] {
          for (int i = 0; i < kOthers; ++i) refused += logger->WriteText(MakeEntry(1, i).c_str()) ? 0 : 1;
        });
        other.join();
        const std::string path = LogPath(dir.path(), "held");
        const bool written = qxtest::WaitFor(
            [&] { return ReadEntries(path).size() == static_cast<std::size_t>(kOthers); },
            std::chrono::seconds(20));
        const bool stillHeld = heldAnswer.load() == -1;
        gate.Open();
        held.join();
        logger->Release();
        if (refused != 0) return 10;     // another thread's call was refused
        if (!written) return 11;         // its entries waited for the held thread
        if (!stillHeld) return 12;       // the gate did not hold the thread
        if (heldAnswer != 1) return 13;  // the held entry was refused
        const Entries entries = ReadEntries(path);
        if (entries.size() != kOthers + 1) return 14;
        if (CountOf(entries, BinaryLine(0x42, 100)) != 1) return 15;
        for (int i = 0; i < kOthers; ++i) {
          if (CountOf(entries, MakeEntry(1, i)) != 1) return 16;
        }
        return 0;
      },
      qxtest::ChildEnd::kUnderscoreExit, std::chrono::seconds(60));
  EXPECT_EQ(code, 0);
}

// A signal handler that writes while its thread is held half-way through
// copying an entry into its own ring: the handler's entry goes to the
// thread's second ring and lands whole, and so does the held one.
ZEMA::IQxFileLogger* g_handlerLogger = nullptr;
std::atomic<int> g_handlerAnswer{-1};
std::atomic<int> g_handlerDepth{-1};

void LogFromHandler(int) {
  const int saved = errno;
  {
    const CQxCallGuard probe;
    g_handlerDepth = probe.Depth();
  }
  g_handlerAnswer = g_handlerLogger->WriteText("from the handler") ? 1 : 0;
  errno = saved;
}

TEST(HostQueueStopTest, AHandlersEntryBesideAHalfWrittenOneLandsWholeInTheSecondRing) {
  if (qxtest::UnderThreadSanitizer()) {
    GTEST_SKIP() << "ThreadSanitizer holds the signal back until the thread's fault handler, "
                    "where the gate holds it, has returned";
  }
  qxtest::TempDir dir;
  const int code = qxtest::RunInChild(
      [&]() -> int {
        qxtest::FixedClock clock;
        qxtest::FaultGate gate(0x42);
        if (!gate.Ready()) return 2;
        g_handlerLogger = Create();
        if (g_handlerLogger == nullptr || !g_handlerLogger->Open(dir.path().c_str(), "nested", 0)) {
          return 3;
        }
        struct sigaction action {};
        action.sa_handler = &LogFromHandler;
        sigemptyset(&action.sa_mask);
        sigaction(SIGUSR1, &action, nullptr);

        std::atomic<int> heldAnswer{-1};
        std::thread held([&] { heldAnswer = g_handlerLogger->WriteBinary(gate.Bytes(), 64) ? 1 : 0; });
        if (!gate.WaitUntilHeld()) return 4;
        pthread_kill(held.native_handle(), SIGUSR1);
        const bool handled = qxtest::WaitFor([] { return g_handlerAnswer.load() != -1; });
        gate.Open();
        held.join();
        g_handlerLogger->Release();
        if (!handled) return 10;
        if (g_handlerDepth != 1) return 11;   // the handler's call did not count as nested
        if (g_handlerAnswer != 1) return 12;  // its second ring refused it
        if (heldAnswer != 1) return 13;
        const Entries entries = ReadEntries(LogPath(dir.path(), "nested"));
        if (entries.size() != 2) return 14;
        if (CountOf(entries, "from the handler") != 1) return 15;
        if (CountOf(entries, BinaryLine(0x42, 64)) != 1) return 16;
        return 0;
      },
      qxtest::ChildEnd::kUnderscoreExit, std::chrono::seconds(60));
  EXPECT_EQ(code, 0);
}

// A handler that leaves a call by siglongjmp, as hosts that bound a piece of
// work with a timer do: the call's record was never published and is gone;
// the thread's next calls count from depth 0 again and are written, other
// threads go on, and the last Release returns.
unsigned char* g_trap = nullptr;
std::size_t g_trapSize = 0;
sigjmp_buf g_jumpBack;
struct sigaction g_faultBefore {};

void LeaveByJump(int signal, siginfo_t* info, void* context) {
  const auto* at = static_cast<unsigned char*>(info->si_addr);
  if (at >= g_trap && at < g_trap + g_trapSize) siglongjmp(g_jumpBack, 1);
  sigaction(SIGSEGV, &g_faultBefore, nullptr);
  static_cast<void>(signal);
  static_cast<void>(context);
}

TEST(HostQueueStopTest, ACallLeftBySiglongjmpHoldsBackNobodyAndTheThreadGoesOn) {
  qxtest::TempDir dir;
  const int code = qxtest::RunInChild(
      [&]() -> int {
        qxtest::FixedClock clock;
        g_trapSize = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
        void* page = mmap(nullptr, g_trapSize, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (page == MAP_FAILED) return 2;
        g_trap = static_cast<unsigned char*>(page);
        struct sigaction action {};
        action.sa_sigaction = &LeaveByJump;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_SIGINFO;
        sigaction(SIGSEGV, &action, &g_faultBefore);

        ZEMA::IQxFileLogger* logger = Create();
        if (logger == nullptr || !logger->Open(dir.path().c_str(), "jump", 0)) return 3;
        constexpr int kOthers = 2000;
        std::atomic<bool> go{false};
        std::thread other([&] {
          qxtest::Backoff backoff;
          while (!go.load()) backoff.Pause();
          for (int i = 0; i < kOthers; ++i) qxtest::WriteUntilAccepted(logger, MakeEntry(1, i));
        });
        int depthAfter = -1;
        bool after = false;
        bool jumped = false;
        std::thread jumper([&] {
          qxtest::WriteUntilAccepted(logger, "before the jump");
          go = true;
          if (sigsetjmp(g_jumpBack, 1) == 0) {
            logger->WriteBinary(g_trap, 100);  // left in the middle of its copy
            return;
          }
          jumped = true;
          {
            const CQxCallGuard probe;
            depthAfter = probe.Depth();
          }
          after = logger->WriteText("after the jump");
        });
        jumper.join();
        other.join();
        logger->Release();
        if (!jumped) return 10;
        if (depthAfter != 0) return 11;  // the abandoned call still counted
        if (!after) return 12;
        const Entries entries = ReadEntries(LogPath(dir.path(), "jump"));
        if (entries.size() != kOthers + 2) return 13;
        if (CountOf(entries, "before the jump") != 1 || CountOf(entries, "after the jump") != 1) {
          return 14;
        }
        for (int i = 0; i < kOthers; ++i) {
          if (CountOf(entries, MakeEntry(1, i)) != 1) return 15;
        }
        return 0;
      },
      qxtest::ChildEnd::kUnderscoreExit, std::chrono::seconds(60));
  EXPECT_EQ(code, 0);
}

}  // namespace
