// The separator of the paths the OS answers. The executable's path is read
// through the seam (seamtable.cpp; the real call is in seam.cpp).
#include "platform/platform.h"

namespace qxplat {

char NativeSeparator() { return '/'; }

}  // namespace qxplat
