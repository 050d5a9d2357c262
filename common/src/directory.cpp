#include "directory.h"

#include <cstdio>
#include <cstring>
#include <string>

namespace {

// Paths the walks build in a working buffer hold 259 characters and the
// terminator; longer ones are refused rather than cut.
constexpr std::size_t kWorkPath = 260;

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

bool IsDotName(const char* name) {
  return std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0;
}

// Whether `pattern` ("<dir>\*") names a directory: its directory part, the
// text before the last separator, is not empty. "\*" alone would be the
// root (of the current drive, on Windows) and is never listed.
bool NamesDirectory(const std::string& pattern) {
  return pattern.size() > 2 || (pattern.size() == 2 && !IsSeparator(pattern[0]));
}

// The next entry other than "." and "..", starting the search when none is
// running.
bool NextEntry(SDirSearch& search, qxplat::DirEntry* entry) {
  for (;;) {
    if (search.hFind == qxplat::kNoDirSearch) {
      if (!NamesDirectory(search.strPattern)) return false;
      search.hFind = qxplat::DirSearchFirst(search.strPattern.c_str(), entry);
      if (search.hFind == qxplat::kNoDirSearch) return false;
    } else if (!qxplat::DirSearchNextEntry(search.hFind, entry)) {
      return false;
    }
    if (!IsDotName(entry->name)) return true;
  }
}

// Makes or finds one prefix of the recursive walk.
bool EnsurePrefix(const char* prefix) {
  return IsDirectory(prefix) || qxplat::MakeDir(prefix) == 0;
}

}  // namespace

bool MakeDirectory(const char* path, bool recursive) {
  if (path == nullptr) return false;
  if (qxplat::MakeDir(path) == 0) return true;
  if (!recursive) return false;

  const std::size_t length = std::strlen(path);
  if (length >= kWorkPath) return false;
  char work[kWorkPath] = {};
  std::memcpy(work, path, length);

  // Each separator in turn ends a prefix; it is handed on as a backslash.
  bool first = true;
  for (std::size_t i = 0; i < length; ++i) {
    if (!IsSeparator(work[i])) continue;
    work[i] = '\0';
    // A leading separator's empty prefix is the root, and a drive is never
    // made.
    const bool skip = first && (i == 0 || std::strchr(work, ':') != nullptr);
    first = false;
    if (!skip && !EnsurePrefix(work)) return false;
    work[i] = '\\';
  }
  return EnsurePrefix(work);
}

bool DeleteDirectory(const char* path, bool recursive) {
  // The empty path names no directory: nothing is listed or removed.
  if (path == nullptr || path[0] == '\0') return false;
  if (recursive) {
    SDirSearch search;
    if (!DirSearchOpen(search, path)) return false;
    qxplat::DirEntry entry;
    while (NextEntry(search, &entry)) {
      char child[kWorkPath];
      const int written = std::snprintf(child, sizeof child, "%s\\%s", path, entry.name);
      bool removed = false;
      if (written > 0 && static_cast<std::size_t>(written) < sizeof child) {
        const std::uint32_t attributes = entry.attributes;
        if ((attributes & qxplat::kAttrLink) != 0 || (attributes & qxplat::kAttrDirectory) == 0) {
          removed = qxplat::RemoveFile(child) == 0;
        } else {
          removed = DeleteDirectory(child, true);
        }
      }
      if (!removed) {
        DirSearchClose(search);
        return false;
      }
    }
    DirSearchClose(search);
  }
  return qxplat::RemoveDir(path) == 0;
}

bool IsDirectory(const char* path) {
  const std::uint32_t attributes = qxplat::FileAttributes(path);
  return attributes != qxplat::kAttrInvalid && (attributes & qxplat::kAttrDirectory) != 0;
}

bool IsDirectoryEmpty(const char* path) {
  if (path == nullptr || path[0] == '\0' || !IsDirectory(path)) return true;
  SDirSearch search;
  if (!DirSearchOpen(search, path)) return true;
  qxplat::DirEntry entry;
  const bool empty = !NextEntry(search, &entry);
  DirSearchClose(search);
  return empty;
}

bool DirSearchOpen(SDirSearch& search, const char* directory) {
  DirSearchClose(search);
  // Null and the empty directory name no directory (the pattern "\*" would
  // list the root).
  if (directory == nullptr || directory[0] == '\0') {
    search.strPattern.clear();
    return false;
  }
  search.strPattern = directory;
  search.strPattern += "\\*";
  return true;
}

bool DirSearchNext(SDirSearch& search, char* name, std::size_t size, bool* isDirectory) {
  if (name == nullptr || size == 0) return false;
  qxplat::DirEntry entry;
  if (!NextEntry(search, &entry)) return false;
  std::snprintf(name, size, "%s", entry.name);
  if (isDirectory != nullptr) *isDirectory = (entry.attributes & qxplat::kAttrDirectory) != 0;
  return true;
}

void DirSearchClose(SDirSearch& search) {
  if (search.hFind == qxplat::kNoDirSearch) return;
  qxplat::DirSearchEnd(search.hFind);
  search.hFind = qxplat::kNoDirSearch;
}
