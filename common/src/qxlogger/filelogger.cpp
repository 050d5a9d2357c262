// Placeholder until the file logger lands: the factory is exported, answers no logger.
#include "qxcommon.h"

QXCOMMON_API ZEMA::IQxFileLogger* QxCreateFileLogger(const SQxVersion* version) {
  (void)version;
  return nullptr;
}
