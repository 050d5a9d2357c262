// Collects the library's debug assertion reports while it lives, so a test
// can check which assertions fired. One capture at a time.
#ifndef QXTEST_SUPPORT_ASSERTCAPTURE_H
#define QXTEST_SUPPORT_ASSERTCAPTURE_H

#include <string>
#include <vector>

namespace qxtest {

struct AssertReport {
  std::string expression;
  std::string file;
  int line;
};

class AssertCapture {
 public:
  AssertCapture();
  ~AssertCapture();
  AssertCapture(const AssertCapture&) = delete;
  AssertCapture& operator=(const AssertCapture&) = delete;

  // The reports so far, in order (any thread may have made them).
  std::vector<AssertReport> Reports() const;
  // How many reports carried this expression and file.
  int Count(const std::string& expression, const std::string& file) const;
  void Clear();
};

}  // namespace qxtest

#endif  // QXTEST_SUPPORT_ASSERTCAPTURE_H
