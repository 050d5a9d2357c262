// The executable's path, read for the seam (seamtable.cpp) from
// /proc/self/exe, and the separator of the paths the OS answers.
#include <unistd.h>

#include "platform/platform.h"
#include "platform/realcalls.h"

namespace qxplat {

long RealReadExecutablePath(char* buffer, std::size_t size) {
  return static_cast<long>(::readlink("/proc/self/exe", buffer, size));
}

char NativeSeparator() { return '/'; }

}  // namespace qxplat
