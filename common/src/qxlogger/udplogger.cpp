// Placeholder until the UDP logger lands: the factory is exported, answers no logger.
#include "qxcommon.h"

QXCOMMON_API ZEMA::IQxUdpLogger* QxCreateUdpLogger(const SQxVersion* version) {
  (void)version;
  return nullptr;
}
