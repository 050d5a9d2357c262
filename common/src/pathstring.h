// Text functions on narrow paths. The splitting functions (directory part,
// file-name part, extension) split at backslashes only; the edge and
// replacing functions treat backslash and slash alike and add backslashes.
// Only GetCurrentDir looks at the file system.
#ifndef QXCOMMON_PATHSTRING_H
#define QXCOMMON_PATHSTRING_H

#include <string>

// The current working directory, allocated with malloc: the caller frees it
// with free. Null when it cannot be read.
char* GetCurrentDir();

// The text before the last backslash; empty when there is none or for null.
std::string GetDirectoryPart(const char* path);
// The text after the last backslash; the whole path when there is none;
// empty for null.
std::string GetFileNamePart(const char* path);
// The text after the final dot, when the last colon, dot or backslash of the
// path is that dot; otherwise (and for null) empty.
std::string GetExtension(const char* path);
// The path without its last character when that is a backslash or slash.
std::string StripTrailingSeparator(const char* path);
// The path from its first character that is neither backslash nor slash.
std::string StripLeadingSeparators(const char* path);
// The path followed by a backslash unless it ends in a backslash or slash;
// empty for null and for the empty path.
std::string EnsureTrailingBackslash(const char* path);
// A backslash followed by the path unless it begins with a backslash or
// slash; "\" for the empty path; empty for null.
std::string EnsureLeadingBackslash(const char* path);
// A copy of the path with every backslash and slash replaced by
// `replacement`; empty for null.
std::string ReplaceSeparators(const char* path, char replacement);

#endif  // QXCOMMON_PATHSTRING_H
