// qxlog replay: sends the datagrams of a UDP fallback file again, unchanged,
// to a receiver, at most at a given rate, and says how many went.
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <vector>

#include "cli.h"
#include "commands.h"
#include "fallbackreader.h"
#include "options.h"
#include "progress.h"
#include "scopedfd.h"

namespace qxlog {

namespace {

const char kCommand[] = "replay";

const char kUsage[] =
    "Usage: qxlog replay FILE --to HOST:PORT [--rate N/s] [--resync]\n"
    "\n"
    "Sends every datagram of the UDP fallback file FILE (- is standard input; a\n"
    "gzipped one is decompressed, and its offsets are those of the decompressed\n"
    "bytes) again, byte for byte, to the receiver HOST:PORT (an IPv4 address\n"
    "or a name that has one), and prints\n"
    "how many it sent. A damaged or cut tail is reported with its byte offset\n"
    "after the datagrams before it were sent. When a send fails, or on a signal\n"
    "that would end it (SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGUSR1, SIGALRM and\n"
    "the like), qxlog stops and prints the byte offset where the unsent rest\n"
    "begins; after a refusal, that of the first datagram not known to have been\n"
    "delivered. UDP gives no receipt: a receiver that is down or too slow loses\n"
    "datagrams without a word, so use --rate for a slow receiver. A progress\n"
    "bar is drawn on standard error for files of more than 4 MiB when it is a\n"
    "terminal.\n"
    "\n"
    "      --to HOST:PORT  the receiver\n"
    "      --rate N/s      send at most N datagrams a second\n"
    "      --resync        skip damaged bytes and go on after them, as\n"
    "                      qxlog decode --resync does (see its help); each\n"
    "                      skipped range is reported, and the status is 1\n"
    "  -h, --help          show this help\n";

const OptionSpec kOptions[] = {{0, "to", true}, {0, "rate", true}, {0, "resync", false}};

constexpr std::size_t kBatch = 64;

volatile std::sig_atomic_t g_stopSignal = 0;

void OnStopSignal(int signal) { g_stopSignal = signal; }

// Takes the stop signals without SA_RESTART, so that a waiting send or
// sleep returns at once.
void CatchStopSignals() {
  struct sigaction action {};
  action.sa_handler = &OnStopSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = 0;
  for (int s : StopSignals()) (void)::sigaction(s, &action, nullptr);
}

// Datagrams copied out of the reader, sent in one sendmmsg.
class Batch {
 public:
  Batch() : m_bytes(kBatch * kMaxDatagram) {}

  void Add(const Datagram& d, std::uint64_t offset) {
    const std::size_t i = m_count++;
    std::memcpy(m_bytes.data() + i * kMaxDatagram, d.bytes, d.size);
    m_iov[i].iov_base = m_bytes.data() + i * kMaxDatagram;
    m_iov[i].iov_len = d.size;
    m_offsets[i] = offset;
    m_sizes[i] = d.size;
  }
  std::size_t count() const { return m_count; }

  // Sends what is gathered. Answers how many went; on a failure fewer than
  // count(), with errno set. `lastStart` gets the offset of the first
  // datagram of each OS send that took some.
  std::size_t Send(int fd, std::uint64_t* lastStart) {
    std::size_t sent = 0;
    while (sent < m_count) {
      mmsghdr headers[kBatch];
      std::memset(headers, 0, sizeof headers);
      for (std::size_t i = sent; i < m_count; ++i) {
        headers[i - sent].msg_hdr.msg_iov = &m_iov[i];
        headers[i - sent].msg_hdr.msg_iovlen = 1;
      }
      const int n = ::sendmmsg(fd, headers, static_cast<unsigned>(m_count - sent), 0);
      if (n < 0) {
        if (errno == EINTR && g_stopSignal == 0) continue;
        if (errno == ENOBUFS || errno == EAGAIN) {
          timespec pause{0, 100000};
          ::nanosleep(&pause, nullptr);
          continue;
        }
        break;
      }
      if (n > 0) *lastStart = m_offsets[sent];
      sent += static_cast<std::size_t>(n);
      if (g_stopSignal != 0) break;
    }
    return sent;
  }

  std::uint64_t OffsetOf(std::size_t i) const { return m_offsets[i]; }
  std::uint64_t BytesUpTo(std::size_t n) const {
    std::uint64_t b = 0;
    for (std::size_t i = 0; i < n; ++i) b += m_sizes[i];
    return b;
  }
  void Clear() { m_count = 0; }

 private:
  std::vector<std::uint8_t> m_bytes;
  iovec m_iov[kBatch];
  std::uint64_t m_offsets[kBatch];
  std::size_t m_sizes[kBatch];
  std::size_t m_count = 0;
};

void SleepUntil(std::uint64_t ns) {
  timespec t{static_cast<time_t>(ns / 1000000000u), static_cast<long>(ns % 1000000000u)};
  while (::clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &t, nullptr) == EINTR) {
    if (g_stopSignal != 0) return;
  }
}

struct Options {
  std::string path;
  std::string host;  // of --to HOST:PORT
  std::uint16_t port = 0;
  std::uint64_t rate = 0;  // datagrams a second, 0 for no limit
  bool resync = false;
};

std::string ReadOptions(const ParsedArgs& parsed, Options* o) {
  if (parsed.operands.size() != 1) return "give one FILE";
  o->path = parsed.operands[0];
  const std::string* to = parsed.Value("to");
  if (to == nullptr) return "--to HOST:PORT is needed";
  if (!ParseHostPort(*to, &o->host, &o->port)) {
    return "--to needs HOST:PORT with a port from 1 to 65535, not " + *to;
  }
  if (const std::string* r = parsed.Value("rate")) {
    if (!ParseRate(*r, &o->rate)) return "--rate needs N/s with N from 1";
  }
  o->resync = parsed.Has("resync");
  return std::string();
}

// What a replay sent, and what ended it early.
struct Tally {
  std::uint64_t sent = 0;
  std::uint64_t bytes = 0;
  // The offset of the first datagram of the last send that went: a refusal
  // is reported by the send after the one whose datagram was refused, so
  // the datagrams from here on are not known to have been delivered.
  std::uint64_t lastStart = 0;
  std::uint64_t skips = 0;  // damaged ranges skipped (--resync)
  // Where the unsent rest begins when a stop signal ended the sending.
  std::uint64_t unsentStart = 0;
  std::string failure;  // empty unless a send failed or a signal stopped it
};

// Sends the datagrams of `reader` on the connected socket `fd` (to `target`)
// at most at the rate of `o`, until its end, a failed send or a stop signal.
Tally SendAll(FallbackReader* reader, int fd, const Options& o, const std::string& target) {
  ProgressBar bar(ProgressBar::Wanted(reader->fileSize(), true), reader->fileSize());
  Batch batch;
  Tally t;
  const std::uint64_t start = MonotonicNanoseconds();
  Datagram d;
  std::uint64_t offset = 0;
  bool more = true;
  while (more && t.failure.empty() && g_stopSignal == 0) {
    more = reader->Next(&d, &offset);
    while (!more && reader->state() == FallbackReader::State::kSkipped) {
      ++t.skips;
      PrintError(kCommand, o.path + ": " + reader->Describe());
      more = reader->Next(&d, &offset);
    }
    if (more) batch.Add(d, offset);
    // The first datagram goes alone: a receiver that is not there shows as
    // a refusal of the next send, before the rest is sent into nothing.
    const std::size_t limit = t.sent == 0 ? 1 : kBatch;
    if (batch.count() == 0 || (more && batch.count() < limit && o.rate == 0)) continue;
    if (o.rate != 0) SleepUntil(start + t.sent * 1000000000u / o.rate);
    if (g_stopSignal != 0) break;
    const bool sentBefore = t.sent > 0;
    const std::size_t n = batch.Send(fd, &t.lastStart);
    const int sendError = errno;
    t.sent += n;
    t.bytes += batch.BytesUpTo(n);
    if (n < batch.count()) {
      const std::string where = "at byte " + std::to_string(batch.OffsetOf(n));
      if (g_stopSignal != 0) {
        t.failure = "stopped by " + SignalName(g_stopSignal) + "; the unsent rest starts " + where;
      } else if (sendError == ECONNREFUSED && (sentBefore || n > 0)) {
        const std::string from = std::to_string(t.lastStart);
        t.failure = "the receiver refused a datagram sent from byte " + from +
                    " on: " + ErrnoText(sendError) + " (nothing receives on " + target +
                    "); the rest to send again starts at byte " + from;
      } else {
        t.failure = "the send " + where + " failed: " + ErrnoText(sendError);
        if (sendError == ECONNREFUSED) t.failure += " (nothing receives on " + target + ")";
      }
    }
    batch.Clear();
    bar.Update(reader->progress());
  }
  bar.Finish();
  t.unsentStart = batch.count() > 0 ? batch.OffsetOf(0) : reader->offset();
  return t;
}

int Run(const Options& o) {
  FallbackReader reader;
  std::string error;
  if (!reader.Open(o.path, &error)) {
    PrintError(kCommand, error);
    return kExitFailure;
  }
  reader.SetResync(o.resync);
  std::uint32_t address = 0;
  if (!ResolveIpv4(o.host, &address, &error)) {
    PrintError(kCommand, error);
    return kExitFailure;
  }
  const std::string target = FormatEndpoint(address, o.port);
  ScopedFd fd(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = address;
  a.sin_port = htons(o.port);
  // Connected, so that a receiver known to be missing shows as a refused send.
  if (!fd.valid() || ::connect(fd.get(), reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0) {
    PrintError(kCommand, "cannot send to " + target + ": " + ErrnoText(errno));
    return kExitFailure;
  }
  CatchStopSignals();

  Tally t = SendAll(&reader, fd.get(), o, target);
  // A refusal of the last datagrams shows only as the socket's error.
  int late = 0;
  socklen_t lateSize = sizeof late;
  if (t.failure.empty() && g_stopSignal == 0 &&
      ::getsockopt(fd.get(), SOL_SOCKET, SO_ERROR, &late, &lateSize) == 0 && late != 0) {
    t.failure = "the receiver refused the last datagrams: " + ErrnoText(late) +
                (late == ECONNREFUSED ? " (nothing receives on " + target + " any more)" : "") +
                "; the rest to send again starts at byte " + std::to_string(t.lastStart);
  }
  (void)fd.Close();

  if (g_stopSignal != 0 && t.failure.empty()) {
    t.failure = "stopped by " + SignalName(g_stopSignal) + "; the unsent rest starts at byte " +
                std::to_string(t.unsentStart);
  }
  const std::string report = "sent " + std::to_string(t.sent) +
                             (t.sent == 1 ? " datagram (" : " datagrams (") +
                             std::to_string(t.bytes) + " bytes) to " + target + "\n";
  (void)WriteAll(STDOUT_FILENO, report.data(), report.size());
  int status = kExitOk;
  if (!t.failure.empty()) {
    PrintError(kCommand, t.failure);
    status = kExitFailure;
  }
  if (t.failure.empty() && reader.state() != FallbackReader::State::kEnd) {
    PrintError(kCommand, o.path + ": " + reader.Describe());
    status = kExitFailure;
  }
  if (t.skips > 0) status = kExitFailure;
  return status;
}

}  // namespace

int RunReplay(const std::vector<std::string>& args) {
  return RunCommand(kCommand, kUsage, kOptions, args, true, &ReadOptions, &Run);
}

}  // namespace qxlog
