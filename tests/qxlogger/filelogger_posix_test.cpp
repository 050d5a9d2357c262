// The file logger front end where the test needs POSIX: the process's open
// descriptors, read from /proc.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "platform/platform.h"
#include "qxcommon.h"
#include "qxlogger/logfiles.h"
#include "support/tempdir.h"

namespace {

using qxtest::LogPath;
using qxtest::ReadEntries;
using Entries = std::vector<std::string>;

ZEMA::IQxFileLogger* Create() {
  SQxVersion v = kQxInterfaceVersion;
  return QxCreateFileLogger(&v);
}

// A clock for the writers that holds the logger thread at its next reading
// while the gate is closed, so a test knows exactly what the thread has taken
// out of the queue.
std::atomic<bool> g_gateClosed{false};
std::atomic<bool> g_heldAtGate{false};

std::int64_t GatedClock() {
  if (g_gateClosed.load()) {
    g_heldAtGate = true;
    while (g_gateClosed.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return qxtest::kFixedNow;
}

TEST(FileLoggerReleaseTest, ReleaseIntoAFullQueueWaitsForRoomAndTheFileIsClosed) {
  qxtest::FixedClock clock;
  qxtest::TempDir dir;
  g_gateClosed = true;
  g_heldAtGate = false;
  qxplat::GetSeam().timeNow.store(&GatedClock);

  // The keeper's open is taken out of the queue and holds the thread at the
  // gate: from then on the queue holds exactly what the test posts.
  ZEMA::IQxFileLogger* keeper = Create();
  ASSERT_NE(keeper, nullptr);
  ASSERT_TRUE(keeper->Open(dir.path().c_str(), "keeper", 0));
  ASSERT_TRUE(qxtest::WaitFor([] { return g_heldAtGate.load(); }));

  // 1,164 + 14 bytes of a logger that is then released, and binary records of
  // a logger never opened (the thread drops them) up to 262,143 bytes: the
  // queue has no room left, not even for the 8 bytes of a close record.
  ZEMA::IQxFileLogger* released = Create();
  ZEMA::IQxFileLogger* filler = Create();
  ASSERT_NE(released, nullptr);
  ASSERT_NE(filler, nullptr);
  ASSERT_TRUE(released->Open(dir.path().c_str(), "released", 0));
  ASSERT_TRUE(released->WriteText("entry"));
  const std::vector<unsigned char> bytes(4088, 0x5a);
  for (int i = 0; i < 63; ++i) ASSERT_TRUE(filler->WriteBinary(bytes.data(), 4088));
  ASSERT_TRUE(filler->WriteBinary(bytes.data(), 262143 - 1178 - 63 * 4096 - 8));
  ASSERT_FALSE(filler->WriteBinary(bytes.data(), 1));

  std::atomic<bool> returned{false};
  std::thread releaser([&] {
    released->Release();
    returned = true;
  });
  // Give the release time to try (and, while the thread is held, to find no
  // room), then let the thread go on.
  qxtest::WaitFor([&] { return returned.load(); }, std::chrono::milliseconds(200));
  g_gateClosed = false;
  releaser.join();

  // The logger thread is still running (two loggers are alive): the close
  // record alone can close the file.
  const std::string path = LogPath(dir.path(), "released");
  EXPECT_TRUE(qxtest::WaitFor(
      [&] { return qxtest::OpenDescriptorsTo(path) == 0 && ReadEntries(path) == Entries{"entry"}; },
      std::chrono::seconds(10)))
      << qxtest::OpenDescriptorsTo(path) << " descriptors open on the released logger's file";
  filler->Release();
  keeper->Release();
}

}  // namespace
