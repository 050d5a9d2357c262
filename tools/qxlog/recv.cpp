// qxlog recv: receives UDP logger datagrams, checks each one and writes its
// payload, with the sender's stamp and address, through a file logger or to
// standard output. Every byte of a datagram is untrusted: a malformed
// datagram is counted and reported, never written; a payload is written as
// text only when no byte of it could act on a terminal or forge a line.
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#ifndef SO_MEMINFO
#define SO_MEMINFO 55
#endif

#include <cerrno>
#include <cstring>
#include <memory>
#include <vector>

#include "cli.h"
#include "commands.h"
#include "datagram.h"
#include "filelog.h"
#include "options.h"
#include "render.h"
#include "scopedfd.h"

namespace qxlog {

namespace {

const char kCommand[] = "recv";

const char kUsage[] =
    "Usage: qxlog recv -p PORT [--bind ADDR] (-d DIR -n NAME [-m MODE] | --stdout [--json])\n"
    "\n"
    "Receives the datagrams of UDP loggers on ADDR:PORT (127.0.0.1 unless\n"
    "--bind says otherwise; port 0 takes any free port, which is printed). Each\n"
    "datagram is checked: its length field must equal its size and its stamp\n"
    "must read YYYY-MM-DD hh:mm:ss, ended by a zero byte. A well-formed one is\n"
    "written as \"STAMP ADDR:PORT PAYLOAD\", through a file logger into\n"
    "DIR/NAME_YYYY_MM_DD.log or as one line on standard output. A payload that\n"
    "is not plain text (control characters, bytes that are no UTF-8) is written\n"
    "as \"[hex] \" and its bytes in hex. A malformed datagram is counted and\n"
    "reported on standard error, never written. A signal that would end qxlog\n"
    "(SIGINT, SIGTERM, SIGQUIT, SIGUSR1, SIGALRM and the like) ends it once\n"
    "everything received is written; it then prints its counts. SIGHUP closes\n"
    "the log files and opens them again (a directory moved away is made\n"
    "again), and qxlog goes on. With\n"
    "--stdout, a reader of standard output that goes away ends it as well, with\n"
    "its counts printed and status 1. Entries that a full disk kept out of the\n"
    "files are reported as qxlog pipe reports them (see its help), with status 1.\n"
    "\n"
    "  -p, --port PORT     UDP port to receive on (0: any free one)\n"
    "      --bind ADDR     IPv4 address to receive on (default 127.0.0.1)\n"
    "  -d, --dir DIR       directory of the log files\n"
    "  -n, --name NAME     base name of the log files\n"
    "  -m, --mode MODE     daily (default), monthly or none\n"
    "      --stdout        write to standard output instead of files\n"
    "      --json          with --stdout: one JSON object a line, with the\n"
    "                      members stamp, from and text (or hex)\n"
    "      --rcvbuf SIZE   receive buffer to ask of the kernel (default 32M)\n"
    "  -h, --help          show this help\n";

const OptionSpec kOptions[] = {{'p', "port", true}, {0, "bind", true},   {'d', "dir", true},
                               {'n', "name", true}, {'m', "mode", true}, {0, "stdout", false},
                               {0, "json", false},  {0, "rcvbuf", true}};

constexpr std::size_t kBatch = 32;
// Lines for standard output are written once they pass this many bytes, and
// before every wait.
constexpr std::size_t kSpillBytes = 64u << 10;
// At most this many malformed datagrams are described a second; the rest
// are counted.
constexpr unsigned kReportsPerSecond = 10;
// After a stop signal the socket is emptied for at most this long.
constexpr std::uint64_t kDrainNs = 1000000000u;

struct Counts {
  std::uint64_t received = 0;
  std::uint64_t written = 0;
  std::uint64_t malformed = 0;
};

// Describes malformed datagrams on standard error, a few a second.
class FaultReporter {
 public:
  void Report(const std::string& from, const std::string& why) {
    const std::uint64_t now = MonotonicNanoseconds();
    if (now - m_windowStart >= 1000000000u) {
      FlushHidden();
      m_windowStart = now;
      m_shown = 0;
    }
    if (m_shown < kReportsPerSecond) {
      ++m_shown;
      PrintError(kCommand, "malformed datagram from " + from + ": " + why);
    } else {
      ++m_hidden;
    }
  }
  void FlushHidden() {
    if (m_hidden == 0) return;
    PrintError(kCommand, std::to_string(m_hidden) + " more malformed datagrams not described");
    m_hidden = 0;
  }

 private:
  std::uint64_t m_windowStart = 0;
  unsigned m_shown = 0;
  std::uint64_t m_hidden = 0;
};

class Receiver {
 public:
  Receiver(int socket, FileLog* log, OutBuffer* out, bool json)
      : m_socket(socket), m_log(log), m_out(out), m_json(json), m_buffers(kBatch * kMaxDatagram) {
    for (std::size_t i = 0; i < kBatch; ++i) {
      m_iov[i].iov_base = m_buffers.data() + i * kMaxDatagram;
      m_iov[i].iov_len = kMaxDatagram;
    }
  }

  // Takes every datagram waiting on the socket, without waiting for more.
  // False on a failure of the socket or of standard output (`error` says;
  // `outputFailed` is set for the latter).
  bool TakeWaiting(std::string* error, bool* outputFailed) {
    for (;;) {
      for (std::size_t i = 0; i < kBatch; ++i) {
        std::memset(&m_headers[i], 0, sizeof m_headers[i]);
        m_headers[i].msg_hdr.msg_name = &m_from[i];
        m_headers[i].msg_hdr.msg_namelen = sizeof m_from[i];
        m_headers[i].msg_hdr.msg_iov = &m_iov[i];
        m_headers[i].msg_hdr.msg_iovlen = 1;
      }
      const int n = ::recvmmsg(m_socket, m_headers, kBatch, MSG_DONTWAIT | MSG_TRUNC, nullptr);
      if (n < 0) {
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) return true;
        *error = "cannot receive: " + ErrnoText(errno);
        return false;
      }
      for (int i = 0; i < n; ++i) {
        if (!Handle(static_cast<std::size_t>(i))) {
          *error = "cannot write to standard output (" + ErrnoText(errno) + ")";
          *outputFailed = true;
          // The rest of the batch was taken from the kernel all the same.
          m_counts.received += static_cast<std::uint64_t>(n - i - 1);
          return false;
        }
      }
      if (static_cast<std::size_t>(n) < kBatch) return true;
    }
  }

  // Writes the lines gathered for standard output; they count as written
  // once they are out. False on a failed write.
  bool FlushOutput() {
    if (!m_out->Flush()) return false;
    m_counts.written += m_unflushed;
    m_unflushed = 0;
    return true;
  }

  const Counts& counts() const { return m_counts; }
  void FlushReports() { m_reporter.FlushHidden(); }

 private:
  bool Handle(std::size_t i) {
    ++m_counts.received;
    const msghdr& h = m_headers[i].msg_hdr;
    const std::string& from = Sender(m_from[i]);
    const std::uint8_t* data = static_cast<const std::uint8_t*>(m_iov[i].iov_base);
    // With MSG_TRUNC the length is the datagram's own, even past the buffer.
    const std::size_t size = m_headers[i].msg_len;
    Datagram d;
    const Fault fault = (h.msg_flags & MSG_TRUNC) != 0 || size > kMaxDatagram
                            ? Fault::kTooLong
                            : CheckDatagram(data, size, &d);
    if (fault != Fault::kNone) {
      ++m_counts.malformed;
      const std::uint32_t field =
          size >= kLengthFieldSize && size <= kMaxDatagram ? ReadLengthField(data) : 0;
      m_reporter.Report(from, DescribeFault(fault, field, size));
      return true;
    }
    if (m_log != nullptr) {
      ++m_counts.written;
      BuildFileEntries(d, from, kMaxTextEntry, &m_entries);
      for (const std::string& e : m_entries) m_log->WriteText(e.c_str(), e.size());
      return true;
    }
    ++m_unflushed;
    std::string& text = m_out->text();
    if (m_json) {
      AppendJsonLine(&text, d, from, -1);
    } else {
      AppendLine(&text, d, from);
    }
    text.push_back('\n');
    return text.size() < kSpillBytes || FlushOutput();
  }

  // The sender's "a.b.c.d:port", formatted once and kept for the next
  // datagrams from it (a few senders at a time).
  const std::string& Sender(const sockaddr_in& from) {
    for (KnownSender& k : m_senders) {
      if (!k.text.empty() && k.address == from.sin_addr.s_addr && k.port == from.sin_port) {
        return k.text;
      }
    }
    KnownSender& k = m_senders[m_nextSender];
    m_nextSender = (m_nextSender + 1) % kKnownSenders;
    k.address = from.sin_addr.s_addr;
    k.port = from.sin_port;
    k.text = FormatEndpoint(from.sin_addr.s_addr, ntohs(from.sin_port));
    return k.text;
  }

  struct KnownSender {
    std::uint32_t address = 0;
    std::uint16_t port = 0;
    std::string text;
  };
  static constexpr std::size_t kKnownSenders = 16;

  int m_socket;
  FileLog* m_log;
  OutBuffer* m_out;
  bool m_json;
  std::vector<std::uint8_t> m_buffers;
  iovec m_iov[kBatch];
  mmsghdr m_headers[kBatch];
  sockaddr_in m_from[kBatch];
  std::vector<std::string> m_entries;
  Counts m_counts;
  // Datagrams whose lines wait in m_out.
  std::uint64_t m_unflushed = 0;
  FaultReporter m_reporter;
  KnownSender m_senders[kKnownSenders];
  std::size_t m_nextSender = 0;
};

// Datagrams the kernel dropped for `fd` because its receive buffer was full,
// or -1 when the kernel does not say (SO_MEMINFO, SK_MEMINFO_DROPS).
long long KernelDrops(int fd) {
  std::uint32_t info[SK_MEMINFO_VARS] = {};
  socklen_t size = sizeof info;
  if (::getsockopt(fd, SOL_SOCKET, SO_MEMINFO, info, &size) != 0 ||
      size < (SK_MEMINFO_DROPS + 1) * sizeof(std::uint32_t)) {
    return -1;
  }
  return info[SK_MEMINFO_DROPS];
}

// A datagram socket bound to `address`:`port` with a receive buffer of up to
// `rcvbuf` bytes; none with `error` set on failure.
ScopedFd BindSocket(std::uint32_t address, std::uint16_t port, std::uint64_t rcvbuf,
                    std::string* error) {
  ScopedFd fd(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  if (!fd.valid()) {
    *error = "cannot make a socket: " + ErrnoText(errno);
    return fd;
  }
  // Past the system's limit only a privileged process gets the size asked;
  // otherwise the kernel gives what the limit allows.
  const int asked = rcvbuf > 0x3FFFFFFFu ? 0x3FFFFFFF : static_cast<int>(rcvbuf);
  if (::setsockopt(fd.get(), SOL_SOCKET, SO_RCVBUFFORCE, &asked, sizeof asked) != 0) {
    (void)::setsockopt(fd.get(), SOL_SOCKET, SO_RCVBUF, &asked, sizeof asked);
  }
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = address;
  a.sin_port = htons(port);
  if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0) {
    *error = "cannot receive on " + FormatEndpoint(address, port) + ": " + ErrnoText(errno);
    return ScopedFd();
  }
  return fd;
}

struct Options {
  std::uint32_t address = 0;  // network byte order
  std::uint16_t port = 0;
  bool toStdout = false;
  bool json = false;
  // The log files, without --stdout.
  std::string dir;
  std::string name;
  std::int32_t mode = 1;
  std::uint64_t rcvbuf = 32u << 20;
};

std::string ReadOptions(const ParsedArgs& parsed, Options* o) {
  std::uint64_t port = 0;
  const std::string* portText = parsed.Value("port");
  if (portText == nullptr) return "-p PORT is needed";
  if (!ParseUnsigned(*portText, 65535, &port)) return "the port must be 0 to 65535";
  o->port = static_cast<std::uint16_t>(port);
  const std::string bindText = parsed.Has("bind") ? *parsed.Value("bind") : "127.0.0.1";
  if (!ParseIpv4(bindText, &o->address)) return "--bind needs an IPv4 address, not " + bindText;
  o->toStdout = parsed.Has("stdout");
  const std::string* dir = parsed.Value("dir");
  const std::string* name = parsed.Value("name");
  if (o->toStdout == (dir != nullptr || name != nullptr)) {
    return "give either -d DIR -n NAME or --stdout";
  }
  if (!o->toStdout && (dir == nullptr || name == nullptr)) return "-d DIR and -n NAME go together";
  if (!o->toStdout) {
    o->dir = *dir;
    o->name = *name;
  }
  o->json = parsed.Has("json");
  if (o->json && !o->toStdout) {
    return "--json goes with --stdout (file entries carry the writer's stamp)";
  }
  if (const std::string* m = parsed.Value("mode")) {
    if (o->toStdout) return "--mode goes with -d and -n";
    if (!ParseMode(*m, &o->mode)) return "unknown mode " + *m;
  }
  if (const std::string* r = parsed.Value("rcvbuf")) {
    if (!ParseSize(*r, &o->rcvbuf) || o->rcvbuf == 0) return "bad receive buffer size " + *r;
  }
  return std::string();
}

// How the receiving ended: by a stop signal (its name), or on a failure
// (`error`; `outputFailed` when it was a write to standard output).
struct Ending {
  bool ok = true;
  bool outputFailed = false;
  std::string error;
  std::string signal;
};

// SIGHUP: the log files, if any, are closed and opened again, and recv goes
// on.
void Reopen(FileLog* log) {
  if (log == nullptr) {
    PrintError(kCommand, "SIGHUP: no log files to open again (--stdout)");
    return;
  }
  std::string error;
  if (log->Reopen(&error)) {
    PrintError(kCommand, "SIGHUP: closed the log files and opened them again");
  } else {
    PrintError(kCommand, "SIGHUP: closed the log files but cannot open them again: " + error);
  }
}

// Receives until a stop signal comes on `signals` (SIGHUP reopens the files
// of `log`, null with --stdout, instead), then takes what the socket already
// holds, or until a failure.
Ending ReceiveUntilStopped(int socket, int signals, Receiver* receiver, FileLog* log) {
  Ending e;
  for (;;) {
    // Lines go out before every wait, so a reader sees them at once.
    if (!receiver->FlushOutput()) {
      e.error = "cannot write to standard output (" + ErrnoText(errno) + ")";
      e.ok = false;
      e.outputFailed = true;
      break;
    }
    pollfd fds[2] = {{socket, POLLIN, 0}, {signals, POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0 && errno != EINTR) {
      e.error = "cannot wait for datagrams: " + ErrnoText(errno);
      e.ok = false;
      break;
    }
    if ((fds[1].revents & POLLIN) != 0) {
      const int signal = TakeStopSignal(signals);
      if (signal == SIGHUP) {
        Reopen(log);
      } else if (signal != 0) {
        e.signal = SignalName(signal);
        break;
      }
    }
    if ((fds[0].revents & POLLIN) != 0 && !receiver->TakeWaiting(&e.error, &e.outputFailed)) {
      e.ok = false;
      break;
    }
  }
  if (e.ok) {
    // What the kernel already holds was sent before the stop: take it too.
    const std::uint64_t end = MonotonicNanoseconds() + kDrainNs;
    pollfd in = {socket, POLLIN, 0};
    while (e.ok && MonotonicNanoseconds() < end && ::poll(&in, 1, 0) == 1) {
      e.ok = receiver->TakeWaiting(&e.error, &e.outputFailed);
    }
    if (e.ok && !receiver->FlushOutput()) {
      e.error = "cannot write to standard output (" + ErrnoText(errno) + ")";
      e.ok = false;
      e.outputFailed = true;
    }
  }
  return e;
}

int Run(const Options& o) {
  ScopedFd signals(OpenStopSignals());
  if (!signals.valid()) {
    PrintError(kCommand, "cannot take the stop signals: " + ErrnoText(errno));
    return kExitFailure;
  }
  // A reader of standard output that goes away ends recv as a stop signal
  // does (a failed write), rather than killing it before it reports.
  if (o.toStdout) (void)::signal(SIGPIPE, SIG_IGN);
  std::string error;
  ScopedFd socket = BindSocket(o.address, o.port, o.rcvbuf, &error);
  if (!socket.valid()) {
    PrintError(kCommand, error);
    return kExitFailure;
  }
  FileLog log(kCommand);
  if (!o.toStdout && !log.Open(o.dir, o.name, o.mode, &error)) {
    PrintError(kCommand, error);
    return kExitFailure;
  }

  sockaddr_in bound{};
  socklen_t boundSize = sizeof bound;
  (void)::getsockname(socket.get(), reinterpret_cast<sockaddr*>(&bound), &boundSize);
  int buffer = 0;
  socklen_t bufferSize = sizeof buffer;
  (void)::getsockopt(socket.get(), SOL_SOCKET, SO_RCVBUF, &buffer, &bufferSize);
  PrintError(kCommand, "receiving on " +
                           FormatEndpoint(bound.sin_addr.s_addr, ntohs(bound.sin_port)) +
                           ", receive buffer " + std::to_string(buffer) + " bytes");

  OutBuffer out(STDOUT_FILENO);
  // The receiver holds a quarter of a megabyte of buffers and tables.
  std::unique_ptr<Receiver> receiver(
      new Receiver(socket.get(), o.toStdout ? nullptr : &log, &out, o.json));
  const Ending e =
      ReceiveUntilStopped(socket.get(), signals.get(), receiver.get(), o.toStdout ? nullptr : &log);
  const long long drops = KernelDrops(socket.get());
  // Every entry on disk and the descriptors closed before the counts.
  log.Close();
  (void)socket.Close();
  (void)signals.Close();
  receiver->FlushReports();
  const Counts& c = receiver->counts();
  std::string how = e.signal.empty() ? std::string("ended") : "stopped by " + e.signal;
  if (e.outputFailed) how = "stopped: " + e.error;
  // Into files, the logger writes them: what the disk took is checked apart
  // (FileLog), so the count says only what qxlog did.
  PrintError(kCommand, how + ": " + std::to_string(c.received) + " datagrams received, " +
                           std::to_string(c.written) +
                           (o.toStdout ? " written, " : " handed to the logger, ") +
                           std::to_string(c.malformed) + " malformed, " +
                           (drops < 0 ? std::string("unknown") : std::to_string(drops)) +
                           " dropped by the kernel");
  if (!e.ok) {
    if (!e.outputFailed) PrintError(kCommand, e.error);
    return kExitFailure;
  }
  return log.complete() ? kExitOk : kExitFailure;
}

}  // namespace

int RunRecv(const std::vector<std::string>& args) {
  return RunCommand(kCommand, kUsage, kOptions, args, false, &ReadOptions, &Run);
}

}  // namespace qxlog
