// A page of memory that holds the first thread to read it: the thread stops
// in the middle of whatever copy touched the page, inside the fault's signal
// handler, until the test opens the gate; then its copy goes on as if
// nothing had happened. So a test can stop a thread at a known point inside
// a library call (the copy of a host's bytes) without a hook in the library
// and without luck. POSIX only (faultgate_posix.cpp); one gate at a time.
#ifndef QXTEST_SUPPORT_FAULTGATE_H
#define QXTEST_SUPPORT_FAULTGATE_H

#include <chrono>
#include <cstddef>

namespace qxtest {

class FaultGate {
 public:
  // Maps the page unreadable and takes SIGSEGV for it (other faults go on to
  // the handler that was there before). `fill` is the byte every position of
  // the page holds once it is readable.
  explicit FaultGate(unsigned char fill);
  // Opens the gate if it is still shut, so a held thread goes on, and gives
  // the page and the handler back.
  ~FaultGate();
  FaultGate(const FaultGate&) = delete;
  FaultGate& operator=(const FaultGate&) = delete;

  // The guarded page's first byte, and how many bytes it has.
  const unsigned char* Bytes() const { return m_page; }
  std::size_t Size() const { return m_size; }
  // Whether the gate could be set up; a test that finds false fails.
  bool Ready() const { return m_page != nullptr; }

  // Waits at most `bound` until a thread is held at the gate.
  bool WaitUntilHeld(std::chrono::milliseconds bound = std::chrono::seconds(10)) const;
  // Makes the page readable and lets the held thread (if any) go on.
  void Open();

 private:
  unsigned char* m_page = nullptr;
  std::size_t m_size = 0;
  bool m_open = false;
};

}  // namespace qxtest

#endif  // QXTEST_SUPPORT_FAULTGATE_H
