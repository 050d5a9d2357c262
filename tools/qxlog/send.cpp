// qxlog send: sends each argument, or each line of standard input, as one
// datagram through the library's UDP logger, as a host would: stamped with
// the local time, sent at once, and appended to a fallback file (when one is
// given) when the send fails. UDP gives no receipt, so what qxlog can tell is
// what the logger tells: which sends failed.
#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "cli.h"
#include "commands.h"
#include "options.h"
#include "qxcommon.h"
#include "render.h"
#include "scopedfd.h"

namespace qxlog {

namespace {

const char kCommand[] = "send";

const char kUsage[] =
    "Usage: qxlog send --to HOST:PORT [--fallback FILE] [TEXT]...\n"
    "\n"
    "Sends each TEXT, or each line of standard input when no TEXT is given, as\n"
    "one datagram of the UDP logger to the receiver HOST:PORT (an IPv4 address\n"
    "or a name that has one), through the library's UDP logger: stamped with\n"
    "the local time, the line's bytes unchanged but for its line feed. A text\n"
    "longer than 8168 bytes goes as several datagrams, split between UTF-8\n"
    "characters; an empty one cannot be sent and is skipped. A datagram whose\n"
    "send fails is appended to the fallback FILE when one is given (qxlog\n"
    "replay sends it again), else lost; after a refused send the logger tries\n"
    "the receiver again once a second and keeps the rest meanwhile. Failures\n"
    "are reported on standard error as they begin and end, and counted at the\n"
    "end with status 1. The OS reports a refusal at the send after the refused\n"
    "one, so the datagram before the first failure may be lost too; after the\n"
    "last datagram qxlog waits 100 ms for a refusal of it, and keeps it as\n"
    "not sent when one comes.\n"
    "\n"
    "      --to HOST:PORT   the receiver\n"
    "      --fallback FILE  keep the datagrams that were not sent in FILE\n"
    "  -h, --help           show this help\n";

const OptionSpec kOptions[] = {{0, "to", true}, {0, "fallback", true}};

// The most payload bytes a datagram carries.
constexpr std::size_t kMaxPayload = 8168;
constexpr std::size_t kReadSize = 64u << 10;

// How long the refusal of the last datagram is waited for.
constexpr int kLastRefusalMs = 100;

// The UDP logger's socket: the datagram socket of this process connected to
// `address`:`port` (network byte order), on which the logger sends
// (docs/design.md); -1 when there is none.
int FindLoggerSocket(std::uint32_t address, std::uint16_t port) {
  DIR* fds = ::opendir("/proc/self/fd");
  if (fds == nullptr) return -1;
  int found = -1;
  while (const dirent* entry = ::readdir(fds)) {
    char* end = nullptr;
    const long fd = std::strtol(entry->d_name, &end, 10);
    if (end == entry->d_name || *end != '\0' || fd < 0 || fd == ::dirfd(fds)) continue;
    int type = 0;
    socklen_t typeSize = sizeof type;
    sockaddr_in peer{};
    socklen_t peerSize = sizeof peer;
    if (::getsockopt(static_cast<int>(fd), SOL_SOCKET, SO_TYPE, &type, &typeSize) == 0 &&
        type == SOCK_DGRAM &&
        ::getpeername(static_cast<int>(fd), reinterpret_cast<sockaddr*>(&peer), &peerSize) == 0 &&
        peer.sin_family == AF_INET && peer.sin_addr.s_addr == address && peer.sin_port == port) {
      found = static_cast<int>(fd);
      break;
    }
  }
  ::closedir(fds);
  return found;
}

// Sends texts as datagrams and keeps the counts.
class Sender {
 public:
  Sender(ZEMA::IQxUdpLogger* logger, const std::string& target, const std::string* fallback)
      : m_logger(logger), m_target(target), m_fallback(fallback) {}

  // Sends the `size` bytes at `data` as one datagram or, past kMaxPayload,
  // several. An empty text is counted and skipped.
  void Send(const char* data, std::size_t size) {
    if (size == 0) {
      ++m_empty;
      return;
    }
    while (size > 0) {
      const std::size_t cut = TextSplitPoint(data, size, kMaxPayload);
      SendOne(data, cut);
      data += cut;
      size -= cut;
    }
  }

  // After the last datagram. A refusal of it shows only as the pending error
  // of the logger's socket `socket`, which the logger would report at its
  // next send: waits a moment for that error, without taking it, and when it
  // comes offers the last datagram again, so that the logger's send fails on
  // it and keeps the datagram in the fallback file.
  void CheckLast(int socket) {
    if (socket < 0 || m_count == 0 || m_failing) return;
    pollfd p{socket, 0, 0};
    if (::poll(&p, 1, kLastRefusalMs) != 1 || (p.revents & POLLERR) == 0) return;
    if (m_logger->WriteBinary(m_last.data(), static_cast<std::uint32_t>(m_last.size()))) return;
    ++m_failed;
    m_failing = true;
    PrintError(kCommand, "datagram " + std::to_string(m_count) + ", the last, was refused by " +
                             m_target + ": it is " +
                             (m_fallback != nullptr ? "kept in " + *m_fallback : "lost"));
  }

  // Prints the counts of what was not sent and skipped; answers the exit
  // status.
  int Finish() const {
    if (m_empty > 0) {
      PrintError(kCommand, std::to_string(m_empty) +
                               (m_empty == 1 ? " empty text was" : " empty texts were") +
                               " skipped: a datagram carries 1 to 8168 bytes");
    }
    if (m_failed == 0) return kExitOk;
    PrintError(kCommand, std::to_string(m_failed) + " of " + std::to_string(m_count) +
                             " datagrams were not sent to " + m_target + ": they are " + Where());
    return kExitFailure;
  }

 private:
  void SendOne(const char* data, std::size_t size) {
    ++m_count;
    const bool sent = m_logger->WriteBinary(data, static_cast<std::uint32_t>(size));
    if (sent && m_failing) {
      PrintError(kCommand, "datagrams go to " + m_target + " again from datagram " +
                               std::to_string(m_count) + " on");
    } else if (!sent && !m_failing) {
      const std::string before = m_count > 1 ? " (datagram " + std::to_string(m_count - 1) +
                                                   ", sent before it, may be lost too)"
                                             : "";
      PrintError(kCommand, "cannot send datagram " + std::to_string(m_count) + " to " + m_target +
                               before + "; until a send goes again, the datagrams are " + Where());
    }
    m_failing = !sent;
    if (!sent) ++m_failed;
    m_last.assign(data, size);
  }

  std::string Where() const {
    return m_fallback != nullptr ? "kept in " + *m_fallback : "lost (--fallback FILE keeps them)";
  }

  ZEMA::IQxUdpLogger* m_logger;
  std::string m_target;
  const std::string* m_fallback;
  std::uint64_t m_count = 0;
  std::uint64_t m_failed = 0;
  std::uint64_t m_empty = 0;
  bool m_failing = false;
  // The last datagram's payload.
  std::string m_last;
};

// Sends every line of standard input. False sets `error`.
bool SendLines(Sender* sender, std::string* error) {
  std::vector<char> buffer(kReadSize);
  std::size_t fill = 0;
  for (;;) {
    const ssize_t got = ::read(STDIN_FILENO, buffer.data() + fill, buffer.size() - fill);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      *error = "cannot read standard input: " + ErrnoText(errno);
      return false;
    }
    if (got == 0) break;
    fill += static_cast<std::size_t>(got);
    std::size_t pos = 0;
    for (;;) {
      const char* line = buffer.data() + pos;
      const char* end = static_cast<const char*>(std::memchr(line, '\n', fill - pos));
      if (end == nullptr) break;
      sender->Send(line, static_cast<std::size_t>(end - line));
      pos = static_cast<std::size_t>(end - buffer.data()) + 1;
    }
    // A line longer than a datagram goes in datagrams as it comes.
    while (fill - pos > kMaxPayload) {
      const std::size_t cut = TextSplitPoint(buffer.data() + pos, fill - pos, kMaxPayload);
      sender->Send(buffer.data() + pos, cut);
      pos += cut;
    }
    std::memmove(buffer.data(), buffer.data() + pos, fill - pos);
    fill -= pos;
  }
  if (fill > 0) sender->Send(buffer.data(), fill);
  return true;
}

struct Options {
  std::string host;  // of --to HOST:PORT
  std::uint16_t port = 0;
  bool withFallback = false;
  std::string fallback;
  std::vector<std::string> texts;  // none: the lines of standard input
};

std::string ReadOptions(const ParsedArgs& parsed, Options* o) {
  const std::string* to = parsed.Value("to");
  if (to == nullptr) return "--to HOST:PORT is needed";
  if (!ParseHostPort(*to, &o->host, &o->port)) {
    return "--to needs HOST:PORT with a port from 1 to 65535, not " + *to;
  }
  if (const std::string* fallback = parsed.Value("fallback")) {
    o->withFallback = true;
    o->fallback = *fallback;
  }
  o->texts = parsed.operands;
  return std::string();
}

int Run(const Options& o) {
  std::uint32_t numeric = 0;
  std::string error;
  if (!ResolveIpv4(o.host, &numeric, &error)) {
    PrintError(kCommand, error);
    return kExitFailure;
  }
  char dotted[INET_ADDRSTRLEN] = "";
  in_addr a{};
  a.s_addr = numeric;
  (void)::inet_ntop(AF_INET, &a, dotted, sizeof dotted);
  const std::string address = dotted;
  const std::string* fallback = o.withFallback ? &o.fallback : nullptr;
  if (fallback != nullptr) {
    // The logger does not say why it could not open the file. It opens it as
    // this probe does: without waiting (a FIFO put at the name would hold a
    // blocking open for good) and never through a link at its own name.
    const ScopedFd probe(::open(
        fallback->c_str(),
        O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY, 0666));
    const int openError = errno;
    struct stat st {};
    const bool lstated = ::lstat(fallback->c_str(), &st) == 0;
    std::string why;
    if (lstated && S_ISLNK(st.st_mode)) {
      why = "it is a symbolic link, which the fallback file is never written through";
    } else if (lstated && !S_ISREG(st.st_mode)) {
      why = "it is not a regular file";
    } else if (!probe.valid()) {
      why = ErrnoText(openError);
    }
    if (!why.empty()) {
      PrintError(kCommand, "cannot open the fallback file " + *fallback + ": " + why);
      return kExitFailure;
    }
  }
  const SQxVersion version = kQxInterfaceVersion;
  ZEMA::IQxUdpLogger* logger = QxCreateUdpLogger(&version);
  if (logger == nullptr) {
    PrintError(kCommand, "the library made no UDP logger");
    return kExitFailure;
  }
  // Without a fallback file Open answers false all the same; a socket that
  // could not be made shows as failed sends.
  if (!logger->Open(address.c_str(), o.port, 0,
                    fallback != nullptr ? fallback->c_str() : nullptr) &&
      fallback != nullptr) {
    PrintError(kCommand, "the UDP logger could not be opened for " + address + ":" +
                             std::to_string(o.port) + " with the fallback file " + *fallback);
    logger->Release();
    return kExitFailure;
  }
  const std::string target = address + ":" + std::to_string(o.port);
  const int socket = FindLoggerSocket(numeric, htons(o.port));
  Sender sender(logger, target, fallback);
  bool ok = true;
  if (o.texts.empty()) {
    ok = SendLines(&sender, &error);
  } else {
    for (const std::string& text : o.texts) sender.Send(text.data(), text.size());
  }
  sender.CheckLast(socket);
  logger->Release();
  int status = sender.Finish();
  if (!ok) {
    PrintError(kCommand, error);
    status = kExitFailure;
  }
  return status;
}

}  // namespace

int RunSend(const std::vector<std::string>& args) {
  return RunCommand(kCommand, kUsage, kOptions, args, true, &ReadOptions, &Run);
}

}  // namespace qxlog
