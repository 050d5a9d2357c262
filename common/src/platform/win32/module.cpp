// The executable's path, read for the seam (seamtable.cpp), and the
// separator of the paths the OS answers.
//
// The library's paths are narrow, in the process's ANSI code page. The path
// is read in UTF-16 and put into that code page; where the code page cannot
// express it (a folder named in a script the code page lacks), the narrow
// call would answer '?' in place of what is missing, a path that names
// nothing. Then, and when the path is too long for the caller's buffer, its
// short form (8.3 names, plain ASCII) is answered where the volume has one;
// otherwise the path counts as unreadable.
#include <windows.h>

#include "platform/platform.h"
#include "platform/realcalls.h"

namespace qxplat {
namespace {

// UTF-16 units the executable's path may take, terminator included.
constexpr DWORD kWidePath = 1024;

// `wide` in the ANSI code page, terminated, into `buffer` of `size` bytes:
// true when the code page expresses all of it and it fits.
bool ToAnsiPath(const wchar_t* wide, char* buffer, std::size_t size) {
  // UTF-8 expresses every path, and the OS takes neither a flag nor a
  // default character for it.
  const bool utf8 = ::GetACP() == CP_UTF8;
  const DWORD flags = utf8 ? 0 : WC_NO_BEST_FIT_CHARS;
  BOOL lossy = FALSE;
  const int needed =
      ::WideCharToMultiByte(CP_ACP, flags, wide, -1, nullptr, 0, nullptr, utf8 ? nullptr : &lossy);
  if (needed <= 0 || lossy || static_cast<std::size_t>(needed) > size) return false;
  return ::WideCharToMultiByte(CP_ACP, flags, wide, -1, buffer, needed, nullptr, nullptr) ==
         needed;
}

}  // namespace

long RealReadExecutablePath(char* buffer, std::size_t size) {
  wchar_t path[kWidePath];
  const DWORD n = ::GetModuleFileNameW(nullptr, path, kWidePath);
  if (n == 0 || n >= kWidePath) return -1;
  if (!ToAnsiPath(path, buffer, size)) {
    wchar_t shortPath[kWidePath];
    const DWORD m = ::GetShortPathNameW(path, shortPath, kWidePath);
    if (m == 0 || m >= kWidePath || !ToAnsiPath(shortPath, buffer, size)) return -1;
  }
  // The bytes written, without the terminator.
  std::size_t length = 0;
  while (buffer[length] != '\0') ++length;
  return static_cast<long>(length);
}

char NativeSeparator() { return '\\'; }

}  // namespace qxplat
