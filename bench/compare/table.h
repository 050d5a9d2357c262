// The printed table: sections of rows, one column per library with its
// median [min-max] over the repetitions, qxcommon's same-repetition ratio to
// each peer, and the harness-only floor.
#ifndef QXCOMPARE_TABLE_H
#define QXCOMPARE_TABLE_H

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "workloads.h"

// results[job][subject][rep]; a subject that does not take part in a job
// has outcomes that did not run.
using Results = std::vector<std::vector<std::vector<Outcome>>>;

// The figure of one subject in one repetition, or false when it has none.
using Figure =
    std::function<bool(const Results&, std::size_t subject, std::size_t rep, double& value)>;

enum class Unit { kRate, kNs, kSeconds, kMiB, kCount, kPercent, kRatio, kPerSecond, kNumber };

// A figure read off the outcome of job `job` alone.
Figure OfJob(std::size_t job, std::function<double(const Outcome&)> value);
// The figure of each subject in `job` divided by its own figure in job
// `reference` of the same repetition.
Figure RatioToJob(std::size_t job, std::size_t reference,
                  std::function<double(const Outcome&)> value);
// The figure of each subject in `job` divided by that of the subject
// `reference` in the same job and repetition.
Figure RatioToSubject(std::size_t job, std::size_t reference,
                      std::function<double(const Outcome&)> value);

// The figure of each subject in `job` divided by that of the subject
// `referenceSubject` in job `reference` of the same repetition (a floor
// measured in a job of its own).
Figure RatioToJobOf(std::size_t job, std::size_t reference, std::size_t referenceSubject,
                    std::function<double(const Outcome&)> value);

// A goal for qxcommon's figure, checked in each repetition.
struct Goal {
  std::string name;  // what it is about, in the list of goals
  bool atLeast;      // the figure must be >= limit; else <= limit
  double limit;
};

// One line of the table.
struct Row {
  std::string label;
  Unit unit;
  Figure value;
  bool harness = false;  // the harness-only floor means something for this figure
  // A peer's figure at or below this gives no ratio: next to nothing (say,
  // the CPU of threads a library does not have) divides into noise.
  double ratioFloor = 0;
  bool ratios = true;  // print qxcommon's ratio to each peer
  // When set, the row shows only the figure of this subject (not a library),
  // in the first column.
  std::string only;
  bool hasGoal = false;
  Goal goal;
};

// `row` with a goal for qxcommon.
Row WithGoal(Row row, std::string name, bool atLeast, double limit);

Row MakeRow(std::string label, std::size_t job, Unit unit,
            std::function<double(const Outcome&)> value, bool harness);

struct Section {
  std::string title;
  std::vector<Row> rows;
  std::string note;
};

// `subjects` are the libraries, then "none" (the harness alone), then the
// subjects that only rows with `only` show.
void PrintTable(const std::vector<Section>& sections, const std::vector<std::string>& subjects,
                std::size_t libraries, const Results& results);

// The goals of the rows, each with qxcommon's figure and the repetitions
// that met it; nothing when qxcommon was not measured.
void PrintGoals(const std::vector<Section>& sections, const std::vector<std::string>& subjects,
                const Results& results);

std::string Format(Unit unit, double v);
double Median(std::vector<double> values);

#endif  // QXCOMPARE_TABLE_H
