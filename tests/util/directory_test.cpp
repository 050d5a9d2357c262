/*
 * Exercises making, deleting, listing and classifying directories on real temporary directories,
 * then compares what is left on disk. The results are mostly read back through std::filesystem, so
 * an error in the code under test does not hide itself, while listings go through the open, next,
 * close sequence that a search record needs. Removal failures are injected through the platform
 * seam, because permissions alone do not produce them for root. Several tests depend on
 * declaration order: a guard declared after its temporary directory is undone before that
 * directory's destructor runs.
 */
#include "directory.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "support/seam.h"
#include "support/tempdir.h"
#include "support/testos.h"

namespace {

namespace fs = std::filesystem;

// Asks std::filesystem instead of IsDirectory, so the check stays independent of the code under
// test. A missing path gives false.
bool IsDir(const std::string& path) { return fs::is_directory(fs::path(path)); }

// Every entry below `root`, relative, sorted.
std::vector<std::string> Tree(const std::string& root) {
  std::vector<std::string> names;
  // The iterator does not descend into symbolic links to directories by default, so a link cannot
  // pull a foreign tree into the result.
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    // generic_string writes "/" on each platform, so expected values can be spelled "a/b" on
    // Windows too.
    names.push_back(fs::relative(e.path(), root).generic_string());
  }
  // Directory iteration has no specified order; without the sort, comparisons with a fixed list
  // would depend on the file system.
  std::sort(names.begin(), names.end());
  return names;
}

// The names a search lists, in its order, with their directory flags.
std::vector<std::pair<std::string, bool>> List(const std::string& dir) {
  std::vector<std::pair<std::string, bool>> entries;
  SDirSearch search;
  // EXPECT, not ASSERT, because ASSERT needs a function returning void. Opening succeeds even for
  // a missing directory, as a later test lists one and gets an empty result: the disk is first
  // consulted by DirSearchNext.
  EXPECT_TRUE(DirSearchOpen(search, dir.c_str()));
  char name[260];
  bool isDir = false;
  while (DirSearchNext(search, name, sizeof name, &isDir)) entries.emplace_back(name, isDir);
  DirSearchClose(search);
  return entries;
}

// Runs the test body with the working directory set to `dir`.
class WorkingDirectory {
 public:
  // The old directory is saved in the initializer, before the body changes it. The working
  // directory belongs to the whole process, so tests using this class must not run at the same
  // time in one process.
  explicit WorkingDirectory(const std::string& dir) : m_saved(fs::current_path()) {
    fs::current_path(dir);
  }
  // Tests declare this object after their TempDir, so it is destroyed first and the process has
  // left the directory before TempDir's destructor runs.
  ~WorkingDirectory() { fs::current_path(m_saved); }

 private:
  fs::path m_saved;
};

TEST(MakeDirectoryTest, OneLevel) {
  qxtest::TempDir tmp;
  const std::string a = tmp.Join("a");
  EXPECT_TRUE(MakeDirectory(a.c_str(), false));
  EXPECT_TRUE(IsDir(a));
  EXPECT_FALSE(MakeDirectory(a.c_str(), false)) << "an existing directory is not made now";
  EXPECT_FALSE(MakeDirectory(tmp.Join("x/y").c_str(), false)) << "missing parent";
  // The refused call must not have made the missing parent on its own either.
  EXPECT_FALSE(IsDir(tmp.Join("x")));
  EXPECT_FALSE(MakeDirectory(nullptr, false));
  EXPECT_FALSE(MakeDirectory(nullptr, true));
}

TEST(MakeDirectoryTest, BackslashesReachTheOsAsSlashes) {
  qxtest::TempDir tmp;
  // On POSIX a backslash is an ordinary name character. Left unconverted, this path would name an
  // entry beside the temporary directory, and the check for "logs" below it would fail.
  const std::string path = tmp.path() + "\\logs";
  EXPECT_TRUE(MakeDirectory(path.c_str(), false));
  EXPECT_TRUE(IsDir(tmp.Join("logs")));
  EXPECT_TRUE(MakeDirectory((tmp.path() + "\\logs\\app\\2025").c_str(), true));
  EXPECT_TRUE(IsDir(tmp.Join("logs/app/2025")));
}

TEST(MakeDirectoryTest, RecursiveForms) {
  struct Case {
    const char* what;
    const char* suffix;  // below the temporary directory
  };
  const Case cases[] = {
      {"plain path", "/a/b/c"},
      {"trailing slash", "/a/b/c/"},
      {"trailing backslash", "\\a\\b\\c\\"},
      {"doubled separators", "/a//b\\\\c"},
      {"mixed separators", "\\a/b\\c"},
  };
  for (const Case& c : cases) {
    // A fresh directory for each case, so one case cannot find the directories another has made.
    qxtest::TempDir tmp;
    const std::string path = tmp.path() + c.suffix;
    EXPECT_TRUE(MakeDirectory(path.c_str(), true)) << c.what;
    // Comparing the whole tree also catches extra entries, such as a component with a backslash in
    // its name.
    EXPECT_EQ(Tree(tmp.path()), (std::vector<std::string>{"a", "a/b", "a/b/c"})) << c.what;
    EXPECT_TRUE(MakeDirectory(path.c_str(), true)) << c.what << ": existing is fine";
  }
}

TEST(MakeDirectoryTest, RecursiveStopsAtAFilePrefix) {
  qxtest::TempDir tmp;
  ASSERT_TRUE(qxtest::WriteFile(tmp.Join("file"), "x"));
  EXPECT_FALSE(MakeDirectory(tmp.Join("file/b/c").c_str(), true));
  // The file blocks the walk at its first component below the temporary directory, so neither "b"
  // nor "c" may appear anywhere.
  EXPECT_EQ(Tree(tmp.path()), std::vector<std::string>{"file"});
  EXPECT_EQ(qxtest::ReadFile(tmp.Join("file")), "x");
}

TEST(MakeDirectoryTest, DriveComponentIsNeverMade) {
  if (qxtest::kOnWindows) {
    GTEST_SKIP() << "on Windows C: is a drive, never a directory to make (directory_win32_test)";
  }
  qxtest::TempDir tmp;
  // "C:/a/b" is a relative path on POSIX, so the working directory decides where a wrongly made
  // "C:" would turn up.
  WorkingDirectory cwd(tmp.path());
  // A walk that tried the drive would make "C:" here and then succeed.
  EXPECT_FALSE(MakeDirectory("C:/a/b", true));
  EXPECT_TRUE(Tree(tmp.path()).empty());
  // Where the "drive" exists, the walk goes on from it.
  ASSERT_TRUE(fs::create_directory("C:"));
  EXPECT_TRUE(MakeDirectory("C:/a/b", true));
  EXPECT_TRUE(IsDir(tmp.Join("C:/a/b")));
}

TEST(MakeDirectoryTest, RelativePathFromTheWorkingDirectory) {
  qxtest::TempDir tmp;
  WorkingDirectory cwd(tmp.path());
  EXPECT_TRUE(MakeDirectory("rel\\one\\two", true));
  EXPECT_TRUE(IsDir(tmp.Join("rel/one/two")));
}

// The absolute paths the tests use all begin with "/": the root counts as an
// existing first prefix. A path of exactly 259 characters is walked whole; one
// of 260 whose parent is missing is refused, never made as a shorter path.
TEST(MakeDirectoryTest, WorkingBufferLimit) {
  qxtest::TempDir tmp;
  std::string path = tmp.path() + "/d";
  // Each round needs room for a slash and at least one character. From 200 characters it adds 41,
  // then 18 (a slash and 17 p), reaching 259. Components stay at 40 characters or fewer, well
  // under the usual 255-character limit for a name.
  while (path.size() + 2 <= 259) {
    path += "/" + std::string(std::min<std::size_t>(40, 259 - path.size() - 1), 'p');
  }
  // The loop can stop one short: 217 plus 41 is 258, with no room for a slash and a name, so the
  // last component is lengthened by one character instead.
  if (path.size() < 259) path += "q";
  ASSERT_EQ(path.size(), 259u);
  EXPECT_TRUE(MakeDirectory(path.c_str(), true));
  EXPECT_TRUE(IsDir(path));

  qxtest::TempDir other;
  // The size works out as path + 3 for "/m/" + (257 - path) = 260. The parent "m" is missing on
  // purpose: a walk that began before checking the length would leave it behind.
  const std::string longer = other.path() + "/m/" + std::string(257 - other.path().size(), 'n');
  ASSERT_EQ(longer.size(), 260u);
  EXPECT_FALSE(MakeDirectory(longer.c_str(), true));
  EXPECT_TRUE(Tree(other.path()).empty()) << "nothing made for a refused path";
}

// Builds a/ f1, sub/ (f2, deep/ f3) below `root`.
void MakeTree(const std::string& root) {
  // Makes `root` itself as well, so callers pass a path that need not exist yet.
  fs::create_directories(root + "/sub/deep");
  ASSERT_TRUE(qxtest::WriteFile(root + "/f1", "1"));
  ASSERT_TRUE(qxtest::WriteFile(root + "/sub/f2", "2"));
  ASSERT_TRUE(qxtest::WriteFile(root + "/sub/deep/f3", "3"));
}

TEST(DeleteDirectoryTest, OneLevel) {
  qxtest::TempDir tmp;
  const std::string t = tmp.Join("t");
  MakeTree(t);
  EXPECT_FALSE(DeleteDirectory(t.c_str(), false)) << "not empty";
  // All five entries are still there: f1, sub, sub/f2, sub/deep and sub/deep/f3. The refused
  // delete removed nothing on its way to failing.
  EXPECT_EQ(Tree(t).size(), 5u);
  EXPECT_FALSE(DeleteDirectory(nullptr, false));
  EXPECT_FALSE(DeleteDirectory(nullptr, true));
  fs::create_directory(tmp.Join("empty"));
  EXPECT_TRUE(DeleteDirectory(tmp.Join("empty").c_str(), false));
  EXPECT_FALSE(IsDir(tmp.Join("empty")));
  EXPECT_FALSE(DeleteDirectory(tmp.Join("missing").c_str(), false));
  EXPECT_FALSE(DeleteDirectory(tmp.Join("missing").c_str(), true));
}

TEST(DeleteDirectoryTest, RecursiveRemovesTheWholeTree) {
  qxtest::TempDir tmp;
  const std::string t = tmp.Join("t");
  MakeTree(t);
  // A neighbour of the deleted directory, to show that the delete stays below the path it was
  // given.
  ASSERT_TRUE(qxtest::WriteFile(tmp.Join("beside"), "b"));
  EXPECT_TRUE(DeleteDirectory((tmp.path() + "\\t").c_str(), true));
  EXPECT_EQ(Tree(tmp.path()), std::vector<std::string>{"beside"});
}

TEST(DeleteDirectoryTest, LinksInsideAreRemovedNotFollowed) {
  if (qxtest::kOnWindows) {
    GTEST_SKIP() << "making a symbolic link on Windows needs a privilege test runs lack";
  }
  qxtest::TempDir tmp;
  const std::string outside = tmp.Join("outside");
  fs::create_directories(outside + "/keep");
  ASSERT_TRUE(qxtest::WriteFile(outside + "/precious", "p"));
  const std::string t = tmp.Join("t");
  MakeTree(t);
  // A search flags a link to a directory as a directory, so a delete that descended on that flag
  // alone would empty `outside`. The link sits in sub, where only the recursion meets it.
  fs::create_directory_symlink(outside, t + "/sub/dirlink");
  fs::create_symlink(outside + "/precious", t + "/filelink");
  EXPECT_TRUE(DeleteDirectory(t.c_str(), true));
  EXPECT_FALSE(fs::exists(fs::symlink_status(t)));
  EXPECT_EQ(Tree(outside), (std::vector<std::string>{"keep", "precious"}));
  EXPECT_EQ(qxtest::ReadFile(outside + "/precious"), "p");
}

// Root removes read-only files on POSIX, so the "cannot remove" comes through
// the platform seam: the failing entry and those listed after it stay.
int g_failRemoveCalls = 0;
// The bare name of the entry to refuse, without its directory. It and the real function must be
// set before the swap, as the replacement is a plain function and can take its state only from
// globals.
std::string g_failName;
int (*g_realRemove)(const char*) = nullptr;
// Counts the call before deciding, so the refused one is included. Only the last component is
// compared: for "/tmp/t/sub/c" that is "c".
int FailingUnlink(const char* osPath) {
  ++g_failRemoveCalls;
  const std::string path = osPath;
  const std::size_t separator = path.find_last_of("/\\");
  if (g_failName == path.substr(separator == std::string::npos ? 0 : separator + 1)) return -1;
  return g_realRemove(osPath);
}

TEST(DeleteDirectoryTest, RecursiveStopsAtTheFirstEntryItCannotRemove) {
  qxtest::TempDir tmp;
  const std::string t = tmp.Join("t");
  fs::create_directories(t + "/sub");
  for (const char* n : {"a", "b", "c", "d", "e"}) {
    ASSERT_TRUE(qxtest::WriteFile(t + "/sub/" + n, n));
  }
  std::vector<std::string> order;
  // The order of a listing is up to the file system, so it is read first, and the entry to fail is
  // chosen by position and not by name.
  for (const auto& e : List(t + "/sub")) order.push_back(e.first);
  ASSERT_EQ(order.size(), 5u);
  g_failName = order[2];
  g_failRemoveCalls = 0;
  // Read before the swap: taken afterwards, it would be FailingUnlink itself, which would then
  // call itself without end.
  g_realRemove = qxplat::GetSeam().removeFile.load();
  bool deleted;
  {
    const qxtest::SeamSwap<&qxplat::Seam::removeFile> failing(&FailingUnlink);
    deleted = DeleteDirectory(t.c_str(), true);
  }

  EXPECT_FALSE(deleted);
  // Two removals that succeed and the third that is refused; a fourth call would mean the delete
  // went on after the failure.
  EXPECT_EQ(g_failRemoveCalls, 3) << "stops at the failing entry";
  std::vector<std::string> expected = {"sub"};
  // For a listing order d, a, c, e, b the refused entry is c, so sub/c, sub/e and sub/b remain,
  // and sub with them because it is not empty.
  for (std::size_t i = 2; i < order.size(); ++i) expected.push_back("sub/" + order[i]);
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(Tree(t), expected) << "listed before: gone; the failing one and later: kept";
}

TEST(DeleteDirectoryTest, RefusesAnEntryPathLongerThanTheWorkingBuffer) {
  qxtest::TempDir tmp;
  std::string dir = tmp.path();
  // From a short start this ends at 250 or 251 characters, so the directory's own path fits in
  // 259, while a slash and a 20-character name take the entry's path past it.
  while (dir.size() < 250)
    dir += "/" + std::string(std::min<std::size_t>(60, 250 - dir.size()), 'd');
  fs::create_directories(dir);
  const std::string name(20, 'f');  // joined path of 271 characters
  ASSERT_TRUE(qxtest::WriteFile(dir + "/" + name, "x"));
  EXPECT_FALSE(DeleteDirectory(dir.c_str(), true));
  EXPECT_TRUE(fs::exists(dir + "/" + name));
}

// Removals through the seam that are counted and always refused: a test
// that uses them can never remove anything, whatever the code under test
// asks for.
struct RefuseRemovals {
  // Files and directories are removed through separate seam entries, so both counts are needed to
  // show that no removal was asked for.
  int Calls() const { return files.Calls() + dirs.Calls(); }
  const qxtest::SeamFault<&qxplat::Seam::removeFile> files{-1, EACCES};
  const qxtest::SeamFault<&qxplat::Seam::removeDir> dirs{-1, EACCES};
};

// The empty path names no directory: not the root, not the working
// directory. Nothing is listed, and the delete asks to remove nothing.
TEST(DirectoryTest, EmptyPathNamesNoDirectory) {
  // Must be in place before the first delete: if the empty path were taken for the root, the
  // recursive call would otherwise act on the real disk.
  RefuseRemovals refuse;
  EXPECT_FALSE(DeleteDirectory("", true));
  EXPECT_FALSE(DeleteDirectory("", false));
  // The false results above prove little alone, since a refused removal would also give false. The
  // zero count shows that the delete gave up before asking.
  EXPECT_EQ(refuse.Calls(), 0) << "a removal was asked for";

  SDirSearch search;
  EXPECT_FALSE(DirSearchOpen(search, ""));
  EXPECT_TRUE(search.strPattern.empty());
  char name[260];
  EXPECT_FALSE(DirSearchNext(search, name, sizeof name)) << "listed " << name;
  DirSearchClose(search);

  // A pattern whose directory part is empty lists nothing either.
  for (const char* pattern : {"\\*", "/*"}) {
    SCOPED_TRACE(pattern);
    // Set by hand, past DirSearchOpen, to show that DirSearchNext itself refuses such a pattern.
    // The lines below ask the platform layer the same directly.
    search.strPattern = pattern;
    EXPECT_FALSE(DirSearchNext(search, name, sizeof name)) << "listed " << name;
    DirSearchClose(search);
    qxplat::DirEntry entry;
    const qxplat::DirSearchHandle found = qxplat::DirSearchFirst(pattern, &entry);
    EXPECT_EQ(found, qxplat::kNoDirSearch) << "listed " << entry.name;
    qxplat::DirSearchEnd(found);
  }

  EXPECT_TRUE(IsDirectoryEmpty("")) << "names no directory";
  EXPECT_FALSE(IsDirectory(""));
}

// The root is named by a separator alone ("/" or "\\"), and is listed.
TEST(DirectoryTest, RootIsNamedBySeparator) {
  for (const char* root : {"/", "\\"}) {
    SCOPED_TRACE(root);
    SDirSearch search;
    ASSERT_TRUE(DirSearchOpen(search, root));
    char name[260];
    EXPECT_TRUE(DirSearchNext(search, name, sizeof name));
    DirSearchClose(search);
    EXPECT_FALSE(IsDirectoryEmpty(root));
  }
}

TEST(DirSearchTest, ListsEntriesWithoutDotsAndFlagsDirectories) {
  qxtest::TempDir tmp;
  const std::string d = tmp.Join("d");
  fs::create_directories(d + "/.hidden_dir");
  fs::create_directories(d + "/readonly_dir");
  // Missing write permission must not change the directory flag that the search reports.
  fs::permissions(d + "/readonly_dir",
                  fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                  fs::perm_options::remove);
  // Windows: see directory_win32_test for links and the hidden attribute.
  if (!qxtest::kOnWindows) fs::create_directory_symlink(d + "/readonly_dir", d + "/link_to_dir");
  ASSERT_TRUE(qxtest::WriteFile(d + "/.hidden_file", ""));
  ASSERT_TRUE(qxtest::WriteFile(d + "/plain", "x"));

  auto entries = List(d);
  std::sort(entries.begin(), entries.end());
  std::vector<std::pair<std::string, bool>> expected = {{".hidden_dir", true},
                                                        {".hidden_file", false},
                                                        {"link_to_dir", true},
                                                        {"plain", false},
                                                        {"readonly_dir", true}};
  // Index 2 is link_to_dir, which was not created on Windows. Adding an expected entry that sorts
  // before it would shift this index.
  if (qxtest::kOnWindows) expected.erase(expected.begin() + 2);
  EXPECT_EQ(entries, expected);
  fs::permissions(d + "/readonly_dir", fs::perms::owner_write, fs::perm_options::add);

  // The pattern is "<dir>\*" also when the directory ends in a separator.
  EXPECT_EQ(List(d + "/").size(), expected.size());
  EXPECT_EQ(List(d + "\\").size(), expected.size());
  EXPECT_TRUE(List(tmp.Join("missing")).empty());
}

TEST(DirSearchTest, LongNameArrivesWholeOrCutWithTerminator) {
  qxtest::TempDir tmp;
  // 255 is the longest name the file system takes.
  const std::string name(255, 'n');
  ASSERT_TRUE(qxtest::WriteFile(tmp.Join(name), ""));
  SDirSearch search;
  DirSearchOpen(search, tmp.path().c_str());
  char buffer[260];
  // The filler makes a missing terminator visible: the text would run on into X after the 255 n.
  std::memset(buffer, 'X', sizeof buffer);
  ASSERT_TRUE(DirSearchNext(search, buffer, sizeof buffer));
  EXPECT_EQ(std::string(buffer), name);
  DirSearchClose(search);

  DirSearchOpen(search, tmp.path().c_str());
  char small[8];
  ASSERT_TRUE(DirSearchNext(search, small, sizeof small));
  // Eight bytes hold seven characters and the terminator.
  EXPECT_EQ(std::string(small), "nnnnnnn");
  // A cut name still uses up its entry; the next call moves on and does not deliver the rest.
  EXPECT_FALSE(DirSearchNext(search, small, sizeof small)) << "one entry only";
  EXPECT_FALSE(DirSearchNext(search, nullptr, 0));
  DirSearchClose(search);
}

TEST(DirSearchTest, RecordStatesAndHarmlessClose) {
  SDirSearch search;
  EXPECT_TRUE(search.strPattern.empty());
  EXPECT_EQ(search.hFind, qxplat::kNoDirSearch);
  DirSearchClose(search);
  DirSearchClose(search);

  qxtest::TempDir tmp;
  ASSERT_TRUE(qxtest::WriteFile(tmp.Join("f"), ""));
  // Opening only builds the pattern, so it succeeds whether or not this directory exists, and the
  // handle stays unset until the first DirSearchNext.
  EXPECT_TRUE(DirSearchOpen(search, "C:\\dir"));
  EXPECT_EQ(search.strPattern, "C:\\dir\\*");
  EXPECT_EQ(search.hFind, qxplat::kNoDirSearch);
  DirSearchClose(search);

  ASSERT_TRUE(DirSearchOpen(search, tmp.path().c_str()));
  char name[260];
  ASSERT_TRUE(DirSearchNext(search, name, sizeof name));
  EXPECT_NE(search.hFind, qxplat::kNoDirSearch);
  DirSearchClose(search);
  EXPECT_EQ(search.hFind, qxplat::kNoDirSearch);
  DirSearchClose(search);

  EXPECT_FALSE(DirSearchOpen(search, nullptr));
  // The record was last used for a directory that holds "f". A failed open must drop that old
  // pattern, or this call would list it again.
  EXPECT_FALSE(DirSearchNext(search, name, sizeof name)) << "a null directory lists nothing";
  DirSearchClose(search);
}

TEST(DirectoryTest, IsDirectoryAndIsDirectoryEmpty) {
  qxtest::TempDir tmp;
  const std::string fresh = tmp.Join("fresh");
  ASSERT_TRUE(MakeDirectory(fresh.c_str(), false));
  const std::string hidden = tmp.Join("hidden");
  fs::create_directory(hidden);
  ASSERT_TRUE(qxtest::WriteFile(hidden + "/.only", ""));
  const std::string file = tmp.Join("file");
  ASSERT_TRUE(qxtest::WriteFile(file, "x"));

  EXPECT_TRUE(IsDirectory(fresh.c_str()));
  EXPECT_TRUE(IsDirectory((fresh + "\\").c_str()));
  EXPECT_FALSE(IsDirectory(file.c_str()));
  EXPECT_FALSE(IsDirectory(tmp.Join("missing").c_str()));
  EXPECT_FALSE(IsDirectory(nullptr));

  EXPECT_TRUE(IsDirectoryEmpty(fresh.c_str()));
  EXPECT_TRUE(IsDirectoryEmpty((fresh + "/").c_str()));
  EXPECT_FALSE(IsDirectoryEmpty(hidden.c_str())) << "one hidden file";
  EXPECT_FALSE(IsDirectoryEmpty(tmp.path().c_str()));
  // True means only that no entry was found, so a file, a missing path and null all count as
  // empty. A caller that needs an existing empty directory must ask IsDirectory as well.
  EXPECT_TRUE(IsDirectoryEmpty(file.c_str())) << "a file is no directory";
  EXPECT_TRUE(IsDirectoryEmpty(tmp.Join("missing").c_str()));
  EXPECT_TRUE(IsDirectoryEmpty(nullptr));
}

}  // namespace
