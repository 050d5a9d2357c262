// The progress bar's text.
#include "progress.h"

#include <gtest/gtest.h>

namespace {

TEST(ProgressTest, RendersTheShareDone) {
  struct Row {
    std::uint64_t done, total;
    const char* bar;
  };
  // With ten cells, 4 of 8 MiB fills five. A count past the total shows as the total, and a total
  // of zero shows as complete rather than as 0%.
  const Row rows[] = {
      {0, 8u << 20, "[----------]   0%  0.0 of 8.0 MiB"},
      {4u << 20, 8u << 20, "[#####-----]  50%  4.0 of 8.0 MiB"},
      {8u << 20, 8u << 20, "[##########] 100%  8.0 of 8.0 MiB"},
      {9u << 20, 8u << 20, "[##########] 100%  8.0 of 8.0 MiB"},
      {0, 0, "[##########] 100%  0.0 of 0.0 MiB"},
  };
  for (const Row& row : rows) EXPECT_EQ(qxlog::RenderBar(row.done, row.total, 10), row.bar);
}

}  // namespace
