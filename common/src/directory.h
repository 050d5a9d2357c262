// Directory operations over narrow paths (backslash or slash as separator):
// make, remove, test, and list one directory an entry at a time. Every
// answer is a plain truth value; none says why it failed.
#ifndef QXCOMMON_DIRECTORY_H
#define QXCOMMON_DIRECTORY_H

#include <cstddef>
#include <string>

#include "platform/platform.h"

// One directory listing in progress, owned by the caller. Between searches
// hFind is qxplat::kNoDirSearch. Destroying the record does not end a running
// search: call DirSearchClose first. Not copied, so a search has one owner.
struct SDirSearch {
  SDirSearch() = default;
  SDirSearch(const SDirSearch&) = delete;
  SDirSearch& operator=(const SDirSearch&) = delete;

  std::string strPattern;  // the directory followed by "\*"
  qxplat::DirSearchHandle hFind = qxplat::kNoDirSearch;
};

// One-level form: true exactly when the directory was made now (an existing
// one gives false). Recursive form: true when the directory exists afterwards,
// making every missing parent; a leading separator is a root that exists, a
// first component holding a colon (a drive) is never made, and a path of 260
// characters or more whose parent is missing is refused. False for null.
bool MakeDirectory(const char* path, bool recursive);
// True when the directory is gone. The one-level form removes only an empty
// directory; the recursive form first removes everything below it, stopping
// at the first entry it cannot remove (what went before stays removed). A
// link inside the tree is removed itself and never followed. False, with
// nothing removed, for null and for the empty path (it names no directory).
bool DeleteDirectory(const char* path, bool recursive);
// True when the path can be examined and names a directory.
bool IsDirectory(const char* path);
// True when the directory holds no entry besides "." and "..", and also when
// the path names no directory at all (null and the empty path among them).
bool IsDirectoryEmpty(const char* path);

// Prepares `search` to list `directory` (the pattern is the directory
// followed by "\*"); touches no file system. A search still running in the
// record is ended first. False, with an empty pattern that lists nothing,
// for a null or empty directory. A pattern whose directory part is empty
// ("\*") lists nothing either; the root is "\" (or "/").
bool DirSearchOpen(SDirSearch& search, const char* directory);
// The next entry, never "." or "..": its name copied into `name` (cut to
// `size` characters with the terminator) and, when `isDirectory` is given,
// whether it is a directory. False at the end of the listing, when the
// search fails, and for a null or zero-sized buffer.
bool DirSearchNext(SDirSearch& search, char* name, std::size_t size, bool* isDirectory = nullptr);
// Ends the search if one is running.
void DirSearchClose(SDirSearch& search);

#endif  // QXCOMMON_DIRECTORY_H
