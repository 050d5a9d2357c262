// Runs under strace, to count the system calls of each thread. The program
// runs itself again with a hidden command line, "--traced-child REQUEST
// OUTCOME", under `strace -f -qq -ff -o DIR/trace`, so that every thread of
// the measuring child leaves a file DIR/trace.<tid> of its calls, and the
// Outcome (which holds the thread ids of the main thread and the hosts)
// tells the library's threads apart.
#ifndef QXCOMPARE_TRACED_H
#define QXCOMPARE_TRACED_H

#include <string>

#include "workloads.h"

// The path of an executable strace on PATH, or "" when there is none.
std::string FindStrace();

// Runs `job` through the subject `name` in `program` (this program) under
// `strace`; the log files go below `dir`/log, the traces to `dir`, which is
// removed afterwards. The outcome's call counts are set from the traces.
Outcome RunTraced(const Job& job, const std::string& name, const std::string& dir,
                  const Settings& settings, const std::string& strace, const std::string& program);

// The hidden child mode: measures the request in `requestPath` and writes
// the Outcome to `outcomePath`. Answers the exit status.
int TracedChildMain(const char* requestPath, const char* outcomePath);

#endif  // QXCOMPARE_TRACED_H
