// The C++ layer's file logger owner in a forked child, where a logger made
// before the fork refuses everything.
#include <gtest/gtest.h>

#include <chrono>

#include "layerfiles.h"
#include "qxcommon.hpp"
#include "support/forkchild.h"
#include "support/tempdir.h"

namespace {

using namespace std::chrono_literals;

TEST(LayerFileLoggerFork, AnInheritedLoggerNamesTheOpenItDidNotQueue) {
  qxtest::TempDir temp;
  qxcommon::FileLogger log;
  ASSERT_FALSE(log.Open(temp.path(), "parent", qxcommon::Rollover::kNone));
  const int status = qxtest::RunInChild([&log, &temp]() {
    if (log.Open(temp.path(), "child", qxcommon::Rollover::kNone) !=
        qxcommon::OpenError::kNotQueued) {
      return 1;
    }
    if (!log) return 2;  // the owner keeps the logger it held
    if (log.WriteWaiting("from the child", 20ms)) return 3;
    // Its release only frees it in the child, without waiting.
    log.Close();
    return 0;
  });
  EXPECT_EQ(status, 0);
  EXPECT_TRUE(log.Write("from the parent"));
  log.Close();
  EXPECT_EQ(qxtest::EntriesOf(temp.path(), "parent"), std::vector<std::string>{"from the parent"});
  EXPECT_TRUE(qxtest::LogFilesOf(temp.path(), "child").empty());
}

}  // namespace
