// The OS's own calls behind the seam table (platform.h): the table starts out
// with them and ResetSeam puts them back. Each OS's layer defines every one of
// them (seamlist.h lists them), in the file of the layer that deals with that
// kind of call.
#ifndef QXCOMMON_PLATFORM_REALCALLS_H
#define QXCOMMON_PLATFORM_REALCALLS_H

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "platform/platform.h"

namespace qxplat {

#define QXPLAT_SEAM(entry, real, result, parameters) result real parameters;
#include "platform/seamlist.h"
#undef QXPLAT_SEAM

}  // namespace qxplat

#endif  // QXCOMMON_PLATFORM_REALCALLS_H
