// Directory operations where Windows has rules of its own: drive letters are
// real, an entry's attributes (read-only, hidden, system) are the OS's, and a
// read-only file cannot be removed.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "directory.h"
#include "support/tempdir.h"

namespace {

namespace fs = std::filesystem;

std::vector<std::string> Tree(const std::string& root) {
  std::vector<std::string> names;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    names.push_back(fs::relative(e.path(), root).generic_string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

std::string WithSlashes(std::string path) {
  std::replace(path.begin(), path.end(), '\\', '/');
  return path;
}

// The temporary directories are drive paths ("C:\..."): the walk passes the
// drive and makes what is missing below it, whichever separator is written.
TEST(DirectoryWin32Test, DrivePathsAreMadeBelowTheDrive) {
  qxtest::TempDir tmp;
  ASSERT_GE(tmp.path().size(), 3u);
  ASSERT_EQ(tmp.path()[1], ':') << tmp.path() << " is not a drive path";
  struct Row {
    const char* what;
    std::string path;
  };
  const Row rows[] = {
      {"backslashes", tmp.path() + "\\a\\b"},
      {"slashes, drive letter first", WithSlashes(tmp.path()) + "/c/d"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    EXPECT_TRUE(MakeDirectory(row.path.c_str(), true));
    EXPECT_TRUE(IsDirectory(row.path.c_str()));
  }
  EXPECT_EQ(Tree(tmp.path()), (std::vector<std::string>{"a", "a/b", "c", "c/d"}));
  // A drive's root exists and is a directory; it is never made.
  const std::string root = tmp.path().substr(0, 3);
  EXPECT_TRUE(IsDirectory(root.c_str()));
  EXPECT_FALSE(MakeDirectory(root.c_str(), false));
  EXPECT_TRUE(MakeDirectory(root.c_str(), true));
}

// Read-only, hidden and system directories are directories all the same.
TEST(DirectoryWin32Test, AttributesDoNotHideADirectory) {
  qxtest::TempDir tmp;
  const std::string d = tmp.Join("d");
  struct Row {
    const char* name;
    DWORD attributes;
    bool directory;
  };
  const Row rows[] = {
      {"hidden_dir", FILE_ATTRIBUTE_HIDDEN, true},
      {"readonly_dir", FILE_ATTRIBUTE_READONLY, true},
      {"system_dir", FILE_ATTRIBUTE_SYSTEM, true},
      {"hidden_file", FILE_ATTRIBUTE_HIDDEN, false},
  };
  ASSERT_TRUE(fs::create_directory(d));
  for (const Row& row : rows) {
    const std::string path = d + "\\" + row.name;
    if (row.directory) {
      ASSERT_TRUE(fs::create_directory(path));
    } else {
      ASSERT_TRUE(qxtest::WriteFile(path, ""));
    }
    ASSERT_TRUE(::SetFileAttributesA(path.c_str(), row.attributes)) << row.name;
  }
  std::vector<std::pair<std::string, bool>> listed;
  SDirSearch search;
  ASSERT_TRUE(DirSearchOpen(search, d.c_str()));
  char name[260];
  bool isDir = false;
  while (DirSearchNext(search, name, sizeof name, &isDir)) listed.emplace_back(name, isDir);
  DirSearchClose(search);
  std::sort(listed.begin(), listed.end());
  EXPECT_EQ(listed, (std::vector<std::pair<std::string, bool>>{{"hidden_dir", true},
                                                               {"hidden_file", false},
                                                               {"readonly_dir", true},
                                                               {"system_dir", true}}));
  for (const Row& row : rows) {
    EXPECT_EQ(IsDirectory((d + "\\" + row.name).c_str()), row.directory) << row.name;
  }
  EXPECT_FALSE(IsDirectoryEmpty(d.c_str())) << "hidden entries count";

  for (const Row& row : rows) {
    ::SetFileAttributesA((d + "\\" + row.name).c_str(), FILE_ATTRIBUTE_NORMAL);
  }
}

// Windows refuses to remove a read-only file: the recursive delete stops
// there; what was listed before it is gone, it and what follows stay.
TEST(DirectoryWin32Test, RecursiveDeleteStopsAtAReadOnlyFile) {
  qxtest::TempDir tmp;
  const std::string t = tmp.Join("t");
  ASSERT_TRUE(fs::create_directories(t + "/sub"));
  for (const char* n : {"a", "b", "c", "d", "e"}) {
    ASSERT_TRUE(qxtest::WriteFile(t + "/sub/" + n, n));
  }
  std::vector<std::string> order;
  SDirSearch search;
  ASSERT_TRUE(DirSearchOpen(search, (t + "\\sub").c_str()));
  char name[260];
  while (DirSearchNext(search, name, sizeof name)) order.push_back(name);
  DirSearchClose(search);
  ASSERT_EQ(order.size(), 5u);
  const std::string readOnly = t + "\\sub\\" + order[2];
  ASSERT_TRUE(::SetFileAttributesA(readOnly.c_str(), FILE_ATTRIBUTE_READONLY));

  EXPECT_FALSE(DeleteDirectory(t.c_str(), true));
  std::vector<std::string> expected = {"sub"};
  for (std::size_t i = 2; i < order.size(); ++i) expected.push_back("sub/" + order[i]);
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(Tree(t), expected);

  ::SetFileAttributesA(readOnly.c_str(), FILE_ATTRIBUTE_NORMAL);
  EXPECT_TRUE(DeleteDirectory(t.c_str(), true));
  EXPECT_FALSE(fs::exists(t));
}

}  // namespace
