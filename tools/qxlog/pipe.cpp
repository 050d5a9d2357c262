// qxlog pipe: every line of standard input becomes one entry of a file
// logger. A line longer than an entry holds is split into several entries
// (never inside a UTF-8 sequence) and nothing is dropped; a line holding a
// zero byte, which a text entry cannot carry, goes as binary entries. With
// --binary, fixed-size chunks become binary entries instead.
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "cli.h"
#include "commands.h"
#include "filelog.h"
#include "options.h"
#include "render.h"
#include "scopedfd.h"

namespace qxlog {

namespace {

const char kCommand[] = "pipe";

const char kUsage[] =
    "Usage: qxlog pipe -d DIR -n NAME [-m MODE] [--link PATH] [--binary [--chunk BYTES]]\n"
    "\n"
    "Writes every line of standard input as one entry of a file logger into\n"
    "DIR/NAME_YYYY_MM_DD.log, each entry stamped with the local time. The\n"
    "directory is made with its parents. qxlog drops nothing itself: while the\n"
    "logger's queue is full it waits, so the writing program waits too. A line\n"
    "longer than 4087 bytes is split into several entries; a line holding a\n"
    "zero byte is written as binary entries. At the end of input, or on a\n"
    "signal that would end it (SIGINT, SIGTERM, SIGQUIT, SIGUSR1, SIGALRM and\n"
    "the like; after what was already sent to it), every entry is on disk\n"
    "when qxlog exits. SIGHUP closes the log files and opens them again (a\n"
    "directory moved away is made again), and qxlog goes on.\n"
    "\n"
    "The files hold whole entries only. What the disk refuses (a full disk) or\n"
    "a file that cannot be written drops entries all the same; qxlog counts\n"
    "the bytes of every entry and, at the end and at each change of date in\n"
    "daily and monthly mode, compares them with what the files grew by. A\n"
    "shortfall is reported with the count of missing entries, and the exit\n"
    "status is then 1.\n"
    "\n"
    "  -d, --dir DIR       directory of the log files\n"
    "  -n, --name NAME     base name of the log files\n"
    "  -m, --mode MODE     daily (default), monthly or none: when a new dated\n"
    "                      file is started (a file past 1 GiB is always followed\n"
    "                      by a numbered one)\n"
    "      --link PATH     keep a symbolic link at PATH to the file being\n"
    "                      written (for tail -F), replaced at once when a new\n"
    "                      file is begun; its name must not match NAME_*.log\n"
    "      --binary        write chunks of BYTES bytes as binary entries\n"
    "      --chunk BYTES   chunk size for --binary, 1 to 4088 (default 4088)\n"
    "  -h, --help          show this help\n";

const OptionSpec kOptions[] = {{'d', "dir", true}, {'n', "name", true},  {'m', "mode", true},
                               {0, "link", true},  {0, "binary", false}, {0, "chunk", true}};

// Reads of 64 KiB: a longer read leaves the logger thread without entries
// for long enough that it goes to sleep.
constexpr std::size_t kReadSize = 64u << 10;
// A signal ends the reading; what the pipe already holds is still taken for
// at most this long.
constexpr std::uint64_t kDrainNs = 1000000000u;

// SIGHUP: the log files are closed and opened again, and qxlog goes on.
void Reopen(FileLog* log) {
  std::string error;
  if (log->Reopen(&error)) {
    PrintError(kCommand, "SIGHUP: closed the log files and opened them again");
  } else {
    PrintError(kCommand, "SIGHUP: closed the log files but cannot open them again: " + error);
  }
}

// Reads standard input in large pieces, stopping at a stop signal (SIGHUP
// reopens the files instead). While no input comes, the log is ticked once a
// second.
class Input {
 public:
  Input(int signals, FileLog* log) : m_signals(signals), m_log(log) {}

  // Reads at most `size` bytes into `into`: the count, 0 at the end of
  // input (or once stopped and drained), -1 on a read error. A descriptor
  // left non-blocking by whoever made it is waited for like any other.
  ssize_t Read(char* into, std::size_t size) {
    for (;;) {
      if (!m_stopped) {
        pollfd fds[2] = {{STDIN_FILENO, POLLIN, 0}, {m_signals, POLLIN, 0}};
        const int ready = ::poll(fds, 2, 1000);
        if (ready < 0) {
          if (errno == EINTR) continue;
          return -1;
        }
        m_log->Tick();
        if (ready == 0) continue;
        if ((fds[1].revents & POLLIN) != 0) {
          const int signal = TakeStopSignal(m_signals);
          if (signal == SIGHUP) {
            Reopen(m_log);
            continue;
          }
          if (signal != 0) {
            m_signal = SignalName(signal);
            m_stopped = true;
            m_drainEnd = MonotonicNanoseconds() + kDrainNs;
            continue;
          }
        }
        if (fds[0].revents == 0) continue;
        const ssize_t n = ReadNow(into, size);
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) continue;
        return n;
      }
      // Stopped: take what is there without waiting for more.
      if (MonotonicNanoseconds() > m_drainEnd) return 0;
      pollfd in = {STDIN_FILENO, POLLIN, 0};
      if (::poll(&in, 1, 0) != 1) return 0;
      const ssize_t n = ReadNow(into, size);
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return 0;
      return n;
    }
  }

  const std::string& signal() const { return m_signal; }
  bool stopped() const { return m_stopped; }

 private:
  static ssize_t ReadNow(char* into, std::size_t size) {
    for (;;) {
      const ssize_t n = ::read(STDIN_FILENO, into, size);
      if (n >= 0 || errno != EINTR) return n;
    }
  }

  int m_signals;
  FileLog* m_log;
  bool m_stopped = false;
  std::uint64_t m_drainEnd = 0;
  std::string m_signal;
};

class LineWriter {
 public:
  explicit LineWriter(FileLog* log) : m_log(log) {}

  // Writes `size` bytes of one line (or of a piece of one) as entries.
  // `data[size]` must be writable: it is used for the terminator and put
  // back.
  void Write(char* data, std::size_t size) {
    if (std::memchr(data, 0, size) != nullptr) {
      ++m_binaryLines;
      for (std::size_t pos = 0; pos < size; pos += kMaxBinaryEntry) {
        const std::size_t n = size - pos < kMaxBinaryEntry ? size - pos : kMaxBinaryEntry;
        m_log->WriteBinary(data + pos, n);
      }
      return;
    }
    for (;;) {
      const std::size_t cut = TextSplitPoint(data, size, kMaxTextEntry);
      const char kept = data[cut];
      data[cut] = '\0';
      m_log->WriteText(data, cut);
      data[cut] = kept;
      if (cut == size) return;
      data += cut;
      size -= cut;
    }
  }

  std::uint64_t binaryLines() const { return m_binaryLines; }

 private:
  FileLog* m_log;
  std::uint64_t m_binaryLines = 0;
};

bool CopyLines(Input* input, FileLog* log, std::uint64_t* binaryLines, std::string* error) {
  // One byte more than is read, for the terminator of a last line without
  // a line end.
  std::vector<char> buffer(kReadSize + 1);
  char* const base = buffer.data();
  std::size_t fill = 0;
  LineWriter writer(log);
  for (;;) {
    const ssize_t got = input->Read(base + fill, kReadSize - fill);
    if (got < 0) {
      *error = "cannot read standard input: " + ErrnoText(errno);
      if (fill > 0) writer.Write(base, fill);
      *binaryLines = writer.binaryLines();
      return false;
    }
    if (got == 0) break;
    fill += static_cast<std::size_t>(got);

    std::size_t pos = 0;
    for (;;) {
      char* line = base + pos;
      char* end = static_cast<char*>(std::memchr(line, '\n', fill - pos));
      if (end == nullptr) break;
      writer.Write(line, static_cast<std::size_t>(end - line));
      pos = static_cast<std::size_t>(end - base) + 1;
    }
    // A line that fills the whole buffer goes out in entries now; its rest
    // stays for the next read.
    if (pos == 0 && fill == kReadSize) {
      while (fill - pos > kMaxTextEntry) {
        const std::size_t cut = TextSplitPoint(base + pos, fill - pos, kMaxTextEntry);
        writer.Write(base + pos, cut);
        pos += cut;
      }
    }
    std::memmove(base, base + pos, fill - pos);
    fill -= pos;
  }
  if (fill > 0) writer.Write(base, fill);
  *binaryLines = writer.binaryLines();
  return true;
}

bool CopyChunks(Input* input, FileLog* log, std::size_t chunk, std::string* error) {
  std::vector<char> buffer(chunk);
  std::size_t fill = 0;
  for (;;) {
    const ssize_t got = input->Read(buffer.data() + fill, chunk - fill);
    if (got < 0) {
      *error = "cannot read standard input: " + ErrnoText(errno);
      if (fill > 0) log->WriteBinary(buffer.data(), fill);
      return false;
    }
    if (got == 0) break;
    fill += static_cast<std::size_t>(got);
    if (fill == chunk) {
      log->WriteBinary(buffer.data(), fill);
      fill = 0;
    }
  }
  if (fill > 0) log->WriteBinary(buffer.data(), fill);
  return true;
}

struct Options {
  std::string dir;
  std::string name;
  std::int32_t mode = 1;
  bool withLink = false;
  std::string link;
  bool binary = false;
  std::uint64_t chunk = kMaxBinaryEntry;  // with binary
};

std::string ReadOptions(const ParsedArgs& parsed, Options* o) {
  const std::string* dir = parsed.Value("dir");
  const std::string* name = parsed.Value("name");
  if (dir == nullptr || name == nullptr) return "-d DIR and -n NAME are needed";
  o->dir = *dir;
  o->name = *name;
  if (const std::string* m = parsed.Value("mode")) {
    if (!ParseMode(*m, &o->mode)) return "unknown mode " + *m;
  }
  o->binary = parsed.Has("binary");
  if (const std::string* c = parsed.Value("chunk")) {
    if (!o->binary) return "--chunk goes with --binary";
    if (!ParseUnsigned(*c, kMaxBinaryEntry, &o->chunk) || o->chunk == 0) {
      return "the chunk size must be 1 to 4088 bytes";
    }
  }
  if (const std::string* link = parsed.Value("link")) {
    o->withLink = true;
    o->link = *link;
  }
  return std::string();
}

int Run(const Options& o) {
  // Before the logger's thread exists, so that it inherits the mask.
  ScopedFd signals(OpenStopSignals());
  if (!signals.valid()) {
    PrintError(kCommand, "cannot take the stop signals: " + ErrnoText(errno));
    return kExitFailure;
  }
  FileLog log(kCommand);
  std::string error;
  if (!log.Open(o.dir, o.name, o.mode, &error) || (o.withLink && !log.SetLink(o.link, &error))) {
    PrintError(kCommand, error);
    return kExitFailure;
  }

  Input input(signals.get(), &log);
  std::uint64_t binaryLines = 0;
  const bool ok = o.binary ? CopyChunks(&input, &log, static_cast<std::size_t>(o.chunk), &error)
                           : CopyLines(&input, &log, &binaryLines, &error);
  log.Close();
  (void)signals.Close();
  if (binaryLines > 0) {
    PrintError(kCommand, std::to_string(binaryLines) + (binaryLines == 1 ? " line" : " lines") +
                             " held a zero byte and went as binary entries");
  }
  if (input.stopped()) PrintError(kCommand, "stopped by " + input.signal());
  if (!ok) {
    PrintError(kCommand, error);
    return kExitFailure;
  }
  return log.complete() ? kExitOk : kExitFailure;
}

}  // namespace

int RunPipe(const std::vector<std::string>& args) {
  return RunCommand(kCommand, kUsage, kOptions, args, false, &ReadOptions, &Run);
}

}  // namespace qxlog
