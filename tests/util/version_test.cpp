#include <gtest/gtest.h>

#include "qxcommon.h"

namespace {

TEST(VersionTest, QueriesAnswerTheInterfaceVersion) {
  for (const SQxVersion v : {QueryComponentVersion(), QueryProductVersion()}) {
    EXPECT_EQ(v.wMajor, 5);
    EXPECT_EQ(v.wMinor, 0);
    EXPECT_EQ(v.wRevision, 0);
    EXPECT_EQ(v.wBuild, 1);
  }
}

}  // namespace
