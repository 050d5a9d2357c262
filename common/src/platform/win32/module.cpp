// The executable's path from GetModuleFileNameA with no module (the process's
// executable, not this library), read through the seam.
#include "platform/platform.h"

namespace qxplat {

bool ExecutablePath(char* buffer, std::size_t size) {
  if (buffer == nullptr || size == 0) return false;
  const long n = GetSeam().readExecutablePath.load(std::memory_order_acquire)(buffer, size);
  // An answer that fills the buffer was cut: treat it as unreadable.
  if (n <= 0 || static_cast<std::size_t>(n) >= size) {
    buffer[0] = '\0';
    return false;
  }
  buffer[n] = '\0';
  return true;
}

char NativeSeparator() { return '\\'; }

}  // namespace qxplat
