/*
 * Turns the outcomes of repeated benchmark runs into a printed comparison table and a list of
 * goals. A Figure is a function that picks one number for a subject and a repetition out of
 * Results, which is indexed by job, then subject, then repetition, and answers false where there
 * is none. Both printers gather a row's numbers with Values, and Cell reduces them to a median and
 * a range through Format. Nothing is kept between calls, and a figure that is missing is shown as
 * "-".
 */
#include "table.h"

#include <algorithm>
#include <cstdio>
#include <utility>

namespace {

// The row's figure does not tell which job it reads, so the largest repetition count of all jobs
// is tried and the figure itself refuses what it lacks. Refused repetitions leave no gap, so a
// position in the result is not a repetition number.
std::vector<double> Values(const Results& results, const Row& row, std::size_t subject) {
  std::vector<double> values;
  if (results.empty()) return values;
  std::size_t reps = 0;
  for (const auto& job : results) {
    if (subject < job.size()) reps = std::max(reps, job[subject].size());
  }
  for (std::size_t rep = 0; rep < reps; ++rep) {
    double v = 0;
    if (row.value(results, subject, rep, v)) values.push_back(v);
  }
  return values;
}

// Three counts 3, 1 and 2 give "2 [1-3]"; a single value is shown without a range.
std::string Cell(const std::vector<double>& values, Unit unit) {
  if (values.empty()) return "-";
  std::string cell = Format(unit, Median(values));
  if (values.size() > 1) {
    const auto range = std::minmax_element(values.begin(), values.end());
    cell += " [" + Format(unit, *range.first) + "-" + Format(unit, *range.second) + "]";
  }
  return cell;
}

// The median over repetitions of qxcommon's figure divided by the peer's,
// both from the same repetition.
std::string RatioCell(const Results& results, const Row& row, std::size_t qx, std::size_t peer) {
  std::vector<double> ratios;
  const std::size_t reps = results.empty() ? 0 : results[0][qx].size();
  for (std::size_t r = 0; r < reps; ++r) {
    double mine = 0;
    double theirs = 0;
    // Values would lose the pairing of repetitions, so the figure is asked directly, and a
    // repetition missing on either side is dropped whole.
    if (!row.value(results, qx, r, mine) || !row.value(results, peer, r, theirs)) continue;
    // A peer's figure at or below the row's floor gives no ratio; with a floor of zero or more
    // this also prevents a division by zero.
    if (theirs <= row.ratioFloor) continue;
    ratios.push_back(mine / theirs);
  }
  if (ratios.empty()) return "-";
  char text[32];
  const double m = Median(ratios);
  std::snprintf(text, sizeof text, m < 10 ? "%.2fx" : "%.1fx", m);
  return text;
}

}  // namespace

// The returned function owns `value` and checks each index before using it, as the results may
// hold fewer jobs, subjects or repetitions than the table asks for. `v` is left untouched when it
// answers false.
Figure OfJob(std::size_t job, std::function<double(const Outcome&)> value) {
  return [job, value = std::move(value)](const Results& results, std::size_t subject,
                                         std::size_t rep, double& v) {
    if (job >= results.size() || subject >= results[job].size()) return false;
    const auto& runs = results[job][subject];
    if (rep >= runs.size() || !runs[rep].ran) return false;
    v = value(runs[rep]);
    return true;
  };
}

// Compares a subject with itself in another job, repetition by repetition: 300 in `job` over 200
// in `reference` gives 1.5. Both runs must have taken place.
Figure RatioToJob(std::size_t job, std::size_t reference,
                  std::function<double(const Outcome&)> value) {
  return [job, reference, value = std::move(value)](const Results& results, std::size_t subject,
                                                    std::size_t rep, double& v) {
    if (job >= results.size() || reference >= results.size() || subject >= results[job].size() ||
        subject >= results[reference].size()) {
      return false;
    }
    const auto& mine = results[job][subject];
    const auto& base = results[reference][subject];
    if (rep >= mine.size() || rep >= base.size() || !mine[rep].ran || !base[rep].ran) return false;
    const double denominator = value(base[rep]);
    if (denominator <= 0) return false;
    v = value(mine[rep]) / denominator;
    return true;
  };
}

// Passing `job` as its own reference leaves the subject as the only difference between the two
// sides.
Figure RatioToSubject(std::size_t job, std::size_t reference,
                      std::function<double(const Outcome&)> value) {
  return RatioToJobOf(job, job, reference, std::move(value));
}

// The subject passed at the call selects only the numerator; the denominator's subject is fixed
// when the figure is built.
Figure RatioToJobOf(std::size_t job, std::size_t reference, std::size_t referenceSubject,
                    std::function<double(const Outcome&)> value) {
  return [job, reference, referenceSubject, value = std::move(value)](
             const Results& results, std::size_t subject, std::size_t rep, double& v) {
    if (job >= results.size() || reference >= results.size() ||
        subject >= results[job].size() || referenceSubject >= results[reference].size()) {
      return false;
    }
    const auto& mine = results[job][subject];
    const auto& base = results[reference][referenceSubject];
    if (rep >= mine.size() || rep >= base.size() || !mine[rep].ran || !base[rep].ran) return false;
    const double denominator = value(base[rep]);
    if (denominator <= 0) return false;
    v = value(mine[rep]) / denominator;
    return true;
  };
}

// Row fields not set here, such as `only`, `ratios` and `ratioFloor`, keep the defaults of Row.
Row MakeRow(std::string label, std::size_t job, Unit unit,
            std::function<double(const Outcome&)> value, bool harness) {
  Row row;
  row.label = std::move(label);
  row.unit = unit;
  row.value = OfJob(job, std::move(value));
  row.harness = harness;
  return row;
}

// The limit is compared with the raw figure, so it is given in the unit's base: for kNs a limit of
// 1500 is printed as "1.50us".
Row WithGoal(Row row, std::string name, bool atLeast, double limit) {
  row.hasGoal = true;
  row.goal = Goal{std::move(name), atLeast, limit};
  return row;
}

void PrintGoals(const std::vector<Section>& sections, const std::vector<std::string>& subjects,
                const Results& results) {
  // Goals are read from subject 0 below, so there is nothing to judge unless qxcommon comes first.
  if (subjects.empty() || subjects[0] != "qxcommon") return;
  bool any = false;
  for (const Section& section : sections) {
    for (const Row& row : section.rows) {
      if (!row.hasGoal) continue;
      if (!any) {
        std::printf("\nGoals for qxcommon: its figure, and the repetitions that met the goal\n");
        any = true;
      }
      const std::vector<double> values = Values(results, row, 0);
      std::size_t met = 0;
      for (double v : values) {
        // A figure equal to the limit meets the goal in both directions. Repetitions without a
        // figure are not in `values`, so with one of five missing the best result is "4 of 4".
        if (row.goal.atLeast ? v >= row.goal.limit : v <= row.goal.limit) ++met;
      }
      const std::string target =
          std::string(row.goal.atLeast ? ">= " : "<= ") + Format(row.unit, row.goal.limit);
      std::printf("  %-50s %-12s %-30s %zu of %zu\n", row.goal.name.c_str(), target.c_str(),
                  Cell(values, row.unit).c_str(), met, values.size());
    }
  }
}

// The scale is chosen before rounding, so 999.6 ns is printed as "1000ns", not as "1.00us".
std::string Format(Unit unit, double v) {
  char text[32];
  switch (unit) {
    case Unit::kRate:
      if (v >= 1e6) {
        std::snprintf(text, sizeof text, "%.2fM", v / 1e6);
      } else if (v >= 1e3) {
        std::snprintf(text, sizeof text, "%.1fk", v / 1e3);
      } else {
        std::snprintf(text, sizeof text, "%.0f", v);
      }
      break;
    case Unit::kNs:
      if (v < 1e3) {
        std::snprintf(text, sizeof text, "%.0fns", v);
      } else if (v < 1e6) {
        std::snprintf(text, sizeof text, "%.2fus", v / 1e3);
      } else if (v < 1e9) {
        std::snprintf(text, sizeof text, "%.2fms", v / 1e6);
      } else {
        std::snprintf(text, sizeof text, "%.2fs", v / 1e9);
      }
      break;
    case Unit::kSeconds:
      std::snprintf(text, sizeof text, v < 10 ? "%.3fs" : "%.2fs", v);
      break;
    case Unit::kMiB:
      std::snprintf(text, sizeof text, "%.1fMiB", v);
      break;
    case Unit::kCount:
      std::snprintf(text, sizeof text, "%.0f", v);
      break;
    case Unit::kPercent:
      std::snprintf(text, sizeof text, v < 10 ? "%.2f%%" : "%.1f%%", v);
      break;
    case Unit::kPerSecond:
      if (v >= 1e3) {
        std::snprintf(text, sizeof text, "%.1fk/s", v / 1e3);
      } else {
        std::snprintf(text, sizeof text, v < 10 ? "%.2f/s" : "%.1f/s", v);
      }
      break;
    case Unit::kNumber:
      std::snprintf(text, sizeof text, v < 100 ? "%.1f" : "%.0f", v);
      break;
    case Unit::kRatio:
      std::snprintf(text, sizeof text, v < 0.1 ? "%.3fx" : v < 10 ? "%.2fx" : "%.1fx", v);
      break;
  }
  return text;
}

// Sorts its own copy, so the caller's order is kept. `values` must not be empty; Cell and
// RatioCell return "-" before calling it. An even count takes the mean of the middle two: 1, 2, 3,
// 10 gives 2.5.
double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// The first `libraries` subjects get a column each, and the one right after them, at index
// `libraries`, fills the "harness alone" column. `subjects` must not be empty.
void PrintTable(const std::vector<Section>& sections, const std::vector<std::string>& subjects,
                std::size_t libraries, const Results& results) {
  const std::size_t labelWidth = 30;
  const std::size_t cellWidth = 30;
  const std::size_t ratioWidth = 11;
  const std::size_t none = libraries;
  std::vector<std::size_t> peers;
  for (std::size_t s = 1; s < libraries; ++s) peers.push_back(s);
  const bool haveQx = subjects[0] == "qxcommon";

  std::printf("%-*s", static_cast<int>(labelWidth), "");
  for (std::size_t s = 0; s < libraries; ++s) {
    std::printf("%-*s", static_cast<int>(cellWidth), subjects[s].c_str());
  }
  if (haveQx) {
    for (std::size_t p : peers) {
      const std::string head = "qx/" + subjects[p];
      std::printf("%-*s", static_cast<int>(ratioWidth), head.c_str());
    }
  }
  std::printf("harness alone\n");

  for (const Section& section : sections) {
    std::printf("\n%s\n", section.title.c_str());
    for (const Row& row : section.rows) {
      std::printf("  %-*s", static_cast<int>(labelWidth - 2), row.label.c_str());
      // A row for one subject prints a single cell in the first column, whichever subject it
      // belongs to. The search covers the whole list, so it can also name a subject without a
      // column.
      if (!row.only.empty()) {
        const auto it = std::find(subjects.begin(), subjects.end(), row.only);
        const std::size_t s = static_cast<std::size_t>(it - subjects.begin());
        // For an unknown name `s` is one past the end, but "-" is chosen before it is used.
        std::printf("%s\n",
                    it == subjects.end() ? "-" : Cell(Values(results, row, s), row.unit).c_str());
        continue;
      }
      for (std::size_t s = 0; s < libraries; ++s) {
        const std::string cell = Cell(Values(results, row, s), row.unit);
        // A cell wider than its column still keeps one space before the next.
        std::printf("%-*s%s", static_cast<int>(cellWidth), cell.c_str(),
                    cell.size() >= cellWidth ? " " : "");
      }
      if (haveQx) {
        for (std::size_t p : peers) {
          // A row without ratios still prints blank padding, which keeps the harness column
          // aligned.
          std::printf("%-*s", static_cast<int>(ratioWidth),
                      row.ratios ? RatioCell(results, row, 0, p).c_str() : "");
        }
      }
      std::printf("%s\n", row.harness ? Cell(Values(results, row, none), row.unit).c_str() : "");
    }
    if (!section.note.empty()) std::printf("  %s\n", section.note.c_str());
  }
}
