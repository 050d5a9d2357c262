// What every qxlog subcommand shares: its help, the version text, and
// command lines it refuses with a message on standard error and status 2.
#include "cli.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <cstdio>
#include <string>
#include <vector>

#include "logentries.h"
#include "qxcommon.h"
#include "qxlogprocess.h"
#include "support/tempdir.h"

namespace {

// The version is checked twice, once against the numbers the library reports and once against a
// literal.
TEST(CliTest, PrintsItsVersionOnOneLine) {
  const qxtest::RunResult r = qxtest::RunQxlog({"--version"});
  EXPECT_EQ(r.status, 0);
  // The tool's version is the library's it was built with.
  const SQxVersion v = QueryProductVersion();
  // Built from the library's four numbers, this line alone would accept whatever version the
  // library reports, as long as the tool prints the same.
  EXPECT_EQ(r.out, "qxlog " + std::to_string(v.wMajor) + "." + std::to_string(v.wMinor) + "." +
                       std::to_string(v.wRevision) + "." + std::to_string(v.wBuild) + "\n");
  // This literal pins the number itself, so a version change has to be made here too or the test
  // fails.
  EXPECT_EQ(r.out, "qxlog 5.0.0.1\n");
}

TEST(CliTest, EachSubcommandHasHelp) {
  for (const char* command : {"pipe", "recv", "decode", "replay", "send", "prune", "compress"}) {
    // Both spellings are tried for each of the seven subcommands, 14 runs in all, and each must
    // print its help on standard output with status 0.
    for (const char* flag : {"--help", "-h"}) {
      const qxtest::RunResult r = qxtest::RunQxlog({command, flag});
      EXPECT_EQ(r.status, 0) << command;
      // The space at the end closes the word, so the usage line of a longer command name that
      // merely starts the same does not match.
      const std::string usage = std::string("Usage: qxlog ") + command + " ";
      EXPECT_EQ(r.out.compare(0, usage.size(), usage), 0) << r.out;
      EXPECT_EQ(r.err, "");
    }
  }
  const qxtest::RunResult r = qxtest::RunQxlog({"--help"});
  EXPECT_EQ(r.status, 0);
  // 26 is the length of the literal and has to change with it: comparing 26 characters of output
  // with a literal of another length does not give 0.
  EXPECT_EQ(r.out.compare(0, 26, "Usage: qxlog COMMAND [OPTI"), 0) << r.out;
}

// What bash's kill -l prints for the signal `signal` ("RTMAX-3"), or "" when
// it cannot be run.
std::string KillListName(int signal) {
  // popen hands the command to sh, whose own kill may print names in another form, so bash is
  // started by name. The number comes from an int and needs no quoting.
  const std::string command = "bash -c 'kill -l " + std::to_string(signal) + "'";
  std::FILE* out = ::popen(command.c_str(), "r");
  // This covers only a pipe or shell that could not be started. When bash is missing, popen still
  // gives a stream, fgets finds nothing in it and the name ends up empty as well.
  if (out == nullptr) return std::string();
  char text[64] = {};
  const bool read = std::fgets(text, sizeof text, out) != nullptr;
  ::pclose(out);
  // fgets keeps the line feed, and the loop below strips it along with trailing spaces, so
  // "RTMAX-3\n" becomes "RTMAX-3".
  std::string name = read ? text : "";
  while (!name.empty() && (name.back() == '\n' || name.back() == ' ')) name.pop_back();
  return name;
}

TEST(CliTest, NamesEveryStopSignalAsKillDoes) {
  const std::vector<int> signals = qxlog::StopSignals();
  // An empty list would let the loop below pass without checking a single signal.
  ASSERT_FALSE(signals.empty());
  for (const int signal : signals) {
    const std::string name = KillListName(signal);
    // Without bash the name is empty, and stopping here reports that cause rather than a mismatch
    // with a bare "SIG".
    ASSERT_FALSE(name.empty()) << "bash's kill -l " << signal;
    // bash prints the name without its prefix, so "TERM" from kill -l must match "SIGTERM" from
    // the tool.
    EXPECT_EQ(qxlog::SignalName(signal), "SIG" + name) << signal;
  }
  // The top of the real-time range carries no offset: the name is plain SIGRTMAX, not SIGRTMAX-0.
  EXPECT_EQ(qxlog::SignalName(SIGRTMAX), "SIGRTMAX");
}

TEST(CliTest, TakesUniquePrefixesOfLongOptions) {
  qxtest::TempDir dir;
  // Three forms in one run: a prefix with its value in the next argument, one with the value
  // behind an equals sign, and another with a separate value. The entry read back from the
  // directory shows that all three reached the right option.
  const qxtest::RunResult r =
      qxtest::RunQxlog({"pipe", "--di", dir.path(), "--na=app", "--mo", "none"}, "a line\n");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(qxtest::ReadLogEntries(dir.path(), "app"), std::vector<std::string>{"a line"});
  // For prune, --d begins both --dir and --dry-run. The directory given behind it does not settle
  // the choice: the command line is refused and both candidates are named.
  const qxtest::RunResult ambiguous =
      qxtest::RunQxlog({"prune", "--d", dir.path(), "-n", "app", "--keep-days", "1"});
  EXPECT_EQ(ambiguous.status, 2);
  EXPECT_EQ(ambiguous.err,
            "qxlog prune: option --d is ambiguous (--dir, --dry-run) (see qxlog prune --help)\n");
}

TEST(CliTest, RefusesWrongCommandLines) {
  // One refused command line and the text its standard error must begin with. Only the beginning
  // is compared, so a row may leave out the closing hint about --help.
  struct Row {
    std::vector<std::string> args;
    const char* error;
  };
  // Numeric rows sit right past a limit where there is one: 4089 against a largest chunk of 4088
  // bytes, 65536 against a highest port of 65535. The first row has no arguments at all and gets
  // the general usage text.
  const Row rows[] = {
      {{}, "Usage: qxlog COMMAND"},
      {{"tail"}, "qxlog: unknown command tail (see qxlog --help)"},
      {{"pipe"}, "qxlog pipe: -d DIR and -n NAME are needed (see qxlog pipe --help)"},
      {{"pipe", "-d", "x"}, "qxlog pipe: -d DIR and -n NAME are needed"},
      {{"pipe", "-d", "x", "-n", "y", "-m", "hourly"}, "qxlog pipe: unknown mode hourly"},
      {{"pipe", "-d", "x", "-n", "y", "--chunk", "10"}, "qxlog pipe: --chunk goes with --binary"},
      {{"pipe", "-d", "x", "-n", "y", "--binary", "--chunk", "4089"},
       "qxlog pipe: the chunk size must be 1 to 4088 bytes"},
      {{"pipe", "-d", "x", "-n", "y", "extra"}, "qxlog pipe: unexpected operand extra"},
      {{"pipe", "--dir"}, "qxlog pipe: option --dir needs a value"},
      {{"pipe", "--verbose"}, "qxlog pipe: unknown option --verbose"},
      {{"recv"}, "qxlog recv: -p PORT is needed"},
      {{"recv", "-p", "65536", "--stdout"}, "qxlog recv: the port must be 0 to 65535"},
      {{"recv", "-p", "5140"}, "qxlog recv: give either -d DIR -n NAME or --stdout"},
      {{"recv", "-p", "5140", "--stdout", "-d", "x", "-n", "y"},
       "qxlog recv: give either -d DIR -n NAME or --stdout"},
      {{"recv", "-p", "5140", "-d", "x"}, "qxlog recv: -d DIR and -n NAME go together"},
      {{"recv", "-p", "5140", "-d", "x", "-n", "y", "--json"},
       "qxlog recv: --json goes with --stdout"},
      {{"recv", "-p", "5140", "--stdout", "--bind", "localhost"},
       "qxlog recv: --bind needs an IPv4 address, not localhost"},
      {{"recv", "-p", "5140", "--stdout", "--rcvbuf", "lots"},
       "qxlog recv: bad receive buffer size lots"},
      {{"decode"}, "qxlog decode: no file given"},
      {{"replay"}, "qxlog replay: give one FILE"},
      {{"replay", "f"}, "qxlog replay: --to HOST:PORT is needed"},
      {{"replay", "f", "--to", "127.0.0.1"},
       "qxlog replay: --to needs HOST:PORT with a port from 1 to 65535"},
      {{"replay", "f", "--to", ":5140"},
       "qxlog replay: --to needs HOST:PORT with a port from 1 to 65535"},
      {{"replay", "f", "--to", "127.0.0.1:9", "--rate", "0"}, "qxlog replay: --rate needs N/s"},
      {{"prune", "-d", "x", "-n", "y"}, "qxlog prune: give one of --keep-days and --keep-size"},
      {{"prune", "-d", "x", "-n", "y", "--keep-days", "1", "--keep-size", "1M"},
       "qxlog prune: give one of --keep-days and --keep-size"},
      {{"prune", "-d", "x", "-n", "y", "--keep-days", "-1"},
       "qxlog prune: --keep-days needs a count"},
      {{"prune", "-d", "x", "-n", "y", "--keep-size", "1Q"},
       "qxlog prune: --keep-size needs a size"},
      {{"prune", "-d", "x", "-n", "a/b", "--keep-days", "1"},
       "qxlog prune: the name holds a slash or a backslash"},
      {{"send", "text"}, "qxlog send: --to HOST:PORT is needed"},
      {{"send", "--to", "127.0.0.1", "text"},
       "qxlog send: --to needs HOST:PORT with a port from 1"},
      {{"send", "--to", "127.0.0.1:0", "text"},
       "qxlog send: --to needs HOST:PORT with a port from 1"},
      {{"send", "--to", ":514", "text"}, "qxlog send: --to needs HOST:PORT with a port from 1"},
      {{"compress", "-n", "y", "--older-than", "1"},
       "qxlog compress: -d DIR and -n NAME are needed"},
      {{"compress", "-d", "x", "-n", "y"}, "qxlog compress: --older-than DAYS is needed"},
      {{"compress", "-d", "x", "-n", "y", "--older-than", "soon"},
       "qxlog compress: --older-than needs a count of days"},
      {{"compress", "-d", "x", "-n", "..", "--older-than", "1"},
       "qxlog compress: the name is . or .."},
  };
  for (const Row& row : rows) {
    const qxtest::RunResult r = qxtest::RunQxlog(row.args);
    std::string line;
    // The arguments joined by spaces serve only to name the failing row in the messages.
    for (const std::string& a : row.args) line += a + " ";
    EXPECT_EQ(r.status, 2) << line;
    // Standard output must stay empty, so a pipeline reading from qxlog does not take an error
    // message for data.
    EXPECT_EQ(r.out, "") << line;
    EXPECT_EQ(r.err.compare(0, std::string(row.error).size(), row.error), 0) << line << "\n"
                                                                             << r.err;
  }
}

}  // namespace
