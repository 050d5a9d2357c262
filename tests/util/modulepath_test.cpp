#include "modulepath.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "platform/platform.h"
#include "qxcommon.h"
#include "support/seam.h"
#include "support/testos.h"

namespace {

std::string ExecutableFromOs() { return qxtest::ExecutablePath(); }

const char kSeparator = qxplat::NativeSeparator();

std::string DirectoryOf(const std::string& path) {
  return path.substr(0, path.rfind(kSeparator) + 1);
}

// `path` with every slash as the OS's separator.
std::string Native(std::string path) {
  for (char& c : path) {
    if (c == '/') c = kSeparator;
  }
  return path;
}

// Declared first so that, run alone or in file order, it makes the process's
// first calls: several threads fill the two caches at the same moment.
TEST(ModulePathTest, FirstCallsFromManyThreadsSeeWholeCaches) {
  constexpr int kThreads = 8;
  std::atomic<int> ready{0};
  std::vector<std::string> dirs(kThreads), paths(kThreads);
  std::vector<const char*> dirAddresses(kThreads);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&, i] {
      ready.fetch_add(1);
      while (ready.load() < kThreads) {
      }
      dirAddresses[static_cast<std::size_t>(i)] = QxGetModulePath();
      dirs[static_cast<std::size_t>(i)] = dirAddresses[static_cast<std::size_t>(i)];
      paths[static_cast<std::size_t>(i)] = qx::GetModuleFilePath();
    });
  }
  for (std::thread& t : threads) t.join();

  const std::string path = ExecutableFromOs();
  ASSERT_FALSE(path.empty());
  for (int i = 0; i < kThreads; ++i) {
    SCOPED_TRACE("thread " + std::to_string(i));
    EXPECT_EQ(dirAddresses[static_cast<std::size_t>(i)], dirAddresses[0]);
    EXPECT_EQ(dirs[static_cast<std::size_t>(i)], DirectoryOf(path));
    EXPECT_EQ(paths[static_cast<std::size_t>(i)], path);
  }
}

TEST(ModulePathTest, AnswersTheExecutablesDirectoryOnceAndForAll) {
  const char* dir = QxGetModulePath();
  const char* path = qx::GetModuleFilePath();
  const std::string dirText = dir;
  const std::string pathText = path;
  ASSERT_GE(dirText.size(), 2u);
  EXPECT_EQ(dirText.back(), kSeparator);
  EXPECT_NE(dirText[dirText.size() - 2], kSeparator) << "more than one trailing separator";
  EXPECT_EQ(dirText, DirectoryOf(ExecutableFromOs()));
  EXPECT_EQ(pathText.compare(0, dirText.size(), dirText), 0)
      << "the full path does not begin with the directory";
  EXPECT_EQ(pathText, ExecutableFromOs());

  // Once filled, neither cache asks the platform again, even when it would
  // now fail, and neither moves.
  const qxtest::SeamFault<&qxplat::Seam::readExecutablePath> unreadable(-1);
  EXPECT_EQ(QxGetModulePath(), dir);
  EXPECT_EQ(std::string(QxGetModulePath()), dirText);
  EXPECT_EQ(qx::GetModuleFilePath(), path);
  EXPECT_EQ(std::string(qx::GetModuleFilePath()), pathText);
  EXPECT_EQ(unreadable.Calls(), 0);
}

// What the platform answers in the death-test child below.
const char* g_fakePath = nullptr;
long FakeRead(char* buffer, std::size_t size) {
  if (g_fakePath == nullptr) return -1;
  const std::size_t n = std::min(std::strlen(g_fakePath), size);
  std::memcpy(buffer, g_fakePath, n);  // as readlink: cut, no terminator
  return static_cast<long>(n);
}

// Each row runs in a fresh child process, so the caches are filled from the
// fake platform answer. Slashes in the rows stand for the OS's separator.
TEST(ModulePathDeathTest, PathsThePlatformGivesBadlyOrNotAtAll) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const std::string fits = "/" + std::string(258, 'a');     // 259 characters
  const std::string tooLong = "/" + std::string(259, 'a');  // 260 characters
  const std::string muchTooLong = "/" + std::string(400, 'a');
  struct Row {
    const char* what;
    const char* platform;  // null: the platform cannot read the path
    const char* dir;
    const char* path;
  };
  const Row rows[] = {
      {"unreadable", nullptr, "./", ""},
      {"no separator", "qxhost", "./", "qxhost"},
      {"in the root directory", "/qxhost", "/", "/qxhost"},
      {"ordinary", "/opt/qx/bin/qxhost", "/opt/qx/bin/", "/opt/qx/bin/qxhost"},
      {"259 characters fit", fits.c_str(), "/", fits.c_str()},
      {"260 characters do not fit", tooLong.c_str(), "./", ""},
      {"cut by the platform", muchTooLong.c_str(), "./", ""},
  };
  for (const Row& r : rows) {
    const std::string platform = r.platform != nullptr ? Native(r.platform) : "";
    const std::string dir = Native(r.dir);
    const std::string path = Native(r.path);
    EXPECT_EXIT(
        {
          g_fakePath = r.platform != nullptr ? platform.c_str() : nullptr;
          const qxtest::SeamSwap<&qxplat::Seam::readExecutablePath> fake(&FakeRead);
          const bool ok =
              std::string(QxGetModulePath()) == dir && std::string(qx::GetModuleFilePath()) == path;
          if (!ok) {
            std::fprintf(stderr, "got \"%s\" and \"%s\"\n", QxGetModulePath(),
                         qx::GetModuleFilePath());
          }
          std::_Exit(ok ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "")
        << r.what;
  }
}

}  // namespace
