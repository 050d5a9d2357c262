// The crash window: how old the newest entry on disk is when a host is
// killed with SIGKILL while it writes at 100 entries a second, and whether
// the kill leaves torn lines.
#ifndef QXCOMPARE_CRASH_H
#define QXCOMPARE_CRASH_H

#include <random>
#include <string>

#include "workloads.h"

// Kills `settings.kills` children one after the other. Each one sets up the
// subject `name` with its files below a directory of its own in `dir`, and
// writes entries "crash <seq>" from its main thread at 100 a second
// (retrying on false), recording the monotonic time of each entry's first
// attempt in memory it shares with this process; it is killed after a random
// 2 to 4 s of writing. The outcome holds the worst of the kills: the age of
// the newest whole entry on disk at the kill (kill time less that entry's
// call time), the entries accepted but not on disk, and the torn lines of
// all of them (a last line without its "\n", or a line naming "crash" that
// is not one whole entry). `dir` is removed afterwards.
Outcome RunCrash(const std::string& name, const std::string& dir, const Settings& settings,
                 std::mt19937& random);

#endif  // QXCOMPARE_CRASH_H
