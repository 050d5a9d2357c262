// The service examples of contrib/: the systemd units pass systemd-analyze
// verify (skipped, with a message, where it is not installed), their command
// lines run with the built qxlog on a directory of the test's own, and the
// runit log/run script writes dated files and its link.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "qxlogprocess.h"
#include "support/tempdir.h"

namespace {

const std::string kContrib = QXTEST_CONTRIB_DIR;
const char* const kUnits[] = {"qxlog-recv.service", "qxlog-prune.service", "qxlog-prune.timer"};

// `text` with every `from` replaced by `to`.
std::string Replace(std::string text, const std::string& from, const std::string& to) {
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at)) {
    text.replace(at, from.size(), to);
    at += to.size();
  }
  return text;
}

// A unit file with the built qxlog for the installed one.
std::string UnitWithBuiltQxlog(const char* unit) {
  return Replace(qxtest::ReadFile(kContrib + "/systemd/" + unit), "/usr/bin/qxlog", QXLOG_PATH);
}

// The words of the ExecStart= lines of a unit (no quoting is used there).
std::vector<std::vector<std::string>> ExecStarts(const std::string& unit) {
  std::vector<std::vector<std::string>> commands;
  std::istringstream lines(unit);
  std::string line;
  while (std::getline(lines, line)) {
    if (line.compare(0, 10, "ExecStart=") != 0) continue;
    std::istringstream words(line.substr(10));
    std::vector<std::string> command;
    for (std::string w; words >> w;) command.push_back(w);
    commands.push_back(command);
  }
  return commands;
}

// The path of `program` on PATH, or "".
std::string Which(const std::string& program) {
  qxtest::QxlogProcess p({"-c", "command -v " + program}, "", "", "/bin/sh");
  if (p.Wait() != 0) return std::string();
  std::string path = p.out();
  while (!path.empty() && path.back() == '\n') path.pop_back();
  return path;
}

std::string Today() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  ::localtime_r(&now, &local);
  char text[16];
  std::strftime(text, sizeof text, "_%Y_%m_%d", &local);
  return text;
}

TEST(ServicesTest, SystemdUnitsPassVerify) {
  const std::string analyze = Which("systemd-analyze");
  if (analyze.empty()) GTEST_SKIP() << "systemd-analyze is not installed: the units are not verified";
  qxtest::TempDir dir;
  std::vector<std::string> args = {"verify", "--man=no"};
  for (const char* unit : kUnits) {
    ASSERT_TRUE(qxtest::WriteFile(dir.Join(unit), UnitWithBuiltQxlog(unit)));
    args.push_back(dir.Join(unit));
  }
  qxtest::QxlogProcess p(args, "", "", analyze.c_str());
  EXPECT_EQ(p.Wait(), 0) << p.err();
  EXPECT_EQ(p.out() + p.err(), "") << "every warning is a fault of the units";
}

TEST(ServicesTest, SystemdCommandLinesRun) {
  qxtest::TempDir dir;
  const std::string state = dir.Join("state");
  ASSERT_EQ(::mkdir(state.c_str(), 0700), 0);
  auto inState = [&](std::vector<std::string> command) {
    for (std::string& w : command) {
      w = Replace(w, "/var/lib/qxlog", state);
      if (w == "5140") w = "0";  // any free port
    }
    return std::vector<std::string>(command.begin() + 1, command.end());
  };

  // The timer's service: yesterday's file and older ones gzipped, those of
  // more than 30 days removed.
  const std::time_t now = std::time(nullptr);
  auto dated = [&](int days) {
    const std::time_t t = now - days * 86400;
    std::tm local{};
    ::localtime_r(&t, &local);
    char text[32];
    std::strftime(text, sizeof text, "fleet_%Y_%m_%d.log", &local);
    return std::string(text);
  };
  if (now % 86400 > 86400 - 120) GTEST_SKIP() << "skipped in the two minutes before midnight";
  for (int days : {0, 2, 40}) {
    ASSERT_TRUE(qxtest::WriteFile(state + "/" + dated(days), "2025-03-09 14:05:09 entry\n"));
    const std::time_t hourAgo = now - 3600;
    const timespec times[2] = {{hourAgo, 0}, {hourAgo, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, (state + "/" + dated(days)).c_str(), times, 0), 0);
  }
  const std::vector<std::vector<std::string>> prune =
      ExecStarts(UnitWithBuiltQxlog("qxlog-prune.service"));
  ASSERT_EQ(prune.size(), 2u);
  for (const std::vector<std::string>& command : prune) {
    EXPECT_EQ(command[0], QXLOG_PATH);
    const qxtest::RunResult r = qxtest::RunQxlog(inState(command));
    EXPECT_EQ(r.status, 0) << command[1] << ": " << r.err;
  }
  EXPECT_EQ(qxtest::ReadFile(state + "/" + dated(0)), "2025-03-09 14:05:09 entry\n");
  EXPECT_NE(::access((state + "/" + dated(2) + ".gz").c_str(), F_OK), -1);
  EXPECT_EQ(::access((state + "/" + dated(2)).c_str(), F_OK), -1);
  EXPECT_EQ(::access((state + "/" + dated(40) + ".gz").c_str(), F_OK), -1);
  EXPECT_EQ(::access((state + "/" + dated(40)).c_str(), F_OK), -1);

  // The receiver starts, and stops cleanly on SIGTERM.
  const std::vector<std::vector<std::string>> recv =
      ExecStarts(UnitWithBuiltQxlog("qxlog-recv.service"));
  ASSERT_EQ(recv.size(), 1u);
  qxtest::QxlogProcess p(inState(recv[0]));
  EXPECT_TRUE(p.WaitForError("receiving on 127.0.0.1:")) << p.err();
  p.Signal(SIGTERM);
  EXPECT_EQ(p.Wait(), 0) << p.err();
}

TEST(ServicesTest, RunitLogScriptWritesDatedFilesAndALink) {
  qxtest::TempDir dir;
  // A chpst that checks the user it is asked for and runs the rest as is.
  ASSERT_EQ(::mkdir(dir.Join("bin").c_str(), 0700), 0);
  ASSERT_TRUE(qxtest::WriteFile(dir.Join("bin/chpst"),
                                "#!/bin/sh\n"
                                "[ \"$1\" = -u ] && [ \"$2\" = _runit-log ] || "
                                "{ echo \"chpst: $*\" >&2; exit 100; }\n"
                                "shift 2\nexec \"$@\"\n"));
  ASSERT_EQ(::chmod(dir.Join("bin/chpst").c_str(), 0700), 0);
  ASSERT_EQ(::mkdir(dir.Join("log").c_str(), 0700), 0);
  ASSERT_EQ(::mkdir(dir.Join("log/main").c_str(), 0700), 0);
  const std::string qxlogDir = std::string(QXLOG_PATH).substr(0, std::string(QXLOG_PATH).rfind('/'));
  // runsv starts log/run in the log directory.
  qxtest::QxlogProcess p({"-c", "cd '" + dir.Join("log") + "' && PATH='" + dir.Join("bin") + ":" +
                                    qxlogDir + ":'\"$PATH\" exec sh '" + kContrib + "/runit/log/run'"},
                         "", "", "/bin/sh");
  ASSERT_TRUE(p.Write("service started\nserving\n"));
  EXPECT_EQ(p.Wait(), 0) << p.err();
  EXPECT_EQ(p.err(), "");
  const std::string file = "SERVICE" + Today() + ".log";
  const std::string content = qxtest::ReadFile(dir.Join("log/main/" + file));
  EXPECT_NE(content.find(" service started\n"), std::string::npos) << content;
  EXPECT_NE(content.find(" serving\n"), std::string::npos) << content;
  char target[PATH_MAX];
  const ssize_t n = ::readlink(dir.Join("log/main/current").c_str(), target, sizeof target - 1);
  ASSERT_GT(n, 0);
  EXPECT_EQ(std::string(target, static_cast<std::size_t>(n)), file);
}

}  // namespace
