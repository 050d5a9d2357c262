/*
 * Cuts and edits path text by scanning characters, with no state kept between calls. The functions
 * that take a path test it for null before reading it and build a new string, leaving the caller's
 * text unchanged.
 */
#include "pathstring.h"

#include <cstring>

#include "platform/platform.h"

namespace {

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

}  // namespace

char* GetCurrentDir() { return qxplat::CurrentDirectory(); }

std::string GetDirectoryPart(const char* path) {
  if (path == nullptr) return std::string();
  const char* last = std::strrchr(path, '\\');
  if (last == nullptr) return std::string();
  // "C:\a\b.txt" gives "C:\a". A sole backslash at the start gives the empty string, the same
  // answer as no backslash at all.
  return std::string(path, static_cast<std::size_t>(last - path));
}

std::string GetFileNamePart(const char* path) {
  if (path == nullptr) return std::string();
  const char* last = std::strrchr(path, '\\');
  return std::string(last == nullptr ? path : last + 1);
}

std::string GetExtension(const char* path) {
  if (path == nullptr) return std::string();
  const char* found = nullptr;
  for (const char* p = path; *p != '\0'; ++p) {
    // The last of the three marks wins, so a dot in a directory name does not count: "a.b\c" gives
    // nothing, while "a.tar.gz" gives "gz".
    if (*p == ':' || *p == '.' || *p == '\\') found = p;
  }
  if (found == nullptr || *found != '.') return std::string();
  return std::string(found + 1);
}

std::string StripTrailingSeparator(const char* path) {
  if (path == nullptr) return std::string();
  std::size_t length = std::strlen(path);
  // Removes one separator at most, so "\" becomes empty and a doubled ending keeps one.
  if (length > 0 && IsSeparator(path[length - 1])) --length;
  return std::string(path, length);
}

std::string StripLeadingSeparators(const char* path) {
  if (path == nullptr) return std::string();
  while (IsSeparator(*path)) ++path;
  return std::string(path);
}

std::string EnsureTrailingBackslash(const char* path) {
  // The empty path must leave here, because back() below needs at least one character.
  if (path == nullptr || *path == '\0') return std::string();
  std::string result(path);
  if (!IsSeparator(result.back())) result += '\\';
  return result;
}

std::string EnsureLeadingBackslash(const char* path) {
  if (path == nullptr) return std::string();
  if (IsSeparator(*path)) return std::string(path);
  return std::string("\\") + path;
}

std::string ReplaceSeparators(const char* path, char replacement) {
  if (path == nullptr) return std::string();
  std::string result(path);
  for (char& c : result) {
    if (IsSeparator(c)) c = replacement;
  }
  return result;
}
