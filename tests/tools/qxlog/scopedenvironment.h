// Variables of the environment that the qxlog runs of one test see.
#ifndef QXTEST_TOOLS_QXLOG_SCOPEDENVIRONMENT_H
#define QXTEST_TOOLS_QXLOG_SCOPEDENVIRONMENT_H

#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

namespace qxtest {

// Variables of the environment set for the qxlog runs of one test, and put
// back as they were afterwards.
class ScopedEnvironment {
 public:
  explicit ScopedEnvironment(const std::vector<std::pair<std::string, std::string>>& values) {
    for (const auto& v : values) {
      const char* old = std::getenv(v.first.c_str());
      m_saved.push_back({v.first, old != nullptr, old != nullptr ? old : ""});
      ::setenv(v.first.c_str(), v.second.c_str(), 1);
    }
  }
  ~ScopedEnvironment() {
    for (const Saved& s : m_saved) {
      if (s.was) {
        ::setenv(s.name.c_str(), s.value.c_str(), 1);
      } else {
        ::unsetenv(s.name.c_str());
      }
    }
  }
  ScopedEnvironment(const ScopedEnvironment&) = delete;
  ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

 private:
  struct Saved {
    std::string name;
    bool was;
    std::string value;
  };
  std::vector<Saved> m_saved;
};

}  // namespace qxtest

#endif  // QXTEST_TOOLS_QXLOG_SCOPEDENVIRONMENT_H
