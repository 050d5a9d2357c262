/*
 * Takes a qxlog subcommand from its words to an exit status and supplies the output, signal and
 * address helpers used on the way. StartCommand either lets the command go on or settles the
 * status itself, reporting refusals through UsageError and PrintError. Messages, help and
 * OutBuffer contents all leave through WriteAll. One table of named signals serves both
 * StopSignals and SignalName. OpenStopSignals has to run before TakeStopSignal, which reads from
 * the descriptor it answers.
 */
#include "cli.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace qxlog {

// The line is put together first so that it normally goes out in a single write. A failed write is
// ignored, since standard error is itself the place for reports.
void PrintError(const char* command, const std::string& message) {
  std::string line = "qxlog ";
  line += command;
  line += ": ";
  line += message;
  line += '\n';
  (void)WriteAll(STDERR_FILENO, line.data(), line.size());
}

int UsageError(const char* command, const std::string& message) {
  PrintError(command, message + " (see qxlog " + command + " --help)");
  return kExitUsage;
}

bool StartCommand(const char* command, const char* usage, std::vector<OptionSpec> specs,
                  const std::vector<std::string>& args, bool operands, ParsedArgs* parsed,
                  int* status) {
  // `specs` is a by-value copy, so adding the help option leaves the caller's table alone.
  specs.push_back({'h', "help", false});
  std::string error;
  if (!ParseArgs(specs, args, parsed, &error)) {
    *status = UsageError(command, error);
    return false;
  }
  // Parse errors come before help, and help before the operand check: --help with a stray operand
  // still prints the usage and succeeds, while an unknown option next to --help is a usage error.
  if (parsed->Has("help")) {
    *status = WriteAll(STDOUT_FILENO, usage, std::strlen(usage)) ? kExitOk : kExitFailure;
    return false;
  }
  if (!operands && !parsed->operands.empty()) {
    *status = UsageError(command, "unexpected operand " + parsed->operands[0]);
    return false;
  }
  return true;
}

std::string ErrnoText(int error) {
  char buffer[256];
  // The GNU strerror_r answers its own pointer, which may not be `buffer`.
  return ::strerror_r(error, buffer, sizeof buffer);
}

bool WriteAll(int fd, const void* data, std::size_t size) {
  const char* p = static_cast<const char*>(data);
  while (size > 0) {
    const ssize_t n = ::write(fd, p, size);
    if (n < 0) {
      // An interrupted write took no bytes, so the same range is tried again. After a short write,
      // say 4 of 10 bytes, the pointer moves on by 4 and 6 remain.
      if (errno == EINTR) continue;
      return false;
    }
    p += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

bool OutBuffer::Flush() {
  const bool ok = WriteAll(m_fd, m_text.data(), m_text.size());
  // Cleared even after a failure: part of the text may already be out, and keeping it would write
  // that part twice on the next flush.
  m_text.clear();
  return ok;
}

namespace {

struct NamedSignal {
  int signal;
  const char* name;
};

// The stop signals that have names of their own.
const NamedSignal kNamedStopSignals[] = {
    {SIGHUP, "SIGHUP"},       {SIGINT, "SIGINT"},       {SIGQUIT, "SIGQUIT"},
    {SIGUSR1, "SIGUSR1"},     {SIGUSR2, "SIGUSR2"},     {SIGALRM, "SIGALRM"},
    {SIGTERM, "SIGTERM"},     {SIGSTKFLT, "SIGSTKFLT"}, {SIGXCPU, "SIGXCPU"},
    {SIGXFSZ, "SIGXFSZ"},     {SIGVTALRM, "SIGVTALRM"}, {SIGPROF, "SIGPROF"},
    {SIGIO, "SIGIO"},         {SIGPWR, "SIGPWR"},
};

// The real-time signal the library's thread class suspends threads with.
int LibraryThreadSignal() { return SIGRTMAX - 3; }

}  // namespace

std::vector<int> StopSignals() {
  std::vector<int> signals;
  for (const NamedSignal& s : kNamedStopSignals) signals.push_back(s.signal);
  // The real-time range is known only at run time, which is why it is not in the table. With a
  // range of 34 to 64, signal 61 is left out.
  for (int s = SIGRTMIN; s <= SIGRTMAX; ++s) {
    if (s != LibraryThreadSignal()) signals.push_back(s);
  }
  return signals;
}

std::string SignalName(int signal) {
  for (const NamedSignal& s : kNamedStopSignals) {
    if (s.signal == signal) return s.name;
  }
  // As kill -l names them: the lower half counted from SIGRTMIN, the upper
  // half back from SIGRTMAX.
  if (signal >= SIGRTMIN && signal <= SIGRTMAX) {
    if (signal == SIGRTMIN) return "SIGRTMIN";
    if (signal == SIGRTMAX) return "SIGRTMAX";
    // With a range of 34 to 64 the half is 15, so 49 is "SIGRTMIN+15" and 50 is "SIGRTMAX-14".
    if (signal - SIGRTMIN <= (SIGRTMAX - SIGRTMIN) / 2) {
      return "SIGRTMIN+" + std::to_string(signal - SIGRTMIN);
    }
    return "SIGRTMAX-" + std::to_string(SIGRTMAX - signal);
  }
  return "signal " + std::to_string(signal);
}

int OpenStopSignals() {
  sigset_t set;
  sigemptyset(&set);
  for (int s : StopSignals()) sigaddset(&set, s);
  // Blocking comes before the descriptor is made: an unblocked signal would take its default
  // action and end the process instead of waiting to be read.
  if (::pthread_sigmask(SIG_BLOCK, &set, nullptr) != 0) return -1;
  return ::signalfd(-1, &set, SFD_CLOEXEC | SFD_NONBLOCK);
}

int TakeStopSignal(int fd) {
  signalfd_siginfo info;
  const ssize_t n = ::read(fd, &info, sizeof info);
  // The descriptor does not block, so with no signal waiting the read fails and the answer is 0;
  // any other failed read also gives 0. Each call takes one signal.
  if (n != static_cast<ssize_t>(sizeof info)) return 0;
  return static_cast<int>(info.ssi_signo);
}

std::string FormatEndpoint(std::uint32_t address, std::uint16_t port) {
  char text[INET_ADDRSTRLEN + 8];
  in_addr a{};
  a.s_addr = address;
  if (::inet_ntop(AF_INET, &a, text, INET_ADDRSTRLEN) == nullptr) std::strcpy(text, "?");
  std::string s = text;
  s += ':';
  s += std::to_string(port);
  return s;
}

bool ResolveIpv4(const std::string& host, std::uint32_t* address, std::string* error) {
  if (ParseIpv4(host, address)) return true;
  addrinfo hints{};
  hints.ai_family = AF_INET;
  // Naming one socket type keeps the resolver from listing each address once per type. Only the
  // first entry found is used.
  hints.ai_socktype = SOCK_DGRAM;
  addrinfo* found = nullptr;
  const int rc = ::getaddrinfo(host.c_str(), nullptr, &hints, &found);
  if (rc != 0 || found == nullptr) {
    *error = "cannot find an IPv4 address of " + host + ": " +
             (rc == EAI_SYSTEM ? ErrnoText(errno) : std::string(::gai_strerror(rc)));
    if (found != nullptr) ::freeaddrinfo(found);
    return false;
  }
  *address = reinterpret_cast<const sockaddr_in*>(found->ai_addr)->sin_addr.s_addr;
  ::freeaddrinfo(found);
  return true;
}

std::uint64_t MonotonicNanoseconds() {
  timespec t{};
  ::clock_gettime(CLOCK_MONOTONIC, &t);
  // The seconds are widened before multiplying, so the product is formed in 64 bits: 2 s and 5 ns
  // give 2000000005. Only differences between two readings mean anything.
  return static_cast<std::uint64_t>(t.tv_sec) * 1000000000u + static_cast<std::uint64_t>(t.tv_nsec);
}

}  // namespace qxlog
