// Where the running executable lives.
#ifndef QXCOMMON_MODULEPATH_H
#define QXCOMMON_MODULEPATH_H

namespace qx {

// The executable's full path as the platform gives it, in a static buffer of
// 260 characters filled at the first call; empty when it cannot be read.
const char* GetModuleFilePath();

}  // namespace qx

#endif  // QXCOMMON_MODULEPATH_H
