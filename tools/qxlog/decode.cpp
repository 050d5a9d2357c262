// qxlog decode: prints the datagrams of UDP fallback files, plain or
// gzipped, one a line. A damaged or cut tail is reported with its byte
// offset; the datagrams before it are printed all the same.
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "cli.h"
#include "commands.h"
#include "fallbackreader.h"
#include "options.h"
#include "progress.h"
#include "render.h"

namespace qxlog {

namespace {

// Walks each file through its own FallbackReader and renders each datagram into one output buffer
// that all files share. RunDecode passes the usage text, the option table and two callbacks to
// RunCommand: ReadOptions fills an Options from the parsed arguments, and Run does the work with
// it. Datagrams go to standard output, while damage and totals go to standard error and turn the
// exit status into a failure.
const char kCommand[] = "decode";

const char kUsage[] =
    "Usage: qxlog decode [--json] [--resync] FILE...\n"
    "\n"
    "Prints each datagram of the UDP fallback files (- is standard input),\n"
    "plain or gzipped (their offsets are then those of the decompressed bytes),\n"
    "as one line: \"STAMP PAYLOAD\", the payload as text when it is plain text,\n"
    "else \"[hex] \" and its bytes in hex. With --json each line is an object\n"
    "with the members offset (of the datagram in its file), stamp, and text or\n"
    "hex. Where a file is damaged or ends inside a datagram, the byte offset is\n"
    "reported on standard error, the datagrams before it are printed, and qxlog\n"
    "exits with status 1. With --resync, damage is skipped instead: every\n"
    "datagram is taken only when the one after it starts where its length field\n"
    "says, reading goes on at the next place where a plausible length, a stamp\n"
    "and the datagram after it agree, and each skipped range is reported with\n"
    "its offsets (the status is 1 as well). The format has no checksum: a\n"
    "flipped bit inside a payload, or one that leaves the length field and the\n"
    "stamp well-formed, is printed as data, with or without --resync. A\n"
    "progress bar is drawn on standard error for files of more than 4 MiB when\n"
    "it is a terminal and standard output is not.\n"
    "\n"
    "      --json          JSON lines\n"
    "      --resync        skip damaged bytes and go on after them\n"
    "  -h, --help          show this help\n";

// The long names must stay the same as those ReadOptions asks for with Has and those kUsage shows.
const OptionSpec kOptions[] = {{0, "json", false}, {0, "resync", false}};

// The bar is looked at again after this many bytes.
constexpr std::uint64_t kRedrawBytes = 256u << 10;

struct Options {
  std::vector<std::string> paths;
  bool json = false;
  bool resync = false;
};

// Returns the error text, or an empty string once `o` is filled.
std::string ReadOptions(const ParsedArgs& parsed, Options* o) {
  if (parsed.operands.empty()) return "no file given";
  o->paths = parsed.operands;
  o->json = parsed.Has("json");
  o->resync = parsed.Has("resync");
  return std::string();
}

int Run(const Options& o) {
  const bool stdoutFree = ::isatty(STDOUT_FILENO) != 1;
  std::string error;
  // Once set to failure it is never set back, so one bad file among good ones still shows in the
  // exit status.
  int status = kExitOk;
  OutBuffer out(STDOUT_FILENO);
  for (const std::string& path : o.paths) {
    FallbackReader reader;
    if (!reader.Open(path, &error)) {
      PrintError(kCommand, error);
      status = kExitFailure;
      continue;
    }
    reader.SetResync(o.resync);
    // For a gzipped file both the size and progress() count compressed bytes, so the two can be
    // compared.
    ProgressBar bar(ProgressBar::Wanted(reader.fileSize(), stdoutFree), reader.fileSize());
    Datagram d;
    std::uint64_t offset = 0;
    std::uint64_t count = 0;
    std::uint64_t redraw = 0;
    std::uint64_t skips = 0;
    std::uint64_t skippedBytes = 0;
    for (;;) {
      if (!reader.Next(&d, &offset)) {
        // Next also answers false for a skipped range, which is not the end: only the other states
        // leave the loop.
        if (reader.state() != FallbackReader::State::kSkipped) break;
        ++skips;
        // offset() is already where reading goes on, so a range from 100 to 164 adds 64.
        skippedBytes += reader.offset() - reader.skipStart();
        PrintError(kCommand, path + ": " + reader.Describe());
        continue;
      }
      ++count;
      if (o.json) {
        AppendJsonLine(&out.text(), d, std::string(), static_cast<long long>(offset));
      } else {
        AppendLine(&out.text(), d, std::string());
      }
      out.text().push_back('\n');
      if (!out.Spill()) {
        PrintError(kCommand, "cannot write to standard output: " + ErrnoText(errno));
        return kExitFailure;
      }
      // Starting from 0, the first datagram updates the bar; if progress is 1000 then, the next
      // update waits for 263144.
      if (reader.progress() >= redraw) {
        bar.Update(reader.progress());
        redraw = reader.progress() + kRedrawBytes;
      }
    }
    bar.Finish();
    // Flushed for each file, so that its last lines are out before the closing message about it.
    if (!out.Flush()) {
      PrintError(kCommand, "cannot write to standard output: " + ErrnoText(errno));
      return kExitFailure;
    }
    if (reader.state() != FallbackReader::State::kEnd) {
      PrintError(kCommand, path + ": " + reader.Describe() + " (" + std::to_string(count) +
                               (count == 1 ? " datagram" : " datagrams") + " before it)");
      status = kExitFailure;
    } else if (skips > 0) {
      // The end was reached, but only by leaving bytes out, so this counts as a failure too.
      PrintError(kCommand, path + ": " + std::to_string(count) +
                               (count == 1 ? " datagram" : " datagrams") + " read, " +
                               std::to_string(skippedBytes) + " damaged bytes skipped in " +
                               std::to_string(skips) + (skips == 1 ? " range" : " ranges"));
      status = kExitFailure;
    }
  }
  return status;
}

}  // namespace

int RunDecode(const std::vector<std::string>& args) {
  return RunCommand(kCommand, kUsage, kOptions, args, true, &ReadOptions, &Run);
}

}  // namespace qxlog
