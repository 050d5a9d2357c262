/*
 * Draws a rate-limited progress bar on standard error by rewriting one terminal line, and erases
 * that line at the end.
 */
#include "progress.h"

#include <unistd.h>

#include <cstdio>

#include "cli.h"

namespace qxlog {

std::string RenderBar(std::uint64_t done, std::uint64_t total, std::size_t width) {
  // Keeps filled at or below width; otherwise width - filled would wrap to a huge count.
  if (done > total) done = total;
  // 12 of 24 MiB at width 40 fills 20 cells; a zero total counts as complete.
  const std::size_t filled =
      total == 0 ? width : static_cast<std::size_t>(static_cast<double>(done) / total * width);
  const int percent = total == 0 ? 100 : static_cast<int>(done * 100 / total);
  std::string bar = "[";
  bar.append(filled, '#');
  bar.append(width - filled, '-');
  char tail[64];
  std::snprintf(tail, sizeof tail, "] %3d%%  %.1f of %.1f MiB", percent,
                static_cast<double>(done) / (1 << 20), static_cast<double>(total) / (1 << 20));
  bar += tail;
  return bar;
}

void ProgressBar::Update(std::uint64_t done) {
  if (!m_show) return;
  const std::uint64_t now = MonotonicNanoseconds();
  // m_drawn lets the first call draw whatever the clock reads.
  if (m_drawn && now - m_last < 100000000u) return;
  m_last = now;
  m_drawn = true;
  const std::string line = "\r" + RenderBar(done, m_total, 40);
  (void)WriteAll(STDERR_FILENO, line.data(), line.size());
}

void ProgressBar::Finish() {
  if (!m_drawn) return;
  // Makes the destructor's call do nothing after an explicit Finish.
  m_drawn = false;
  static const char kClear[] = "\r\033[K";
  (void)WriteAll(STDERR_FILENO, kClear, sizeof kClear - 1);
}

bool ProgressBar::Wanted(std::uint64_t size, bool stdoutFree) {
  return size > kProgressMinBytes && stdoutFree && ::isatty(STDERR_FILENO) == 1;
}

}  // namespace qxlog
