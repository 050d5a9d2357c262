// The qxlog(1) man page the build makes from the --help texts: a section of
// its own for every subcommand that qxlog --help lists, holding every option
// that the subcommand's --help lists.
#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "qxlogprocess.h"
#include "support/tempdir.h"

namespace {

// The words in the first column of `help`'s lines that start with two
// spaces and a letter: the subcommands of qxlog --help.
std::vector<std::string> Commands(const std::string& help) {
  std::vector<std::string> commands;
  std::istringstream lines(help);
  for (std::string line; std::getline(lines, line);) {
    if (line.size() > 3 && line.compare(0, 2, "  ") == 0 && line[2] >= 'a' && line[2] <= 'z') {
      commands.push_back(line.substr(2, line.find(' ', 2) - 2));
    }
  }
  return commands;
}

// The long options that a subcommand's --help lists, one a line.
std::vector<std::string> Options(const std::string& help) {
  std::vector<std::string> options;
  std::istringstream lines(help);
  for (std::string line; std::getline(lines, line);) {
    const std::size_t text = line.find_first_not_of(' ');
    if (text == std::string::npos || text == 0 || line[text] != '-') continue;
    const std::size_t dashes = line.find("--", text);
    if (dashes == std::string::npos || dashes > text + 4) continue;
    const std::size_t end = line.find_first_of(" =", dashes);
    options.push_back(line.substr(dashes + 2, end - dashes - 2));
  }
  return options;
}

TEST(ManPageTest, HoldsEverySubcommandAndOption) {
  const std::string path = QXLOG_MAN_PAGE;
  if (path.empty()) {
    if (std::getenv("QXTEST_MANPAGE_REQUIRED") != nullptr) {
      FAIL() << "help2man was not found when the build was configured";
    }
    GTEST_SKIP() << "help2man was not found when the build was configured: no man page";
  }
  const std::string page = qxtest::ReadFile(path);
  ASSERT_FALSE(page.empty()) << path;
  EXPECT_NE(page.find(".TH QXLOG \"1\""), std::string::npos);
  EXPECT_NE(page.find("\"qxlog 5.0.0.1\""), std::string::npos);
  const std::vector<std::string> commands = Commands(qxtest::RunQxlog({"--help"}).out);
  EXPECT_GE(commands.size(), 7u);
  for (const std::string& c : commands) {
    const std::size_t section = page.find(".SS \"qxlog " + c + "\"");
    ASSERT_NE(section, std::string::npos) << c;
    const std::size_t next = page.find(".SS ", section + 1);
    const std::string text = page.substr(section, next == std::string::npos ? next : next - section);
    const std::vector<std::string> options = Options(qxtest::RunQxlog({c, "--help"}).out);
    EXPECT_GE(options.size(), 2u) << c;
    for (std::string o : options) {
      std::string escaped = "\\-\\-";
      for (char ch : o) escaped += ch == '-' ? std::string("\\-") : std::string(1, ch);
      EXPECT_NE(text.find(escaped), std::string::npos) << c << " --" << o;
    }
  }
}

TEST(ManPageTest, HasSignalsExamplesAndItsPeersUnderSeeAlso) {
  const std::string path = QXLOG_MAN_PAGE;
  if (path.empty()) {
    if (std::getenv("QXTEST_MANPAGE_REQUIRED") != nullptr) {
      FAIL() << "help2man was not found when the build was configured";
    }
    GTEST_SKIP() << "help2man was not found when the build was configured: no man page";
  }
  const std::string page = qxtest::ReadFile(path);
  // The sections in man-page order, each with what it must hold.
  struct Section {
    const char* heading;
    std::vector<std::string> holds;
  };
  const Section sections[] = {
      {".SH COMMANDS", {".SS \"qxlog pipe\""}},
      {".SH SIGNALS",
       {".B SIGHUP", "close their log files and open them again", ".B SIGTERM", ".B SIGALRM",
        ".B SIGPIPE"}},
      {".SH \"EXIT STATUS\"", {}},
      {".SH EXAMPLES", {"qxlog pipe \\-d", "qxlog recv", "kill \\-HUP", "qxlog compress"}},
      {".SH \"SEE ALSO\"",
       {".BR svlogd (8)", ".BR rotatelogs (8)", ".BR ts (1)", ".BR logger (1)"}},
  };
  std::size_t last = 0;
  for (std::size_t i = 0; i < sizeof sections / sizeof sections[0]; ++i) {
    const Section& section = sections[i];
    const std::size_t at = page.find(std::string("\n") + section.heading + "\n");
    ASSERT_NE(at, std::string::npos) << section.heading;
    EXPECT_GT(at, last) << section.heading << " out of order";
    last = at;
    const std::size_t next = page.find("\n.SH ", at + 1);
    const std::string text = page.substr(at, next == std::string::npos ? next : next - at);
    for (const std::string& h : section.holds) {
      EXPECT_NE(text.find(h), std::string::npos) << section.heading << ": " << h;
    }
  }
}

}  // namespace
