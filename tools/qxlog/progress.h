// A progress bar on standard error for work through a large file, drawn only
// when standard error is a terminal.
#ifndef QXLOG_PROGRESS_H
#define QXLOG_PROGRESS_H

#include <cstddef>
#include <cstdint>
#include <string>

namespace qxlog {

// Files above this size get a bar.
constexpr std::uint64_t kProgressMinBytes = 4u << 20;

// "[#####-----]  50%  12.0 of 24.0 MiB", the bar `width` characters wide
// inside its brackets.
std::string RenderBar(std::uint64_t done, std::uint64_t total, std::size_t width);

class ProgressBar {
 public:
  // Draws for a total of `total` bytes when `show` holds.
  ProgressBar(bool show, std::uint64_t total) : m_show(show), m_total(total) {}
  ~ProgressBar() { Finish(); }
  ProgressBar(const ProgressBar&) = delete;
  ProgressBar& operator=(const ProgressBar&) = delete;

  // Redraws for `done` bytes, at most ten times a second.
  void Update(std::uint64_t done);
  // Clears the bar's line.
  void Finish();

  // Whether a bar belongs on standard error for a file of `size` bytes:
  // standard error is a terminal, and `stdoutFree` (standard output is not
  // a terminal the bar would mix with) holds.
  static bool Wanted(std::uint64_t size, bool stdoutFree);

 private:
  bool m_show;
  bool m_drawn = false;
  std::uint64_t m_total;
  std::uint64_t m_last = 0;
};

}  // namespace qxlog

#endif  // QXLOG_PROGRESS_H
