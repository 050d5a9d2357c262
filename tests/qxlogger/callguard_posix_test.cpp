// Logger calls made by a signal handler on a thread that was itself inside a
// logger call: they answer at once and never wait for what the interrupted
// call holds; the file loggers take them in the thread's second ring. Each scenario runs in a forked child with a time limit, so a
// call that hangs fails the test instead of hanging the suite.
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "platform/platform.h"
#include "qxcommon.h"
#include "qxlogger/loadentries.h"
#include "qxlogger/logfiles.h"
#include "support/forkchild.h"
#include "support/seam.h"
#include "support/tempdir.h"
#include "support/udpreceiver.h"

namespace {

using qxtest::LogPath;
using qxtest::ReadEntries;

ZEMA::IQxFileLogger* CreateFile() {
  SQxVersion v = kQxInterfaceVersion;
  return QxCreateFileLogger(&v);
}

ZEMA::IQxUdpLogger* CreateUdp() {
  SQxVersion v = kQxInterfaceVersion;
  return QxCreateUdpLogger(&v);
}

void Install(int signal, void (*handler)(int)) {
  struct sigaction action {};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  sigaction(signal, &action, nullptr);
}

// "<prefix><a> <b>" into `out` without the C library's formatting, which a
// signal handler may not call.
void Label(char* out, char prefix, int a, std::uint32_t b) {
  char digits[16];
  int n = 0;
  *out++ = prefix;
  do {
    digits[n++] = static_cast<char>('0' + a % 10);
    a /= 10;
  } while (a > 0);
  while (n > 0) *out++ = digits[--n];
  *out++ = ' ';
  do {
    digits[n++] = static_cast<char>('0' + b % 10);
    b /= 10;
  } while (b > 0);
  while (n > 0) *out++ = digits[--n];
  *out = '\0';
}

// Whether `d` is a whole datagram: its length field is its size and its
// stamp has the stamp's shape.
bool WellFormed(const std::string& d) {
  if (d.size() < 25) return false;
  const std::uint32_t length = static_cast<unsigned char>(d[0]) |
                               static_cast<unsigned char>(d[1]) << 8 |
                               static_cast<unsigned char>(d[2]) << 16 |
                               static_cast<std::uint32_t>(static_cast<unsigned char>(d[3])) << 24;
  if (length != d.size() || d[23] != '\0') return false;
  // "YYYY-MM-DD hh:mm:ss": a digit wherever the shape has a 0.
  const char shape[] = "0000-00-00 00:00:00";
  for (std::size_t i = 0; i + 1 < sizeof shape; ++i) {
    const char c = d[4 + i];
    if (shape[i] == '0' ? (c < '0' || c > '9') : c != shape[i]) return false;
  }
  return true;
}

// ---------------------------------------------------------------------------
// One nested call at a chosen moment: the UDP logger's send, reached through
// the seam, raises a signal whose handler calls both loggers while the queue
// of the file loggers is full and its thread held.

// The clock holds the logger thread (any thread but the test's own, whose
// UDP logger reads it too) while the gate is closed.
std::atomic<bool> g_gateClosed{false};
std::atomic<bool> g_heldAtGate{false};
pthread_t g_testThread;

std::int64_t GatedClock() {
  if (g_gateClosed.load() && !pthread_equal(pthread_self(), g_testThread)) {
    g_heldAtGate = true;
    while (g_gateClosed.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return qxtest::kFixedNow;
}

using SendFunction = long (*)(std::intptr_t, const void*, std::size_t, const void*, std::uint32_t);
SendFunction g_realSend = nullptr;
std::atomic<bool> g_raiseInSend{false};

long RaisingSend(std::intptr_t socket, const void* data, std::size_t size, const void* address,
                 std::uint32_t addressSize) {
  if (g_raiseInSend.exchange(false)) raise(SIGUSR1);
  return g_realSend(socket, data, size, address, addressSize);
}

ZEMA::IQxUdpLogger* g_udp = nullptr;
ZEMA::IQxFileLogger* g_file = nullptr;
ZEMA::IQxFileLogger* g_unopened = nullptr;
const char* g_dir = nullptr;
// What the handler's calls answered, in order: -1 before it ran, else 0 or 1.
constexpr int kNestedCalls = 7;
std::atomic<int> g_nested[kNestedCalls];

void NestedCalls(int) {
  const int saved = errno;
  static const unsigned char bytes[4088] = {0x5a};
  int i = 0;
  g_nested[i++] = g_udp->WriteText("nested") ? 1 : 0;
  // The file loggers take the handler's calls in the thread's second ring,
  // which holds 8,191 bytes: the open (1,164) and the text (15) fit beside
  // one record of 4,096 bytes but not two, and then 2,916 bytes exactly.
  g_nested[i++] = g_unopened->Open(g_dir, "nested", 0) ? 1 : 0;
  g_nested[i++] = g_file->WriteText("nested") ? 1 : 0;
  g_nested[i++] = g_file->WriteBinary(bytes, 4088) ? 1 : 0;
  g_nested[i++] = g_file->WriteBinary(bytes, 4088) ? 1 : 0;
  g_nested[i++] = g_file->WriteBinary(bytes, 2916 - 8) ? 1 : 0;
  g_nested[i++] = g_file->WriteBinary(bytes, 1) ? 1 : 0;
  errno = saved;
}

TEST(CallGuardTest, CallsFromAHandlerThatInterruptedALoggerCallAnswerAtOnce) {
  qxtest::TempDir dir;
  const int code = qxtest::RunInChild(
      [&]() -> int {
        qxtest::FixedClock clock;
        qxtest::UdpReceiver receiver;
        g_dir = dir.path().c_str();
        for (std::atomic<int>& answer : g_nested) answer = -1;
        Install(SIGUSR1, &NestedCalls);
        g_testThread = pthread_self();
        g_gateClosed = true;
        const qxtest::SeamSwap<&qxplat::Seam::timeNow> gate(&GatedClock);
        g_realSend = qxplat::GetSeam().sendDatagram.load();
        const qxtest::SeamSwap<&qxplat::Seam::sendDatagram> raising(&RaisingSend);

        // The keeper's open holds the logger thread at the gate; the file
        // logger then fills this thread's ring to its last byte.
        ZEMA::IQxFileLogger* keeper = CreateFile();
        g_file = CreateFile();
        g_unopened = CreateFile();
        g_udp = CreateUdp();
        if (keeper == nullptr || g_file == nullptr || g_unopened == nullptr || g_udp == nullptr) {
          return 2;
        }
        if (!keeper->Open(g_dir, "keeper", 0)) return 3;
        if (!qxtest::WaitFor([] { return g_heldAtGate.load(); })) return 4;
        const std::vector<unsigned char> bytes(4088, 0x5a);
        for (int i = 0; i < 63; ++i) {
          if (!g_file->WriteBinary(bytes.data(), 4088)) return 5;
        }
        if (!g_file->WriteBinary(bytes.data(), 262143 - 63 * 4096 - 8)) return 6;
        if (g_file->WriteBinary(bytes.data(), 1)) return 7;
        g_udp->Open("127.0.0.1", receiver.port(), 0, nullptr);

        // The handler runs inside the UDP logger's send.
        g_raiseInSend = true;
        const bool outer = g_udp->WriteText("outer");
        std::string datagram;
        const bool received = receiver.Next(&datagram);
        std::string second;
        const bool another = receiver.Next(&second, 200);

        g_gateClosed = false;
        g_udp->Release();
        g_unopened->Release();
        g_file->Release();
        keeper->Release();
        // The UDP logger was busy on this thread; the file loggers' second
        // ring refuses only what does not fit.
        const int expected[kNestedCalls] = {0, 1, 1, 1, 0, 1, 0};
        for (int i = 0; i < kNestedCalls; ++i) {
          if (g_nested[i] != expected[i]) {
            std::fprintf(stderr, "nested call %d answered %d\n", i, g_nested[i].load());
            return 10 + i;
          }
        }
        if (!outer || !received) return 20;
        if (!WellFormed(datagram) || datagram.substr(24) != "outer") return 21;
        if (another) return 22;
        return 0;
      },
      qxtest::ChildEnd::kUnderscoreExit, std::chrono::seconds(60));
  EXPECT_EQ(code, 0);
}

// ---------------------------------------------------------------------------
// A storm: writer threads log without pause through a file logger (and now
// and then a UDP logger) while signals hit them every 20 microseconds, and
// each handler logs through the same loggers. Nothing stalls, and every file
// entry answered true is on disk once, each writer's and each handler's in
// the order they were made.

constexpr int kWriters = 4;
// Entries of each writer that go to the file; the writer goes on calling a
// logger that was never opened (its records are dropped) after them.
constexpr std::uint32_t kFileEntries = 100000;
constexpr std::uint32_t kHandlerEntries = 2000000;

struct StormWriter {
  std::vector<char> accepted;         // of the writer's file entries
  std::vector<char> handlerAccepted;  // of its handlers' file entries
  std::atomic<std::uint32_t> handlerCalls{0};
  int index = 0;
};

thread_local StormWriter* t_writer = nullptr;
ZEMA::IQxFileLogger* g_stormFile = nullptr;
ZEMA::IQxUdpLogger* g_stormUdp = nullptr;
std::atomic<std::uint64_t> g_progress{0};

void StormHandler(int) {
  const int saved = errno;
  StormWriter* w = t_writer;
  if (w != nullptr) {
    const std::uint32_t k = w->handlerCalls.load(std::memory_order_relaxed);
    if (k < kHandlerEntries) {
      w->handlerCalls.store(k + 1, std::memory_order_relaxed);
      char text[32];
      Label(text, 'h', w->index, k);
      w->handlerAccepted[k] = g_stormFile->WriteText(text) ? 1 : 0;
      g_stormUdp->WriteText(text);
      g_progress.fetch_add(1, std::memory_order_relaxed);
    }
  }
  errno = saved;
}

// Checks the entries of the storm; 0 when they hold, else the failed check.
int CheckStorm(const std::vector<std::string>& entries, const std::vector<StormWriter>& writers) {
  std::vector<std::uint32_t> nextWriter(kWriters, 0);
  std::vector<std::uint32_t> nextHandler(kWriters, 0);
  for (const std::string& e : entries) {
    char kind = 0;
    int w = -1;
    unsigned long k = 0;
    if (std::sscanf(e.c_str(), "%c%d %lu", &kind, &w, &k) != 3 || w < 0 || w >= kWriters) {
      std::fprintf(stderr, "entry of an unknown shape: %s\n", e.c_str());
      return 20;
    }
    const bool byHandler = kind == 'h';
    const std::vector<char>& accepted = byHandler
                                            ? writers[static_cast<std::size_t>(w)].handlerAccepted
                                            : writers[static_cast<std::size_t>(w)].accepted;
    std::uint32_t& next = (byHandler ? nextHandler : nextWriter)[static_cast<std::size_t>(w)];
    // Skip the entries that were refused; the next accepted one must be this.
    while (next < accepted.size() && accepted[next] == 0) ++next;
    if (k != next) {
      std::fprintf(stderr, "%s: expected %c%d %u\n", e.c_str(), kind, w, next);
      return 21;
    }
    ++next;
  }
  for (int w = 0; w < kWriters; ++w) {
    for (const auto* side : {&writers[static_cast<std::size_t>(w)].accepted,
                             &writers[static_cast<std::size_t>(w)].handlerAccepted}) {
      const std::uint32_t next = (side == &writers[static_cast<std::size_t>(w)].accepted
                                      ? nextWriter
                                      : nextHandler)[static_cast<std::size_t>(w)];
      for (std::uint32_t k = next; k < side->size(); ++k) {
        if ((*side)[k] != 0) {
          std::fprintf(stderr, "accepted entry %u of %d missing\n", k, w);
          return 22;
        }
      }
    }
  }
  return 0;
}

TEST(CallGuardTest, SignalStormNeitherStallsNorLosesAnAcceptedEntry) {
  qxtest::TempDir dir;
  const auto duration = std::chrono::seconds(5);
  const int code = qxtest::RunInChild(
      [&]() -> int {
        qxtest::FixedClock clock;
        qxtest::UdpReceiver receiver;
        g_stormFile = CreateFile();
        ZEMA::IQxFileLogger* sink = CreateFile();
        g_stormUdp = CreateUdp();
        if (g_stormFile == nullptr || sink == nullptr || g_stormUdp == nullptr) return 2;
        if (!g_stormFile->Open(dir.path().c_str(), "storm", 0)) return 3;
        g_stormUdp->Open("127.0.0.1", receiver.port(), 0, nullptr);
        Install(SIGUSR1, &StormHandler);

        std::vector<StormWriter> writers(kWriters);
        std::atomic<bool> stop{false};
        std::atomic<int> ready{0};
        std::atomic<int> finished{0};
        std::vector<pthread_t> ids(kWriters);
        std::vector<std::thread> threads;
        for (int w = 0; w < kWriters; ++w) {
          StormWriter& me = writers[static_cast<std::size_t>(w)];
          me.index = w;
          me.accepted.assign(kFileEntries, 0);
          me.handlerAccepted.assign(kHandlerEntries, 0);
          threads.emplace_back([&, w] {
            StormWriter& mine = writers[static_cast<std::size_t>(w)];
            ids[static_cast<std::size_t>(w)] = pthread_self();
            t_writer = &mine;
            ++ready;
            char text[32];
            for (std::uint32_t k = 0; !stop.load(std::memory_order_relaxed); ++k) {
              Label(text, 't', w, k);
              if (k < kFileEntries) {
                mine.accepted[k] = g_stormFile->WriteText(text) ? 1 : 0;
              } else {
                sink->WriteText(text);
              }
              if (k % 32 == 0) {
                text[0] = 'u';
                g_stormUdp->WriteText(text);
              }
              g_progress.fetch_add(1, std::memory_order_relaxed);
            }
            ++finished;
          });
        }
        std::atomic<bool> receiving{true};
        std::atomic<int> malformed{0};
        std::thread reader([&] {
          std::string d;
          while (receiving.load()) {
            if (receiver.Next(&d, 50) && !WellFormed(d)) ++malformed;
          }
        });
        while (ready.load() < kWriters) std::this_thread::yield();

        // Signals every 20 microseconds, round the writers; meanwhile the
        // progress must never stand still for long.
        const auto end = std::chrono::steady_clock::now() + duration;
        std::uint64_t seen = 0;
        auto lastMove = std::chrono::steady_clock::now();
        bool stalled = false;
        for (std::uint64_t n = 0; std::chrono::steady_clock::now() < end; ++n) {
          pthread_kill(ids[n % kWriters], SIGUSR1);
          const auto next = std::chrono::steady_clock::now() + std::chrono::microseconds(20);
          while (std::chrono::steady_clock::now() < next) {
          }
          if (n % 1024 == 0) {
            const std::uint64_t now = g_progress.load();
            if (now != seen) {
              seen = now;
              lastMove = std::chrono::steady_clock::now();
            } else if (std::chrono::steady_clock::now() - lastMove > std::chrono::seconds(2)) {
              stalled = true;
              break;
            }
          }
        }
        stop = true;
        if (stalled || !qxtest::WaitFor([&] { return finished.load() == kWriters; },
                                        std::chrono::seconds(10))) {
          std::fprintf(stderr, "the writers stalled\n");
          std::_Exit(30);  // the threads are stuck; nothing can be joined
        }
        for (std::thread& t : threads) t.join();
        Install(SIGUSR1, SIG_IGN);
        receiving = false;
        reader.join();
        g_stormUdp->Release();
        sink->Release();
        g_stormFile->Release();
        if (malformed.load() != 0) return 31;

        std::uint64_t handled = 0;
        for (StormWriter& w : writers) {
          const std::uint32_t calls = w.handlerCalls.load();
          w.handlerAccepted.resize(calls);
          handled += calls;
        }
        if (handled == 0) return 32;  // no signal reached a writer
        return CheckStorm(ReadEntries(LogPath(dir.path(), "storm")), writers);
      },
      qxtest::ChildEnd::kUnderscoreExit, std::chrono::seconds(120));
  EXPECT_EQ(code, 0);
}

}  // namespace
