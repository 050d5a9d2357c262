// qxlog's command line: the subcommand named by the first word runs with
// the words after it.
#include <unistd.h>

#include <string>
#include <vector>

#include "cli.h"
#include "commands.h"

namespace {

// Goes to standard output when help is asked for, but to standard error when no command is given.
// A new command needs a line here as well as a branch in Main.
const char kUsage[] =
    "Usage: qxlog COMMAND [OPTION]...\n"
    "\n"
    "  pipe      write each line of standard input as an entry of dated log files\n"
    "  recv      receive UDP logger datagrams into dated log files or standard output\n"
    "  decode    print the datagrams of UDP fallback files\n"
    "  replay    send the datagrams of a UDP fallback file again\n"
    "  send      send texts or lines of standard input as UDP logger datagrams\n"
    "  prune     remove the oldest dated log files beyond what is kept\n"
    "  compress  gzip the dated log files older than some days\n"
    "\n"
    "qxlog COMMAND --help describes a command; qxlog --version prints the\n"
    "version.\n";

// "qxlog 5.0.0.1": the project's version, which the build hands over.
const char kVersion[] = "qxlog " QXLOG_VERSION "\n";

}  // namespace

namespace qxlog {

int Main(int argc, char** argv) {
  // Must come first: without a first word, argv[1] and the range starting at argv + 2 below would
  // not be valid.
  if (argc < 2) {
    (void)qxlog::WriteAll(STDERR_FILENO, kUsage, sizeof kUsage - 1);
    return qxlog::kExitUsage;
  }
  const std::string command = argv[1];
  // Leaves out the program name and the command: "qxlog prune -d logs" passes on {"-d", "logs"},
  // and a lone command passes an empty vector.
  const std::vector<std::string> args(argv + 2, argv + argc);
  if (command == "--version") {
    // The - 1 leaves out the terminating zero byte. A failed write becomes the exit status, so a
    // script can tell that the version never got out.
    return qxlog::WriteAll(STDOUT_FILENO, kVersion, sizeof kVersion - 1) ? qxlog::kExitOk
                                                                         : qxlog::kExitFailure;
  }
  if (command == "--help" || command == "-h" || command == "help") {
    return qxlog::WriteAll(STDOUT_FILENO, kUsage, sizeof kUsage - 1) ? qxlog::kExitOk
                                                                     : qxlog::kExitFailure;
  }
  // Names match exactly, case included, and the command's own result is returned unchanged. Only
  // the first word is looked at here, so "qxlog pipe --help" reaches RunPipe with "--help" among
  // its arguments.
  if (command == "pipe") return qxlog::RunPipe(args);
  if (command == "recv") return qxlog::RunRecv(args);
  if (command == "decode") return qxlog::RunDecode(args);
  if (command == "replay") return qxlog::RunReplay(args);
  if (command == "send") return qxlog::RunSend(args);
  if (command == "prune") return qxlog::RunPrune(args);
  if (command == "compress") return qxlog::RunCompress(args);
  const std::string message = "qxlog: unknown command " + command + " (see qxlog --help)\n";
  (void)qxlog::WriteAll(STDERR_FILENO, message.data(), message.size());
  return qxlog::kExitUsage;
}

}  // namespace qxlog
