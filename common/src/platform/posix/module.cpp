// The executable's path from /proc/self/exe.
#include <unistd.h>

#include "platform/platform.h"

namespace qxplat {

bool ExecutablePath(char* buffer, std::size_t size) {
  if (buffer == nullptr || size == 0) return false;
  const ssize_t n = ::readlink("/proc/self/exe", buffer, size);
  // A result that fills the buffer may have been cut: treat it as unreadable.
  if (n <= 0 || static_cast<std::size_t>(n) >= size) {
    buffer[0] = '\0';
    return false;
  }
  buffer[n] = '\0';
  return true;
}

char NativeSeparator() { return '/'; }

}  // namespace qxplat
