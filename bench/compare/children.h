// The child processes that every run happens in: one forked for each run,
// which hands its Outcome back through a pipe.
#ifndef QXCOMPARE_CHILDREN_H
#define QXCOMPARE_CHILDREN_H

#include <string>

#include "workloads.h"

// An outcome that did not run, with `what` as its error.
Outcome Failed(const char* what);

// The outcome of a subject that does not take part in a job.
Outcome Skipped();

// Measures `job` through the subject `name` in this process, after
// restricting it to the job's cores (so every thread it starts inherits them).
Outcome MeasureHere(const Job& job, const std::string& name, const std::string& dir,
                    const Settings& settings);

// Runs `job` through the subject `name` in a new child process whose files
// go to `dir`, which is removed afterwards. A child that hangs is ended by
// its own alarm.
Outcome RunChild(const Job& job, const std::string& name, const std::string& dir,
                 const Settings& settings);

#endif  // QXCOMPARE_CHILDREN_H
