// A fresh temporary directory for one test, removed with everything in it.
#ifndef QXTEST_SUPPORT_TEMPDIR_H
#define QXTEST_SUPPORT_TEMPDIR_H

#include <string>

namespace qxtest {

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  // The directory's path, without a trailing separator.
  const std::string& path() const { return m_path; }
  // `name` joined below the directory with a slash.
  std::string Join(const std::string& name) const { return m_path + "/" + name; }

 private:
  std::string m_path;
};

// The whole content of a file, or the empty text when it cannot be read.
std::string ReadFile(const std::string& path);
// Writes `content` to `path`, replacing it. False when that failed.
bool WriteFile(const std::string& path, const std::string& content);

}  // namespace qxtest

#endif  // QXTEST_SUPPORT_TEMPDIR_H
