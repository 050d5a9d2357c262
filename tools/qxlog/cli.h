// What every qxlog subcommand shares: its course from the command line to
// the exit status (RunCommand), exit statuses, error messages on standard
// error, whole writes to a descriptor, the stop signals, addresses.
#ifndef QXLOG_CLI_H
#define QXLOG_CLI_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "options.h"

namespace qxlog {

constexpr int kExitOk = 0;
constexpr int kExitFailure = 1;  // the work failed or found damage
constexpr int kExitUsage = 2;    // the command line was wrong

// Prints "qxlog COMMAND: MESSAGE" and a line end on standard error.
void PrintError(const char* command, const std::string& message);
// Prints the message and a pointer to --help; answers kExitUsage.
int UsageError(const char* command, const std::string& message);

// What every subcommand does first: parses `args` against `specs` (to which
// -h/--help is added), prints `usage` on standard output for --help, and
// refuses operands unless `operands` allows them. True when the command goes
// on; otherwise `*status` is the exit status to answer.
bool StartCommand(const char* command, const char* usage, std::vector<OptionSpec> specs,
                  const std::vector<std::string>& args, bool operands, ParsedArgs* parsed,
                  int* status);

// A whole subcommand: StartCommand with the options `specs`, then `read`
// turns the parsed words into the command's options (answering what is
// wrong with them, which is printed as a usage error, or an empty text),
// then `run` does the work with them. Answers the exit status.
template <typename Options, std::size_t N>
int RunCommand(const char* command, const char* usage, const OptionSpec (&specs)[N],
               const std::vector<std::string>& args, bool operands,
               std::string (*read)(const ParsedArgs&, Options*), int (*run)(const Options&)) {
  ParsedArgs parsed;
  int status = kExitOk;
  if (!StartCommand(command, usage, std::vector<OptionSpec>(specs, specs + N), args, operands,
                    &parsed, &status)) {
    return status;
  }
  Options options;
  const std::string refused = read(parsed, &options);
  if (!refused.empty()) return UsageError(command, refused);
  return run(options);
}

// The text of an errno value.
std::string ErrnoText(int error);

// Writes all `size` bytes to `fd`, going on after interrupted or short
// writes. False, with errno set, on a failure.
bool WriteAll(int fd, const void* data, std::size_t size);

// Bytes gathered for a descriptor and written in large pieces.
class OutBuffer {
 public:
  explicit OutBuffer(int fd) : m_fd(fd) {}
  std::string& text() { return m_text; }
  // Writes what is gathered once it passes 64 KiB. False on a failed write.
  bool Spill() { return m_text.size() < (64u << 10) || Flush(); }
  // Writes everything gathered. False on a failed write.
  bool Flush();

 private:
  int m_fd;
  std::string m_text;
};

// The stop signals: every signal whose default action ends the process,
// other than those that report a fault of the process itself (SIGSEGV,
// SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGABRT, SIGSYS), SIGPIPE (see recv) and
// the real-time signal the library keeps for its threads (SIGRTMAX - 3).
// Each ends a subcommand as SIGTERM does: it stops reading, writes what it
// holds and exits; but SIGHUP, on which pipe and recv close their log files,
// open them again and go on.
std::vector<int> StopSignals();
// "SIGTERM", "SIGRTMIN+2", "SIGRTMAX" and so on, as kill -l names them.
std::string SignalName(int signal);

// Blocks the stop signals in the calling thread, and so in every thread it
// makes afterwards, and answers a signalfd that reads them, or -1.
int OpenStopSignals();
// The stop signal waiting on `fd`, read, or 0 when none is.
int TakeStopSignal(int fd);

// "a.b.c.d:port" of an address in network byte order and a port in host
// byte order.
std::string FormatEndpoint(std::uint32_t address, std::uint16_t port);
// The IPv4 address (network byte order) of `host`, a dotted address itself
// or a name that has one. False sets `error`.
bool ResolveIpv4(const std::string& host, std::uint32_t* address, std::string* error);

// Nanoseconds of the monotonic clock.
std::uint64_t MonotonicNanoseconds();

}  // namespace qxlog

#endif  // QXLOG_CLI_H
