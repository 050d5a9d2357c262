// A file descriptor owned by one scope: closed once, when its owner ends or
// when Close is called, never by an owner it was moved away from. The
// subcommands hold their sockets, directories, files and signal
// descriptors in one, so that no early return closes anything by hand.
#ifndef QXLOG_SCOPEDFD_H
#define QXLOG_SCOPEDFD_H

#include <unistd.h>

namespace qxlog {

class ScopedFd {
 public:
  ScopedFd() = default;
  // Owns `fd`; a negative one is no descriptor.
  explicit ScopedFd(int fd) : m_fd(fd < 0 ? -1 : fd) {}
  ~ScopedFd() { (void)Close(); }
  ScopedFd(ScopedFd&& other) noexcept : m_fd(other.m_fd) { other.m_fd = -1; }
  ScopedFd& operator=(ScopedFd&& other) noexcept {
    if (this != &other) {
      (void)Close();
      m_fd = other.m_fd;
      other.m_fd = -1;
    }
    return *this;
  }
  ScopedFd(const ScopedFd&) = delete;
  ScopedFd& operator=(const ScopedFd&) = delete;

  // The descriptor, or -1.
  int get() const { return m_fd; }
  bool valid() const { return m_fd >= 0; }

  // Closes the descriptor now and owns none: answers close's result, with
  // errno as close left it, or 0 without touching errno when none is owned.
  int Close() {
    if (m_fd < 0) return 0;
    const int fd = m_fd;
    m_fd = -1;
    return ::close(fd);
  }

 private:
  int m_fd = -1;
};

}  // namespace qxlog

#endif  // QXLOG_SCOPEDFD_H
