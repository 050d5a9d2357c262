// The scoped descriptor of the subcommands: it closes what it owns once, at
// the end of its owner's scope or at Close, and a move hands the descriptor
// over without closing it. Each check watches the write end of a pipe: its
// read end sees the end of input once the write end is closed.
#include "scopedfd.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

namespace {

// A pipe whose read end does not wait; closes both ends it still owns.
class Pipe {
 public:
  Pipe() {
    if (::pipe2(m_fds, O_NONBLOCK | O_CLOEXEC) != 0) ADD_FAILURE() << "cannot make a pipe";
  }
  ~Pipe() {
    (void)::close(m_fds[0]);
    if (m_fds[1] >= 0) (void)::close(m_fds[1]);
  }
  Pipe(const Pipe&) = delete;
  Pipe& operator=(const Pipe&) = delete;

  // The write end, now owned by the caller.
  int TakeWriteEnd() {
    const int fd = m_fds[1];
    m_fds[1] = -1;
    return fd;
  }
  // Whether every write end is closed: after the bytes written, a read
  // answers the end of input rather than "nothing yet".
  bool WriteEndClosed() {
    char c[16];
    ssize_t n;
    while ((n = ::read(m_fds[0], c, sizeof c)) > 0) {
    }
    EXPECT_TRUE(n == 0 || errno == EAGAIN) << "read failed: errno " << errno;
    return n == 0;
  }

 private:
  int m_fds[2] = {-1, -1};
};

bool IsOpen(int fd) { return ::fcntl(fd, F_GETFD) != -1; }

TEST(ScopedFdTest, ClosesWhatItOwnsAtTheEndOfItsScope) {
  Pipe pipe;
  {
    const qxlog::ScopedFd fd(pipe.TakeWriteEnd());
    EXPECT_TRUE(fd.valid());
    EXPECT_FALSE(pipe.WriteEndClosed());
  }
  EXPECT_TRUE(pipe.WriteEndClosed());

  const qxlog::ScopedFd none(-5);
  EXPECT_FALSE(none.valid());
  EXPECT_EQ(none.get(), -1);
}

TEST(ScopedFdTest, AMoveHandsTheDescriptorOverAndClosesOnlyWhatWasOwned) {
  Pipe first;
  Pipe second;
  {
    qxlog::ScopedFd kept;
    {
      qxlog::ScopedFd moved(first.TakeWriteEnd());
      kept = std::move(moved);
      EXPECT_FALSE(moved.valid());
    }
    EXPECT_FALSE(first.WriteEndClosed()) << "the moved-from owner closed the descriptor";
    EXPECT_EQ(::write(kept.get(), "x", 1), 1);

    // Assigning another descriptor closes the one owned before.
    qxlog::ScopedFd other(second.TakeWriteEnd());
    kept = std::move(other);
    EXPECT_TRUE(first.WriteEndClosed());
    EXPECT_FALSE(second.WriteEndClosed());

    qxlog::ScopedFd constructed(std::move(kept));
    EXPECT_FALSE(kept.valid());
    EXPECT_TRUE(constructed.valid());
  }
  EXPECT_TRUE(second.WriteEndClosed());
}

TEST(ScopedFdTest, CloseClosesOnceAndTheOwnerEndsWithoutClosingAgain) {
  Pipe pipe;
  Pipe reuse;
  const int number = pipe.TakeWriteEnd();
  int occupant = -1;
  {
    qxlog::ScopedFd fd(number);
    EXPECT_EQ(fd.Close(), 0);
    EXPECT_FALSE(fd.valid());
    EXPECT_TRUE(pipe.WriteEndClosed());
    EXPECT_EQ(fd.Close(), 0);
    // Another file now holds the number; the owner's end must leave it open.
    const int spare = reuse.TakeWriteEnd();
    occupant = ::dup2(spare, number);
    ASSERT_EQ(occupant, number);
    (void)::close(spare);
  }
  EXPECT_TRUE(IsOpen(occupant));
  (void)::close(occupant);
  EXPECT_TRUE(reuse.WriteEndClosed());
}

}  // namespace
