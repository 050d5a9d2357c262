/*
 * Ties a temporary directory to an object's lifetime, and reads and writes whole files in binary
 * mode, so line ends pass unchanged.
 */
#include "support/tempdir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "support/testos.h"

namespace qxtest {

TempDir::TempDir() {
  const std::string parent = std::filesystem::temp_directory_path().string();
  m_path = MakeUniqueDirectory(parent);
  if (m_path.empty()) ADD_FAILURE() << "cannot make a temporary directory in " << parent;
}

TempDir::~TempDir() {
  // Empty when the constructor could not make a directory.
  if (m_path.empty()) return;
  // With an error code, a failed removal is dropped instead of throwing from the destructor.
  std::error_code ignored;
  std::filesystem::remove_all(m_path, ignored);
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool WriteFile(const std::string& path, const std::string& content) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
  return static_cast<bool>(out);
}

}  // namespace qxtest
