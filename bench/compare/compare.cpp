// Side-by-side comparison of qxcommon's file logger with spdlog's
// asynchronous logger and glog (those found when the program was built): the
// same workload through each library, interleaved in one run, each figure the
// median over repetitions with its spread and its same-repetition ratio to
// the peers. Every run happens in a child process of its own, so that each
// library's CPU time and peak memory are its own and its process-wide state
// starts fresh, and every run checks on disk that each accepted entry
// arrived. Files go below a fresh directory in TMPDIR (else /tmp), removed at
// the end. Run with --help for the options.
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "children.h"
#include "crash.h"
#include "qxcommon.h"
#include "subject.h"
#include "table.h"
#include "threads.h"
#include "traced.h"
#include "workloads.h"

namespace {

// Shared between the signal handler and main's loops. A volatile sig_atomic_t is a type the C++
// standard lets a handler store to while the program reads it. Nothing sets it back to 0, so one
// signal ends the whole comparison.
volatile sig_atomic_t g_interrupted = 0;

// Just sets the flag, since little else is allowed inside a handler. The three nested loops in
// main test it before starting another run, so the current run call returns first, then the root
// directory is removed and main answers 130.
void OnInterrupt(int) { g_interrupted = 1; }

// The two lists start out empty and get their defaults in ParseOptions, so an Options that has not
// been through it asks for no figure and no library.
struct Options {
  int reps = 5;
  Settings settings;
  std::vector<std::string> libs;
  std::vector<std::string> figures;
  // Compares names exactly, so a name MakePlan asks for has to be spelled as it is in kFigures. A
  // name that matches nothing reads as "not wanted", without an error.
  bool Wants(const char* figure) const {
    return std::find(figures.begin(), figures.end(), figure) != figures.end();
  }
};

// The groups of figures --figures selects from, in the order of the table.
const char* const kFigures[] = {"throughput", "floor", "pinned", "busy",     "latency",
                                "burst",      "rate",  "idle",   "syscalls", "crash"};

// The text is printed in three parts, because the library names in the middle come from
// AvailableSubjects() and so differ from build to build. The program name is needed in the first
// part and again in the example that ends the last one.
void PrintUsage(const char* program) {
  std::printf(
      "usage: %s [options]\n"
      "  --reps N        repetitions of every run (default 5); figures are medians\n"
      "  --seconds S     length of each fixed-rate and idle run, and the longest a pinned run\n"
      "                  writes (default 10)\n"
      "  --entries N     entries of each lossless run, all hosts together (default 1000000);\n"
      "                  pinned runs write N/2, the run under strace N/5\n"
      "  --kills N       crash runs of each library a repetition (default 3)\n"
      "  --libs LIST     comma-separated, from:",
      program);
  for (const auto& name : AvailableSubjects()) std::printf(" %s", name.c_str());
  std::printf(
      " (default: all of them)\n"
      "  --figures LIST  comma-separated, from the groups below (default: all)\n"
      "  --help          this text\n"
      "\n"
      "Groups of figures:\n"
      "  throughput  lossless entries/s, 1 and 4 hosts, 100 and 30 B, and 64 hosts x 1,000,\n"
      "              with CPU and peak RSS\n"
      "  floor       one thread writing the same lines with write(2): in the host loop, beside\n"
      "              the 1-host runs, and plain (64 and 256 KiB buffers), beside 1 and 4 hosts\n"
      "  pinned      8 hosts on 6 cores, 4 on 3, 8 on 4: rate, CPU, worst call, and the\n"
      "              share of the unpinned 4-host rate (every call timed)\n"
      "  busy        8 hosts beside 8 spinning threads on 4 cores: rate kept, worst call\n"
      "  latency     accepted-call latency, paced and flooding, 1 and 4 hosts\n"
      "  burst       10,000 entries a host after 200 ms idle, 1 and 4 hosts (also on 4\n"
      "              cores with the library's thread), no retry\n"
      "  rate        100, 1,000 and 10,000 entries/s for S seconds: CPU, RSS, and the\n"
      "              library threads' wake-ups\n"
      "  idle        the logger open for S seconds with no entry: its threads' wake-ups, CPU\n"
      "  syscalls    system calls per MB, 1 and 4 hosts under strace -f (needs strace)\n"
      "  crash       a host killed with SIGKILL while it writes 100 entries/s: the newest\n"
      "              entry's age on disk, the entries missing, torn lines\n"
      "The defaults take about 25 minutes on a quiet 15-core machine; for a quick look:\n"
      "  %s --reps 1 --seconds 2 --entries 200000 --kills 1\n",
      program);
}

// Splits at commas and drops empty items. "a,,b" gives "a" from positions 0 to 1, nothing at
// position 2, then "b" from 3 to the end. An empty text or a lone "," gives an empty list, which
// ParseOptions rejects for both list options.
std::vector<std::string> SplitList(const std::string& list) {
  std::vector<std::string> items;
  std::size_t from = 0;
  while (from <= list.size()) {
    // find answers npos when no comma is left; the minimum turns that into the end of the text, so
    // the last item needs no case of its own. The next start is then size + 1, which ends the
    // loop.
    const std::size_t comma = std::min(list.find(',', from), list.size());
    if (comma > from) items.push_back(list.substr(from, comma - from));
    from = comma + 1;
  }
  return items;
}

// Both limits are inclusive. Text with anything after the number, such as "10x", is refused
// because end does not reach the terminator, and an empty text because end stays at its start. On
// failure value is left as it was.
bool ParseNumber(const char* text, double low, double high, double& value) {
  char* end = nullptr;
  // strtod sets errno on overflow but does not clear it on success, so an older error would
  // otherwise make a good number look bad.
  errno = 0;
  const double v = std::strtod(text, &end);
  if (errno != 0 || end == text || *end != '\0' || v < low || v > high) return false;
  value = v;
  return true;
}

// Answers 0 to go on, 1 for a bad command line, 2 after --help.
int ParseOptions(int argc, char** argv, Options& options) {
  // Defaults go in first. A later --libs or --figures clears its list before filling it, so it
  // replaces the defaults instead of adding to them.
  options.libs = AvailableSubjects();
  options.figures.assign(std::begin(kFigures), std::end(kFigures));
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      PrintUsage(argv[0]);
      return 2;
    }
    // Past --help, every option takes a value, so an option in last place is an error whether its
    // name is known or not. That is why the message covers both cases.
    if (i + 1 >= argc) {
      std::fprintf(stderr, "%s: unknown option or missing value: %s\n", argv[0], arg.c_str());
      return 1;
    }
    const char* value = argv[++i];
    double number = 0;
    // The number is parsed inside the condition, so a known option with a bad value falls through
    // the chain to the last branch and is reported there. Fractions are cut off: 2.7 becomes 2,
    // and the lower limit of 1 keeps the result from being 0.
    if (arg == "--reps" && ParseNumber(value, 1, 1000, number)) {
      options.reps = static_cast<int>(number);
    } else if (arg == "--seconds" && ParseNumber(value, 0.1, 3600, number)) {
      // One option sets two limits: the length of the fixed-rate and idle runs, and the longest
      // time a pinned run may write.
      options.settings.rateSeconds = number;
      options.settings.writeLimitSeconds = number;
    } else if (arg == "--entries" && ParseNumber(value, 4, 1e9, number)) {
      options.settings.entries = static_cast<std::int64_t>(number);
      // The smaller runs scale with --entries: 200000 gives 100000 pinned and 40000 traced
      // entries. At the minimum of 4 the divisions would give 2 and 0, so the floors raise them to
      // 8, one entry for each of 8 pinned hosts, and 1.
      options.settings.pinnedEntries = std::max<std::int64_t>(8, options.settings.entries / 2);
      options.settings.tracedEntries = std::max<std::int64_t>(1, options.settings.entries / 5);
    } else if (arg == "--kills" && ParseNumber(value, 1, 100, number)) {
      options.settings.kills = static_cast<int>(number);
    } else if (arg == "--libs") {
      options.libs.clear();
      // The names keep the order they were given in. That order becomes the order of the subjects
      // in the plan, and so of the list main prints and of the runs within a repetition.
      for (const auto& name : SplitList(value)) {
        const auto known = AvailableSubjects();
        if (std::find(known.begin(), known.end(), name) == known.end()) {
          std::fprintf(stderr, "%s: no library %s in this build\n", argv[0], name.c_str());
          return 1;
        }
        options.libs.push_back(name);
      }
      if (options.libs.empty()) {
        std::fprintf(stderr, "%s: --libs names no library\n", argv[0]);
        return 1;
      }
    } else if (arg == "--figures") {
      options.figures.clear();
      for (const auto& name : SplitList(value)) {
        if (std::find(std::begin(kFigures), std::end(kFigures), name) == std::end(kFigures)) {
          std::fprintf(stderr, "%s: unknown figure %s\n", argv[0], name.c_str());
          return 1;
        }
        options.figures.push_back(name);
      }
      if (options.figures.empty()) {
        std::fprintf(stderr, "%s: --figures names no figure\n", argv[0]);
        return 1;
      }
    } else {
      std::fprintf(stderr, "%s: bad option or value: %s %s\n", argv[0], arg.c_str(), value);
      return 1;
    }
  }
  return 0;
}

// The text is used for progress and failure lines and for row labels. MakePlan cuts the leading
// "lossless, " and "plain write(2), " off by their length, so those prefixes must stay as they
// are, or be changed in both places.
std::string JobLabel(const Job& job) {
  char text[96];
  const char* hosts = job.hosts == 1 ? "host" : "hosts";
  switch (job.kind) {
    case JobKind::kThroughput:
      // The order of these tests matters, since a job can have several of the fields set. A busy
      // job also has cores = 4, so testing cores first would label it like the pinned run without
      // the busy loops, and the two could not be told apart.
      if (job.busyLoops > 0) {
        std::snprintf(text, sizeof text, "lossless, %d %s + %d busy loops on %d cores, %d B",
                      job.hosts, hosts, job.busyLoops, job.cores, job.textLength);
      } else if (job.traced) {
        std::snprintf(text, sizeof text, "lossless, %d %s, %d B, under strace", job.hosts, hosts,
                      job.textLength);
      } else if (job.cores > 0) {
        std::snprintf(text, sizeof text, "lossless, %d %s on %d cores, %d B", job.hosts, hosts,
                      job.cores, job.textLength);
      } else if (job.entriesEach > 0) {
        std::snprintf(text, sizeof text, "lossless, %d %s x %d, %d B", job.hosts, hosts,
                      job.entriesEach, job.textLength);
      } else {
        std::snprintf(text, sizeof text, "lossless, %d %s, %d B", job.hosts, hosts, job.textLength);
      }
      break;
    case JobKind::kPaced:
      std::snprintf(text, sizeof text, "paced, %d %s", job.hosts, hosts);
      break;
    case JobKind::kFlood:
      std::snprintf(text, sizeof text, "flooding, %d %s", job.hosts, hosts);
      break;
    case JobKind::kBurst:
      // The single-host burst comes first and names no core count, so a one-host burst on limited
      // cores would need a branch of its own to be recognisable.
      if (job.hosts == 1) {
        std::snprintf(text, sizeof text, "burst, %d B", job.textLength);
      } else if (job.cores > 0) {
        std::snprintf(text, sizeof text, "burst, %d %s on %d cores, %d B", job.hosts, hosts,
                      job.cores, job.textLength);
      } else {
        std::snprintf(text, sizeof text, "burst, %d %s, %d B", job.hosts, hosts, job.textLength);
      }
      break;
    case JobKind::kPlainFloor:
      std::snprintf(text, sizeof text, "plain write(2), %d KiB buffer, %d B", job.bufferKiB,
                    job.textLength);
      break;
    case JobKind::kRate:
      std::snprintf(text, sizeof text, "%d entries/s", job.rate);
      break;
    case JobKind::kIdle:
      std::snprintf(text, sizeof text, "idle, logger open");
      break;
    case JobKind::kCrash:
      std::snprintf(text, sizeof text, "SIGKILL at %d entries/s", job.rate);
      break;
  }
  return text;
}

std::string LoadAverage() {
  double loads[3] = {0, 0, 0};
  // getloadavg answers how many averages it filled in, or -1, so anything but 3 means that not all
  // three values can be printed.
  if (::getloadavg(loads, 3) != 3) return "unknown";
  char text[64];
  std::snprintf(text, sizeof text, "%.1f %.1f %.1f", loads[0], loads[1], loads[2]);
  return text;
}

// A library without a branch here, or whose version macro is not defined, is described by its bare
// name. The version macros must be string literals, because they are joined to the neighbouring
// text at compile time.
std::string Describe(const std::string& name) {
  if (name == "qxcommon") {
    const SQxVersion v = QueryProductVersion();
    char text[128];
    std::snprintf(text, sizeof text,
                  "qxcommon %u.%u.%u.%u: one file logger shared by the hosts (shared library)",
                  v.wMajor, v.wMinor, v.wRevision, v.wBuild);
    return text;
  }
#if defined(QXCOMPARE_SPDLOG_VERSION)
  if (name == "spdlog") {
    return "spdlog " QXCOMPARE_SPDLOG_VERSION
           ": async logger, 1 worker, 8,192-entry queue, blocking when full, one file sink";
  }
#endif
#if defined(QXCOMPARE_GLOG_VERSION)
  if (name == "glog")
    return "glog " QXCOMPARE_GLOG_VERSION ": LOG(INFO) to its files, default prefix";
#endif
  return name;
}

// The jobs the options ask for, the subjects that run them and the table's
// sections that read them.
struct Plan {
  // A job's position here is its identity: rows keep it as an index and main stores outcomes in
  // results[j]. Jobs may be appended, but must not be reordered or removed once a row refers to
  // them.
  std::vector<Job> jobs;
  std::vector<Section> sections;
  // The libraries, then "none", then the reference subjects that take part
  // only in some jobs.
  std::vector<std::string> subjects;
  // How many of the leading subjects are real libraries. As "none" is added right after them, this
  // is also the index of "none", and the plain-floor ratios depend on that.
  std::size_t libraries = 0;
  std::string strace;  // its path, when a traced job is planned
};

// Decides whether two figures can share a run. A new Job field that changes what a run does has to
// be compared here too, or jobIndex would hand one figure the results of a different workload.
bool SameJob(const Job& a, const Job& b) {
  return a.kind == b.kind && a.hosts == b.hosts && a.textLength == b.textLength &&
         a.rate == b.rate && a.cores == b.cores && a.busyLoops == b.busyLoops &&
         a.traced == b.traced && a.entriesEach == b.entriesEach && a.bufferKiB == b.bufferKiB;
}

// Whether `subject` takes part in `job`: the write(2) floor has one thread,
// and it is compared with the lossless runs of one host only; idle and
// crash and traced runs measure only the libraries.
bool Takes(const std::string& subject, const Job& job) {
  // The plain floor involves no library and no host loop, so it runs once a repetition, filed
  // under "none". RatioToJobOf in MakePlan looks for it under that subject.
  if (job.kind == JobKind::kPlainFloor) return subject == "none";
  if (job.kind == JobKind::kIdle || job.kind == JobKind::kCrash || job.traced) {
    return subject != "none" && subject != "floor";
  }
  if (subject == "floor") {
    // The 64-host run is ruled out by its host count and the pinned runs by their core count,
    // which leaves the unpinned one-host runs of 100 and 30 B.
    return job.kind == JobKind::kThroughput && job.hosts == 1 && job.cores == 0;
  }
  // What is left is run by the libraries and by "none", whose figures show how much of a result is
  // the cost of the harness itself.
  return true;
}

// Goes through the groups in table order, adding jobs and the rows that read them. Sections are
// copied into the plan, so their rows and notes must be complete before push_back. The throughput
// group adds its jobs without looking for equal ones; it has to stay ahead of the floor and pinned
// groups, which reuse those jobs through jobIndex, or the same workload would run twice.
Plan MakePlan(const Options& options) {
  Plan plan;
  std::vector<Job>& jobs = plan.jobs;
  std::vector<Section>& sections = plan.sections;
  const Settings& settings = options.settings;
  plan.subjects = options.libs;
  plan.libraries = plan.subjects.size();
  plan.subjects.push_back("none");
  if (options.Wants("floor")) plan.subjects.push_back("floor");
  // Answers an index and not a reference, because a later push_back may move the vector's
  // elements.
  auto addJob = [&](Job job) {
    jobs.push_back(job);
    return jobs.size() - 1;
  };
  // The job that another figure has added already, else a new one.
  auto jobIndex = [&](Job job) {
    // Sharing a job saves time and also makes ratios fair: both figures then come from the same
    // repetition. A figure asked for alone still works, since a missing job is added here.
    for (std::size_t j = 0; j < jobs.size(); ++j) {
      if (SameJob(jobs[j], job)) return j;
    }
    return addJob(job);
  };
  const auto entriesPerSecond = [](const Outcome& o) {
    return static_cast<double>(o.accepted) / o.seconds;
  };
  // 2 s of CPU for 4,000,000 accepted entries gives 0.5. Refused calls cost CPU but are not in the
  // divisor, so retries raise the figure. A run that accepted nothing reads as 0 instead of
  // dividing by zero.
  const auto cpuPerMillion = [](const Outcome& o) {
    return o.accepted > 0 ? o.processCpu / static_cast<double>(o.accepted) * 1e6 : 0;
  };
  const auto rss = [](const Outcome& o) { return static_cast<double>(o.maxRssKb) / 1024.0; };

  if (options.Wants("throughput")) {
    Section rates{
        "Lossless entries/s, hosts retry on false (first write to files closed; higher is better)",
        {},
        ""};
    Section cpu{"Process CPU seconds per million entries, same runs (lower is better)", {}, ""};
    Section memory{"Peak RSS of the process, same runs (ru_maxrss; lower is better)", {}, ""};
    for (int length : {100, 30}) {
      for (int hosts : {1, 4}) {
        const std::size_t j = addJob({JobKind::kThroughput, hosts, length, 0});
        // The section title says "lossless" already, so the row is labelled just "1 host, 100 B".
        // The goal names put the word back, because they are printed apart from the section.
        const std::string label = JobLabel(jobs[j]).substr(std::strlen("lossless, "));
        Row rate = MakeRow(label, j, Unit::kRate, entriesPerSecond, false);
        // The rate goals exist for 100 B alone: 9.5 million entries/s for one host and 6 million
        // for four. The 30 B rows are shown without a goal.
        if (length == 100)
          rate = WithGoal(rate, "lossless, " + label, true, hosts == 1 ? 9.5e6 : 6e6);
        rates.rows.push_back(rate);
        cpu.rows.push_back(MakeRow(label, j, Unit::kSeconds, cpuPerMillion, true));
        memory.rows.push_back(WithGoal(MakeRow(label, j, Unit::kMiB, rss, true),
                                       "peak RSS, lossless, " + label, false, 6));
      }
    }
    // Many short-lived writers: each of 64 threads has a queue of its own.
    Job many{JobKind::kThroughput, 64, 100, 0};
    // The count is fixed for each host, so this run writes 64 x 1,000 = 64,000 entries whatever
    // --entries says. The field also keeps SameJob from matching it with an evenly split run.
    many.entriesEach = 1000;
    const std::size_t j = addJob(many);
    const std::string label = JobLabel(jobs[j]).substr(std::strlen("lossless, "));
    rates.rows.push_back(MakeRow(label, j, Unit::kRate, entriesPerSecond, false));
    cpu.rows.push_back(MakeRow(label, j, Unit::kSeconds, cpuPerMillion, true));
    memory.rows.push_back(MakeRow(label, j, Unit::kMiB, rss, true));
    char note[192];
    std::snprintf(note, sizeof note,
                  "%lld entries a run, split evenly between the hosts (64 hosts: 1,000 each); one "
                  "logger, one file",
                  static_cast<long long>(settings.entries));
    rates.note = note;
    sections.push_back(rates);
    sections.push_back(cpu);
    sections.push_back(memory);
  }
  if (options.Wants("floor")) {
    Section floor{
        "write(2) floor: one thread appends the stamped lines to a 64 KiB buffer, written to a "
        "file opened O_APPEND when full (not a library; higher is better)",
        {},
        "the stamp \"YYYY-MM-DD hh:mm:ss \" is formatted again only when the second changes; "
        "same host loop, entries and check as the libraries"};
    Section share{
        "Lossless entries/s, 1 host, divided by the write(2) floor above of the same repetition "
        "(higher is better)",
        {},
        ""};
    // "floor" was added last, under the same condition as this block, so it is the last subject:
    // with three libraries, "none" is 3 and "floor" is 4. Adding another subject after it would
    // make the ratios below divide by the wrong one.
    const std::size_t reference = plan.subjects.size() - 1;
    for (int length : {100, 30}) {
      const std::size_t j = jobIndex({JobKind::kThroughput, 1, length, 0});
      const std::string label = JobLabel(jobs[j]).substr(std::strlen("lossless, "));
      Row rate = MakeRow(label, j, Unit::kRate, entriesPerSecond, false);
      // The floor is not a competitor, so its rate gets a section of its own, where the row is
      // tied to this one subject.
      rate.only = "floor";
      floor.rows.push_back(rate);
      Row ratio = MakeRow(label, j, Unit::kRatio, entriesPerSecond, false);
      // MakeRow sets up a plain rate; replacing value turns it into each subject's rate divided by
      // the floor's in the same repetition. The figure is a ratio already, so the qx/peer ratios
      // are switched off.
      ratio.value = RatioToSubject(j, reference, entriesPerSecond);
      ratio.ratios = false;
      share.rows.push_back(ratio);
    }
    sections.push_back(floor);
    sections.push_back(share);

    // The plain floors, outside any host loop: one thread, one stamped line
    // copied again and again, a buffer written with write(2) when full.
    Section plain{
        "Plain write(2) floors: one thread copies the same stamped line into a buffer written "
        "with write(2) when full, no host loop and no clock (not a library; higher is better)",
        {},
        "the 64 KiB floor is the one a 1-host run is divided by, the 256 KiB floor the one a "
        "4-host run is divided by"};
    Section plainShare{
        "Lossless entries/s divided by the plain write(2) floor of the same repetition (higher "
        "is better)",
        {},
        ""};
    const std::size_t none = plan.libraries;
    struct PlainRatio {
      int hosts;
      int length;
      int bufferKiB;
      double goal;
    };
    // The buffer size follows the host count: one host is held against the 64 KiB floor, four
    // against the 256 KiB one. A goal of 0.75 asks for three quarters of the plain floor's rate.
    for (const PlainRatio& r : {PlainRatio{1, 100, 64, 0.75}, PlainRatio{1, 30, 64, 0.6},
                                PlainRatio{4, 100, 256, 0.7}}) {
      Job plainJob{JobKind::kPlainFloor, 1, r.length, 0};
      plainJob.bufferKiB = r.bufferKiB;
      // Has to be worked out before jobIndex, which adds the job when it is missing; asked
      // afterwards, the answer would be true every time and no floor row would be made. Two ratios
      // sharing one floor would thus list it once.
      const bool seen = std::any_of(jobs.begin(), jobs.end(),
                                    [&](const Job& j) { return SameJob(j, plainJob); });
      const std::size_t p = jobIndex(plainJob);
      if (!seen) {
        Row rate = MakeRow(JobLabel(jobs[p]).substr(std::strlen("plain write(2), ")), p,
                           Unit::kRate, entriesPerSecond, false);
        rate.only = "none";
        plain.rows.push_back(rate);
      }
      const std::size_t j = jobIndex({JobKind::kThroughput, r.hosts, r.length, 0});
      char label[96];
      std::snprintf(label, sizeof label, "%d %s, %d B / plain %d KiB", r.hosts,
                    r.hosts == 1 ? "host" : "hosts", r.length, r.bufferKiB);
      Row ratio = MakeRow(label, j, Unit::kRatio, entriesPerSecond, false);
      // Numerator and divisor come from different jobs and different subjects: the subject's own
      // rate in job j over the rate of "none" in job p. The other subjects have just a skipped
      // outcome in job p, so dividing by their own would not work.
      ratio.value = RatioToJobOf(j, p, none, entriesPerSecond);
      ratio.ratios = false;
      plainShare.rows.push_back(WithGoal(ratio, std::string("lossless, ") + label, true, r.goal));
    }
    sections.push_back(plain);
    sections.push_back(plainShare);
  }
  if (options.Wants("pinned")) {
    Section rates{
        "Lossless entries/s, 100 B, pinned to fewer cores than threads (higher is better)", {}, ""};
    Section cpu{"Process CPU seconds per million entries, same runs (lower is better)", {}, ""};
    Section worst{
        "Worst single call, same runs (one call, refused or not; lower is better)", {}, ""};
    Section wait{
        "Longest wait for one entry, retries included, same runs (lower is better)", {}, ""};
    Section kept{
        "Pinned entries/s divided by the unpinned 4-host rate of the same repetition (goals for "
        "qxcommon: at least 0.8 for 8 hosts on 6 cores, 0.5 for 4 on 3)",
        {},
        ""};
    // The divisor for the share of the rate kept. It is the throughput group's 4-host job when
    // that group is on; otherwise it is added here and run for this purpose.
    const std::size_t unpinned = jobIndex({JobKind::kThroughput, 4, 100, 0});
    const int cpus = AllowedCpus();
    std::string skipped;
    for (const auto& [hosts, cores] : {std::pair<int, int>{8, 6}, {4, 3}, {8, 4}}) {
      char label[64];
      std::snprintf(label, sizeof label, "%d hosts on %d cores", hosts, cores);
      // A machine with too few CPUs cannot show the effect, so the case is left out and named in
      // the note. With 4 CPUs, 8 hosts on 6 cores is skipped, while 4 on 3 and 8 on 4 still run.
      if (cores > cpus) {
        skipped += std::string(skipped.empty() ? "" : "; ") + label;
        continue;
      }
      Job job{JobKind::kThroughput, hosts, 100, 0};
      job.cores = cores;
      const std::size_t j = jobIndex(job);
      const std::string pinned = std::string("lossless, ") + label;
      Row rate = MakeRow(label, j, Unit::kRate, entriesPerSecond, false);
      // The run on 4 cores has no goal and no share row; it is shown for its figures, and the busy
      // group divides by the same job.
      if (cores != 4) rate = WithGoal(rate, pinned, true, 3e6);
      rates.rows.push_back(rate);
      Row perMillion = MakeRow(label, j, Unit::kSeconds, cpuPerMillion, true);
      if (cores == 6)
        perMillion =
            WithGoal(perMillion, std::string("CPU per million entries, ") + label, false, 0.5);
      cpu.rows.push_back(perMillion);
      worst.rows.push_back(MakeRow(
          label, j, Unit::kNs, [](const Outcome& o) { return o.worstAttemptNs; }, true));
      // Despite its name, worstCallNs is the wait for one entry with all its retries. The longest
      // single call is worstAttemptNs, used in the row before. For a logger that refuses when full
      // the two can differ widely.
      wait.rows.push_back(MakeRow(
          label, j, Unit::kNs, [](const Outcome& o) { return o.worstCallNs; }, true));
      if (cores != 4) {
        Row ratio = MakeRow(label, j, Unit::kRatio, entriesPerSecond, false);
        ratio.value = RatioToJob(j, unpinned, entriesPerSecond);
        ratio.ratios = false;
        kept.rows.push_back(
            WithGoal(ratio, pinned + " / 4 hosts unpinned", true, cores == 6 ? 0.8 : 0.5));
      }
    }
    char note[256];
    std::snprintf(
        note, sizeof note,
        "the child runs on the first N CPUs it may use; %lld entries a run, or what the "
        "hosts wrote in %g s%s%s",
        static_cast<long long>(settings.pinnedEntries), settings.writeLimitSeconds,
        skipped.empty() ? "" : "; skipped, the machine has too few CPUs: ", skipped.c_str());
    rates.note = note;
    // A section can end up without rows: on 3 CPUs only 4 hosts on 3 cores runs, and on 2 CPUs
    // nothing does. Empty sections are dropped, and when all are empty the one below carries the
    // note, so the table still says why.
    for (Section* section : {&rates, &cpu, &worst, &wait, &kept}) {
      if (!section->rows.empty()) sections.push_back(*section);
    }
    if (rates.rows.empty()) {
      Section none{"Runs pinned to fewer cores than threads", {}, note};
      sections.push_back(none);
    }
  }
  if (options.Wants("busy")) {
    Section busy{
        "8 lossless hosts beside 8 busy loops, all on 4 cores, 100 B (higher rate, lower worst "
        "call is better)",
        {},
        ""};
    // The section is added to the plan in either case, so the table explains the gap; no job is
    // planned here when the CPUs are too few.
    if (AllowedCpus() < 4) {
      busy.note = "skipped: the machine has fewer than 4 CPUs";
    } else {
      Job alone{JobKind::kThroughput, 8, 100, 0};
      alone.cores = 4;
      // Copied after the cores are set, so the two jobs differ in nothing but the busy loops and
      // their ratio shows the effect of those alone. SameJob compares busyLoops, which keeps them
      // apart.
      Job loaded = alone;
      loaded.busyLoops = 8;
      const std::size_t reference = jobIndex(alone);
      const std::size_t j = jobIndex(loaded);
      busy.rows.push_back(MakeRow("entries/s", j, Unit::kRate, entriesPerSecond, false));
      Row kept = MakeRow("rate kept", j, Unit::kRatio, entriesPerSecond, false);
      kept.value = RatioToJob(j, reference, entriesPerSecond);
      kept.ratios = false;
      // A goal of 0.5 follows from the load: 8 hosts and 8 spinning threads compete for the 4
      // cores, so an even split would leave the hosts about half. The wait goal further down, 25e6
      // ns, is 25 ms.
      busy.rows.push_back(WithGoal(kept, "8 hosts beside 8 busy loops: rate kept", true, 0.5));
      busy.rows.push_back(MakeRow(
          "worst single call", j, Unit::kNs, [](const Outcome& o) { return o.worstAttemptNs; },
          true));
      busy.rows.push_back(WithGoal(MakeRow(
                                       "longest wait for one entry", j, Unit::kNs,
                                       [](const Outcome& o) { return o.worstCallNs; }, true),
                                   "8 hosts beside 8 busy loops: an entry accepted within", false,
                                   25e6));
      busy.note =
          "the spinning threads start before the hosts and stop after the files are closed; rate "
          "kept: divided by the rate of 8 hosts on 4 cores without them, same repetition";
    }
    sections.push_back(busy);
  }
  if (options.Wants("latency")) {
    Section latency{
        "Accepted-call latency, 100 B, no retry (one clock pair included; lower is better)",
        {},
        ""};
    Section share{"Share of those calls accepted (higher is better)", {}, ""};
    for (JobKind kind : {JobKind::kPaced, JobKind::kFlood}) {
      for (int hosts : {1, 4}) {
        const std::size_t j = addJob({kind, hosts, 100, 0});
        const std::string label = JobLabel(jobs[j]);
        latency.rows.push_back(MakeRow(
            label + " p50", j, Unit::kNs, [](const Outcome& o) { return o.p50; }, true));
        // The two tail rows are held back from the section until their goals are attached, because
        // a row is copied when it is added. Goals apply to flooding with 4 hosts (200 and 1000 ns)
        // and to the p99.9 of one paced host (500 ns); the other combinations are for information.
        Row p99 = MakeRow(
            label + " p99", j, Unit::kNs, [](const Outcome& o) { return o.p99; }, true);
        Row p999 = MakeRow(
            label + " p99.9", j, Unit::kNs, [](const Outcome& o) { return o.p999; }, true);
        if (kind == JobKind::kFlood && hosts == 4) {
          p99 = WithGoal(p99, "accepted call, " + label + " p99", false, 200);
          p999 = WithGoal(p999, "accepted call, " + label + " p99.9", false, 1000);
        } else if (kind == JobKind::kPaced && hosts == 1) {
          p999 = WithGoal(p999, "accepted call, " + label + " p99.9", false, 500);
        }
        latency.rows.push_back(p99);
        latency.rows.push_back(p999);
        share.rows.push_back(MakeRow(
            label, j, Unit::kPercent,
            [](const Outcome& o) {
              // Read this together with the latency rows, which time accepted calls alone: 750 of
              // 1,000 calls accepted gives 75%, and the refused 250 appear nowhere else in this
              // group. No calls at all reads as 0.
              return o.calls > 0
                         ? 100.0 * static_cast<double>(o.accepted) / static_cast<double>(o.calls)
                         : 0;
            },
            false));
      }
    }
    char note[200];
    std::snprintf(
        note, sizeof note,
        "paced: %d bursts of 32 calls a host, 1 ms sleep between bursts; flooding: %lld calls "
        "a host back to back; refused calls are not timed",
        settings.pacedBursts, static_cast<long long>(settings.floodCalls));
    latency.note = note;
    share.note = "spdlog and glog block instead of refusing, so they accept every call";
    sections.push_back(latency);
    sections.push_back(share);
  }
  if (options.Wants("burst")) {
    Section burst{
        "Entries accepted of a 10,000-entry burst from each host after 200 ms idle, no retry "
        "(higher is better)",
        {},
        "spdlog and glog block instead of refusing, so they accept every entry; qxcommon's false "
        "answers are lost entries, and its lowest figure matters: the goal holds in every run"};
    struct Burst {
      int hosts;
      int length;
      int cores;  // 0: unpinned
    };
    for (const Burst& b : {Burst{1, 100, 0}, Burst{1, 30, 0}, Burst{4, 100, 0}, Burst{4, 100, 4}}) {
      // An unpinned burst has cores = 0 and so passes on any machine. The burst on 4 cores is left
      // out without a note when fewer CPUs are allowed.
      if (b.cores > AllowedCpus()) continue;
      Job job{JobKind::kBurst, b.hosts, b.length, 0};
      job.cores = b.cores;
      const std::size_t j = addJob(job);
      char label[80];
      if (b.hosts == 1) {
        std::snprintf(label, sizeof label, "%d host, %d B", b.hosts, b.length);
      } else if (b.cores > 0) {
        std::snprintf(label, sizeof label,
                      "%d hosts x 10,000, %d B, on %d cores with the library's thread", b.hosts,
                      b.length, b.cores);
      } else {
        std::snprintf(label, sizeof label, "%d hosts x 10,000, %d B", b.hosts, b.length);
      }
      Row accepted = MakeRow(
          label, j, Unit::kCount, [](const Outcome& o) { return static_cast<double>(o.accepted); },
          false);
      // Of 10,000 entries from one host at most 10 may be refused, and of 40,000 from four hosts
      // at most 100. The 30 B burst and the one on 4 cores have no goal.
      if (b.length == 100 && b.cores == 0) {
        accepted = WithGoal(accepted, std::string("burst after idle, ") + label, true,
                            b.hosts == 1 ? 9990 : 39900);
      }
      burst.rows.push_back(accepted);
    }
    sections.push_back(burst);
  }
  // The runs whose library threads are counted: the idle run, then the
  // fixed-rate runs.
  std::vector<std::size_t> quiet;
  // Collects job indices from two groups, so that the wake-up sections further down can be built
  // once for whichever of them was asked for. The idle job has no host at all, hence the 0.
  if (options.Wants("idle")) quiet.push_back(addJob({JobKind::kIdle, 0, 100, 0}));
  if (options.Wants("rate")) {
    char title[160];
    std::snprintf(title, sizeof title,
                  "Fixed rate, 1 host, 100 B, %g s: process CPU seconds (lower is better)",
                  settings.rateSeconds);
    Section cpu{title, {}, ""};
    Section threads{
        "Same runs: CPU of the library's own threads, % of one core (lower is better)",
        {},
        "the process CPU less that of the host thread and the main thread; no ratio to a "
        "figure under 0.1% (glog has no thread of its own)"};
    Section memory{"Same runs: peak RSS of the process (lower is better)", {}, ""};
    for (int rate : {100, 1000, 10000}) {
      const std::size_t j = addJob({JobKind::kRate, 1, 100, rate});
      quiet.push_back(j);
      const std::string label = JobLabel(jobs[j]);
      cpu.rows.push_back(MakeRow(
          label, j, Unit::kSeconds, [](const Outcome& o) { return o.processCpu; }, true));
      // CPU seconds over elapsed seconds, as a percentage of one core: 0.05 s in a 10 s run gives
      // 0.5%. Several busy library threads together could exceed 100%.
      Row share = MakeRow(
          label, j, Unit::kPercent,
          [](const Outcome& o) { return 100.0 * o.libraryCpu / o.seconds; }, false);
      // Dividing by a figure near zero would give huge ratios that say nothing, so peers below
      // this value, in the row's own unit, get no ratio. The floors in the rows further on work
      // the same way.
      share.ratioFloor = 0.1;
      threads.rows.push_back(share);
      memory.rows.push_back(
          WithGoal(MakeRow(label, j, Unit::kMiB, rss, true), "peak RSS, " + label, false, 6));
    }
    sections.push_back(cpu);
    sections.push_back(threads);
    sections.push_back(memory);
  }
  // Either group is enough to bring these two sections in. They read the runs planned above and
  // add none of their own.
  if (!quiet.empty()) {
    char title[200];
    std::snprintf(title, sizeof title,
                  "Wake-ups a second of the library's threads, 1 host, 100 B, %g s runs (lower is "
                  "better)",
                  settings.rateSeconds);
    Section wakeups{title, {}, ""};
    Section cpu{"Same runs: CPU time of the library's threads per 10 s (lower is better)",
                {},
                "no ratio to less than 0.5 wake-ups a second or 1 ms of CPU"};
    for (std::size_t j : quiet) {
      const std::string label = JobLabel(jobs[j]);
      Row rate = MakeRow(
          label, j, Unit::kPerSecond,
          [](const Outcome& o) { return o.libraryWakeups / o.threadSeconds; }, false);
      rate.ratioFloor = 0.5;
      // Idle cost is what the goals are about, so the fixed-rate rows get none; at 100 entries/s
      // or more, some wake-ups are the work itself.
      if (jobs[j].kind == JobKind::kIdle)
        rate = WithGoal(rate, "idle: wake-ups a second", false, 1);
      wakeups.rows.push_back(rate);
      // Scaled to 10 s so that runs of any --seconds compare, and given in nanoseconds for the
      // unit. 0.001 s of thread CPU in 5 s becomes 0.002 s per 10 s, or 2e6 ns, which just meets
      // the idle goal.
      Row time = MakeRow(
          label, j, Unit::kNs,
          [](const Outcome& o) { return o.libraryThreadCpu / o.threadSeconds * 10 * 1e9; }, false);
      time.ratioFloor = 1e6;
      if (jobs[j].kind == JobKind::kIdle) time = WithGoal(time, "idle: CPU per 10 s", false, 2e6);
      cpu.rows.push_back(time);
    }
    wakeups.note =
        "voluntary + involuntary context switches of every thread but the main thread and the "
        "host, from /proc/self/task, from the hosts' start until just before Finish (glog has no "
        "thread of its own)";
    sections.push_back(wakeups);
    sections.push_back(cpu);
  }
  if (options.Wants("syscalls")) {
    Section calls{
        "System calls per MB on disk, 1 and 4 hosts, 100 B lossless, under strace -f (lower is "
        "better)",
        {},
        ""};
    // The path is kept in the plan because main passes it to RunTraced. Without strace no traced
    // job is planned, so main does not reach RunTraced with an empty path, and the section holds
    // just its note.
    plan.strace = FindStrace();
    if (plan.strace.empty()) {
      calls.note = "not measured: strace is not installed (Debian: strace)";
    } else {
      // 760 calls for 100,000,000 bytes give 7.6. The rows outlive this block, so their functions
      // capture perMb by copy; a reference would dangle once the plan is returned. No bytes on
      // disk reads as 0.
      const auto perMb = [](double calls, const Outcome& o) {
        return o.bytesOnDisk > 0 ? calls / (static_cast<double>(o.bytesOnDisk) / 1e6) : 0;
      };
      // A write and a size check per 256 KiB buffer make 7.6 a MB; the goal
      // leaves half a call a MB beside them.
      for (int hosts : {1, 4}) {
        Job job{JobKind::kThroughput, hosts, 100, 0};
        // Makes main start the run through strace and keeps "none" and "floor" out of it. Tracing
        // slows the calls down greatly, so these runs serve for counting and are not used for any
        // rate.
        job.traced = true;
        const std::size_t j = addJob(job);
        const std::string who = hosts == 1 ? "1 host" : "4 hosts";
        Row library = MakeRow(
            who + ", library threads", j, Unit::kNumber,
            [perMb](const Outcome& o) { return perMb(static_cast<double>(o.libraryCalls), o); },
            false);
        library.ratioFloor = 0.5;
        // A 256 KiB buffer is 0.262 MB, and two calls for each buffer make 2 / 0.262 = 7.6 calls a
        // MB. Adding the half call of slack gives 8.1, so a third call for each buffer, about
        // 11.4, would miss the goal.
        calls.rows.push_back(
            WithGoal(library, "system calls per MB, " + who + ", library threads", false, 8.1));
        calls.rows.push_back(MakeRow(
            who + ", all threads", j, Unit::kNumber,
            [perMb](const Outcome& o) {
              return perMb(static_cast<double>(o.libraryCalls + o.hostCalls + o.mainCalls), o);
            },
            false));
      }
      char note[320];
      std::snprintf(
          note, sizeof note,
          "%lld entries; every call of each thread but the main thread and the host, then of all "
          "(the host's, retries included, and the main thread's from letting the host go to the "
          "files closed); MB = 10^6 bytes (glog writes from the host thread)",
          static_cast<long long>(settings.tracedEntries));
      calls.note = note;
    }
    sections.push_back(calls);
  }
  if (options.Wants("crash")) {
    Section crash{
        "A host killed with SIGKILL while it writes 100 entries/s (lower is better)", {}, ""};
    // RunCrash is not given the Job, so the rate here feeds the label and the table's slot.
    // Changing it alone would change the text and not what the crash runs do.
    const std::size_t j = addJob({JobKind::kCrash, 1, 0, 100});
    crash.rows.push_back(WithGoal(MakeRow(
                                      "newest entry's age, worst", j, Unit::kSeconds,
                                      [](const Outcome& o) { return o.crashWorstAge; }, false),
                                  "SIGKILL at 100/s: newest entry's age", false, 0.5));
    crash.rows.push_back(MakeRow(
        "entries missing, worst", j, Unit::kCount,
        [](const Outcome& o) { return static_cast<double>(o.crashMissing); }, false));
    Row torn = MakeRow(
        "torn lines, all kills", j, Unit::kCount,
        [](const Outcome& o) { return static_cast<double>(o.crashTorn); }, false);
    // The hoped-for value is 0, which is no use as a divisor, so this row is shown without ratios
    // between libraries.
    torn.ratios = false;
    crash.rows.push_back(WithGoal(torn, "SIGKILL at 100/s: torn lines", false, 0));
    char note[400];
    std::snprintf(
        note, sizeof note,
        "%d kills of each library a repetition, each 2 to 4 s (at random) after its first entry; "
        "age: the kill's time less the call time of the newest whole entry on disk; missing: "
        "accepted but not on disk; torn: a last line without its \"\\n\", or a line naming "
        "\"crash\" that is not one whole entry",
        settings.kills);
    crash.note = note;
    sections.push_back(crash);
  }
  return plan;
}

// This program's own path, for running it again under strace.
std::string ProgramPath() {
  // argv[0] may be relative or found through PATH, while this link names the running executable
  // itself. If it cannot be read the answer is an empty string, not an exception, because of the
  // error_code overload.
  std::error_code ec;
  const auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::string() : path.string();
}

}  // namespace

int main(int argc, char** argv) {
  // The way back in when the program is run again under strace. It is tested before the options,
  // since ParseOptions does not know this argument and would refuse it, and before any directory
  // is made.
  if (argc == 4 && std::strcmp(argv[1], "--traced-child") == 0) {
    return TracedChildMain(argv[2], argv[3]);
  }
  Options options;
  const int parsed = ParseOptions(argc, argv, options);
  // Translates ParseOptions' answers into exit codes: --help (2) ends with 0 and a bad command
  // line (1) with 2. Exit code 1 is left for a failed run or check, or a missing directory, so
  // scripts can tell them apart.
  if (parsed != 0) return parsed == 2 ? 0 : 2;
  const Settings& settings = options.settings;

  const Plan plan = MakePlan(options);
  const std::vector<Job>& jobs = plan.jobs;
  const std::vector<std::string>& subjects = plan.subjects;
  const std::string program = ProgramPath();
  std::mt19937 random(std::random_device{}());

  const char* tmp = std::getenv("TMPDIR");
  // A TMPDIR that is set but empty counts as not set; otherwise the files would go directly below
  // "/".
  std::string pattern =
      std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/qxcompare-XXXXXX";
  // mkdtemp writes the chosen name over the six X's, so it needs a writable, terminated buffer.
  // root is read from that buffer afterwards, not from pattern, which still has the X's.
  std::vector<char> rootBuffer(pattern.begin(), pattern.end());
  rootBuffer.push_back('\0');
  if (::mkdtemp(rootBuffer.data()) == nullptr) {
    std::fprintf(stderr, "%s: cannot make a directory from %s\n", argv[0], pattern.c_str());
    return 1;
  }
  const std::string root = rootBuffer.data();

  // The empty braces also zero sa_flags, so SA_RESTART is off and a blocking wait may return early
  // when a signal arrives. The handlers are in place before the first run starts, so an interrupt
  // from then on still leads to the clean-up.
  struct sigaction interrupt {};
  interrupt.sa_handler = OnInterrupt;
  sigemptyset(&interrupt.sa_mask);
  ::sigaction(SIGINT, &interrupt, nullptr);
  ::sigaction(SIGTERM, &interrupt, nullptr);

  const std::time_t now = std::time(nullptr);
  char started[64];
  std::strftime(started, sizeof started, "%Y-%m-%d %H:%M:%S", std::localtime(&now));
  std::printf("Side-by-side comparison, %s, %u cores, load average %s at the start\n", started,
              std::thread::hardware_concurrency(), LoadAverage().c_str());
  for (std::size_t s = 0; s < plan.libraries; ++s) {
    std::printf("  %s\n", Describe(subjects[s]).c_str());
  }
  std::printf(
      "  harness alone: the same host loops calling a function that accepts and writes nothing\n"
      "%d repetitions, the libraries interleaved within each; every run in a child process of its "
      "own.\n"
      "Each cell: median [min-max] over the repetitions. qx/peer: median of the same-repetition\n"
      "ratios, qxcommon's figure divided by the peer's.\n",
      options.reps);

  // Indexed by job, subject and then repetition. Each finished turn appends exactly one Outcome,
  // skipped and failed ones included, so the same position means the same repetition everywhere.
  // The same-repetition ratios rely on this.
  Results results(jobs.size(), std::vector<std::vector<Outcome>>(subjects.size()));
  std::vector<std::string> failures;
  std::vector<double> timerNs;
  std::int64_t checks = 0;
  // Progress goes to stderr, which keeps a redirected stdout to the report. On a terminal one line
  // is rewritten for each run; otherwise one line is printed at the end of each repetition,
  // without control codes.
  const bool tty = ::isatty(2) != 0;
  for (int rep = 0; rep < options.reps && !g_interrupted; ++rep) {
    for (std::size_t j = 0; j < jobs.size() && !g_interrupted; ++j) {
      // The starting library moves with each repetition, so none always runs
      // right after the same other one.
      for (std::size_t k = 0; k < subjects.size() && !g_interrupted; ++k) {
        // With four subjects, repetition 0 runs 0 1 2 3 and repetition 1 runs 1 2 3 0. s, not k,
        // is the index into results, so the table's order does not change with the rotation.
        const std::size_t s = (k + static_cast<std::size_t>(rep)) % subjects.size();
        if (!Takes(subjects[s], jobs[j])) {
          // A placeholder keeps this subject's list as long as the others', which leaves the
          // repetitions lined up.
          results[j][s].push_back(Skipped());
          continue;
        }
        if (tty) {
          std::fprintf(stderr, "\r\033[Krepetition %d/%d: %s, %s", rep + 1, options.reps,
                       JobLabel(jobs[j]).c_str(), subjects[s].c_str());
        }
        // Named for the job's index and the subject, such as "3-spdlog". The repetition is not
        // part of the name, so the directory has to be gone before the next repetition, or old
        // lines could be counted again.
        const std::string dir = root + "/" + std::to_string(j) + "-" + subjects[s];
        Outcome out;
        // Crash and traced jobs need a different way of running, with kills in one case and strace
        // in the other, so they are picked out before the ordinary child process.
        if (jobs[j].kind == JobKind::kCrash) {
          out = RunCrash(subjects[s], dir, settings, random);
        } else if (jobs[j].traced) {
          out = RunTraced(jobs[j], subjects[s], dir, settings, plan.strace, program);
        } else {
          out = RunChild(jobs[j], subjects[s], dir, settings);
        }
        results[j][s].push_back(out);
        if (out.ran && out.timerNs > 0) timerNs.push_back(out.timerNs);
        char line[320];
        // An empty line means nothing to report; either problem below fills it in, and the block
        // after them prints it and keeps it for the summary.
        line[0] = '\0';
        if (!out.ran) {
          std::snprintf(line, sizeof line, "RUN FAILED: %s, %s, repetition %d: %s",
                        subjects[s].c_str(), JobLabel(jobs[j]).c_str(), rep + 1, out.error);
        } else if (subjects[s] != "none" && jobs[j].kind != JobKind::kCrash) {
          // "none" writes no entries that could be counted. A killed host may well lose entries,
          // and the crash rows report those as a figure instead of a failure.
          ++checks;
          // Unequal in either direction fails: fewer lines mean lost entries, more mean duplicates
          // or entries that were written although the call refused them.
          if (out.onDisk != out.accepted) {
            std::snprintf(
                line, sizeof line,
                "CHECK FAILED: %s, %s, repetition %d: %lld entries accepted, %lld on disk",
                subjects[s].c_str(), JobLabel(jobs[j]).c_str(), rep + 1,
                static_cast<long long>(out.accepted), static_cast<long long>(out.onDisk));
          }
        }
        if (line[0] != '\0') {
          // Wipes the progress line first, so the message does not land in the middle of it when
          // both streams go to the same terminal.
          if (tty) std::fprintf(stderr, "\r\033[K");
          std::printf("%s\n", line);
          failures.push_back(line);
        }
      }
    }
    if (!tty) std::fprintf(stderr, "repetition %d of %d done\n", rep + 1, options.reps);
  }
  if (tty) std::fprintf(stderr, "\r\033[K");
  std::error_code ec;
  // Comes before the test for an interrupt, so both ways out clean up. By now all figures are in
  // memory, and an error while removing does not cost the report.
  std::filesystem::remove_all(root, ec);
  // An incomplete set of repetitions gives no table. 130 is the shell's convention for SIGINT, 128
  // + 2; SIGTERM ends with the same code here.
  if (g_interrupted) {
    std::printf("interrupted; %s removed\n", root.c_str());
    return 130;
  }

  std::printf("Load average at the end: %s\n", LoadAverage().c_str());
  if (!timerNs.empty()) {
    std::printf("Two back-to-back steady_clock reads: %.0f ns (median over the runs)\n",
                Median(timerNs));
  }
  std::printf("\n");
  PrintTable(plan.sections, subjects, plan.libraries, results);
  std::printf(
      "\nDisk checks (lines on disk ending in the entry text = entries accepted): %lld run, %zu "
      "failed\n",
      static_cast<long long>(checks), failures.size());
  for (const auto& f : failures) std::printf("  %s\n", f.c_str());
  PrintGoals(plan.sections, subjects, results);
  // Failed runs and failed disk checks both count. Missed goals are printed by PrintGoals but do
  // not change the exit code, so a slow machine alone does not make the program fail.
  return failures.empty() ? 0 : 1;
}
