/*
 * Checks functions that split, trim and convert path text, mostly through one table that pairs a
 * function with an input and the exact text expected. Splitting recognises only the backslash as a
 * separator, while trimming, ensuring and replacing treat slash and backslash alike. Null input
 * and the working directory have tests of their own, because null does not always act like empty
 * text and GetCurrentDir hands back a buffer the caller must free.
 */
#include "pathstring.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

namespace {

using PathFunction = std::string (*)(const char*);

struct PathCase {
  const char* what;
  PathFunction function;
  const char* path;
  const char* expected;
};

// ReplaceSeparators takes a second argument, so these two wrappers fix it to make the function fit
// the table's PathFunction signature.
std::string ToSlashes(const char* path) { return ReplaceSeparators(path, '/'); }
std::string ToBackslashes(const char* path) { return ReplaceSeparators(path, '\\'); }

// GetExtension searches back from the end and gives up at a backslash or colon: "logs.d\readme"
// and "a.b:c" yield nothing, but "C:/logs.d/readme" yields "d/readme" because a slash does not
// stop it. Trimming is uneven: one separator goes at the end, all of them at the start. Adding is
// uneven too: empty text stays empty at the end but gains a backslash at the start.
const PathCase kCases[] = {
    {"directory part before the last backslash", GetDirectoryPart, "C:\\logs\\app.log", "C:\\logs"},
    {"file name after the last backslash", GetFileNamePart, "C:\\logs\\app.log", "app.log"},
    {"extension after the final dot", GetExtension, "C:\\logs\\app.log", "log"},
    {"a slash does not split the directory", GetDirectoryPart, "C:/logs/app.log", ""},
    {"a slash does not split the file name", GetFileNamePart, "C:/logs/app.log", "C:/logs/app.log"},
    {"extension found past slashes", GetExtension, "C:/logs/app.log", "log"},
    {"a slash does not end the last element", GetExtension, "C:/logs.d/readme", "d/readme"},
    {"only backslash at the start: empty directory", GetDirectoryPart, "\\app.log", ""},
    {"only backslash at the start: name after it", GetFileNamePart, "\\app.log", "app.log"},
    {"trailing backslash: empty file name", GetFileNamePart, "C:\\logs\\", ""},
    {"trailing backslash: directory before it", GetDirectoryPart, "C:\\logs\\", "C:\\logs"},
    {"dot in a directory name is no extension", GetExtension, "logs.d\\readme", ""},
    {"last of several dots", GetExtension, "archive.tar.gz", "gz"},
    {"name ending in a dot", GetExtension, "name.", ""},
    {"leading dot", GetExtension, ".profile", "profile"},
    {"a drive colon ends the search", GetExtension, "C:name", ""},
    {"colon after the dot wins", GetExtension, "a.b:c", ""},
    {"no separator: no directory", GetDirectoryPart, "app.log", ""},
    {"no separator: whole path is the name", GetFileNamePart, "app.log", "app.log"},
    {"empty path: directory", GetDirectoryPart, "", ""},
    {"empty path: name", GetFileNamePart, "", ""},
    {"empty path: extension", GetExtension, "", ""},

    {"strip one trailing backslash only", StripTrailingSeparator, "C:\\logs\\\\", "C:\\logs\\"},
    {"strip a trailing slash", StripTrailingSeparator, "logs/", "logs"},
    {"nothing to strip at the end", StripTrailingSeparator, "logs", "logs"},
    {"strip trailing of a lone separator", StripTrailingSeparator, "\\", ""},
    {"strip trailing of empty", StripTrailingSeparator, "", ""},
    {"strip every leading separator", StripLeadingSeparators, "\\/\\logs\\a", "logs\\a"},
    {"only separators strip to empty", StripLeadingSeparators, "\\\\//", ""},
    {"nothing to strip at the start", StripLeadingSeparators, "logs\\", "logs\\"},
    {"strip leading of empty", StripLeadingSeparators, "", ""},

    {"trailing backslash added", EnsureTrailingBackslash, "C:\\logs", "C:\\logs\\"},
    {"trailing slash kept, nothing added", EnsureTrailingBackslash, "logs/", "logs/"},
    {"trailing backslash kept", EnsureTrailingBackslash, "logs\\", "logs\\"},
    {"empty stays empty at the end", EnsureTrailingBackslash, "", ""},
    {"leading backslash added", EnsureLeadingBackslash, "logs", "\\logs"},
    {"leading slash kept", EnsureLeadingBackslash, "/logs", "/logs"},
    {"leading backslash kept", EnsureLeadingBackslash, "\\logs", "\\logs"},
    {"empty gains a lone backslash", EnsureLeadingBackslash, "", "\\"},

    {"backslashes to slashes", ToSlashes, "C:\\logs\\app.log", "C:/logs/app.log"},
    {"slashes to backslashes", ToBackslashes, "C:/logs/app.log", "C:\\logs\\app.log"},
    {"mixed separators all replaced", ToSlashes, "a\\b/c\\", "a/b/c/"},
    {"replace in empty", ToSlashes, "", ""},
};

TEST(PathStringTest, CaseTable) {
  for (const PathCase& c : kCases) {
    // The result is a std::string, so the comparison is by content. A mismatch does not stop the
    // loop, and the label and input tell which row failed.
    EXPECT_EQ(c.function(c.path), c.expected) << c.what << ": \"" << c.path << "\"";
  }
}

TEST(PathStringTest, NullPathGivesEmptyText) {
  // EnsureLeadingBackslash is the telling entry: empty text gives it a lone backslash in the table
  // above, yet null must give empty text.
  const PathFunction functions[] = {GetDirectoryPart,       GetFileNamePart,
                                    GetExtension,           StripTrailingSeparator,
                                    StripLeadingSeparators, EnsureTrailingBackslash,
                                    EnsureLeadingBackslash, ToSlashes};
  for (PathFunction f : functions) EXPECT_EQ(f(nullptr), "");
}

TEST(PathStringTest, CurrentDirIsTheWorkingDirectoryAndFreedWithFree) {
  // With a null buffer and size 0, getcwd allocates the result itself on the platforms that
  // support this, so this string has to be freed as well.
  char* expected = ::getcwd(nullptr, 0);
  ASSERT_NE(expected, nullptr);
  char* dir = GetCurrentDir();
  // Stops the test on null, since the text comparison below is meant for two real strings.
  ASSERT_NE(dir, nullptr);
  EXPECT_STREQ(dir, expected);
  // The caller owns the returned buffer and releases it with free, not delete.
  std::free(dir);
  std::free(expected);
}

}  // namespace
