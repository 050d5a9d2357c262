// The bash completion of qxlog, run in bash with the built program: the
// subcommands, each one's options from its own --help, and the values that
// some options take.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "qxlogprocess.h"
#include "support/tempdir.h"

namespace {

// What completing the last of `words` offers, sorted and joined by spaces.
std::string Complete(const std::vector<std::string>& words) {
  std::string script = "source '" QXLOG_COMPLETION "'; COMP_WORDS=('" QXLOG_PATH "'";
  for (const std::string& w : words) script += " '" + w + "'";
  script += "); COMP_CWORD=" + std::to_string(words.size()) +
            "; _qxlog; printf '%s\\n' \"${COMPREPLY[@]}\" | sort | paste -sd ' '";
  qxtest::QxlogProcess p({"--norc", "--noprofile", "-c", script}, "", "", "/bin/bash");
  EXPECT_EQ(p.Wait(), 0) << p.err();
  std::string out = p.out();
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

TEST(CompletionTest, OffersSubcommandsOptionsAndValues) {
  qxtest::TempDir dir;
  ASSERT_EQ(::mkdir(dir.Join("logs").c_str(), 0700), 0);
  ASSERT_TRUE(qxtest::WriteFile(dir.Join("log.txt"), "a file"));
  struct Row {
    std::vector<std::string> words;
    std::string offered;
  };
  const Row rows[] = {
      {{""}, "--help --version compress decode pipe prune recv replay send"},
      {{"p"}, "pipe prune"},
      {{"pipe", "--l"}, "--link"},
      {{"compress", "--"}, "--dir --dry-run --help --name --older-than"},
      {{"send", "--"}, "--fallback --help --to"},
      {{"pipe", "-m", "m"}, "monthly"},
      {{"send", "--to", "1"}, ""},
      {{"pipe", "-d", dir.Join("lo")}, dir.Join("logs")},
      {{"decode", dir.Join("log")}, dir.Join("log.txt") + " " + dir.Join("logs")},
  };
  for (const Row& row : rows) {
    std::string line;
    for (const std::string& w : row.words) line += w + " ";
    EXPECT_EQ(Complete(row.words), row.offered) << line;
  }
}

}  // namespace
