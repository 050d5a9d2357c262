// Entries of the load tests: each names its host thread and its sequence
// number, so a file read back shows whether every accepted entry is there
// exactly once and in each thread's order.
#ifndef QXTEST_QXLOGGER_LOADENTRIES_H
#define QXTEST_QXLOGGER_LOADENTRIES_H

#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "qxcommon.h"
#include "support/poll.h"

namespace qxtest {

// The entry `seq` of host thread `thread`; ParseEntry reads one back.
inline std::string MakeEntry(int thread, int seq) {
  char text[64];
  std::snprintf(text, sizeof text, "host %d entry %d of the load test", thread, seq);
  return text;
}

inline bool ParseEntry(const std::string& entry, int* thread, int* seq) {
  int consumed = 0;
  if (std::sscanf(entry.c_str(), "host %d entry %d of the load test%n", thread, seq, &consumed) !=
      2) {
    return false;
  }
  return static_cast<std::size_t>(consumed) == entry.size();
}

inline void WriteUntilAccepted(ZEMA::IQxFileLogger* logger, const std::string& text) {
  qxtest::Backoff backoff;
  while (!logger->WriteText(text.c_str())) backoff.Pause();
}

// Checks that `entries` hold, for each of the `threads` listed, the entries
// 0 .. perThread-1 exactly once each and in order, and nothing else.
inline void ExpectEveryEntryOnceInOrder(const std::vector<std::string>& entries,
                                        const std::vector<int>& threads, int perThread) {
  std::map<int, int> next;
  for (int t : threads) next[t] = 0;
  int bad = 0;
  for (const std::string& entry : entries) {
    int thread = -1;
    int seq = -1;
    if (!ParseEntry(entry, &thread, &seq) || next.count(thread) == 0 || seq != next[thread]) {
      if (++bad <= 5) ADD_FAILURE() << "unexpected entry: " << entry;
      continue;
    }
    ++next[thread];
  }
  EXPECT_EQ(bad, 0);
  for (int t : threads) EXPECT_EQ(next[t], perThread) << "host thread " << t;
  EXPECT_EQ(entries.size(), threads.size() * static_cast<std::size_t>(perThread));
}

}  // namespace qxtest

#endif  // QXTEST_QXLOGGER_LOADENTRIES_H
