// Host code that gives a logger back in each way the public header must
// refuse to compile, selected by QXTEST_CASE: a logger is given back with
// Release only. Case 0 is the right way and must compile, so a failure of
// the others shows the header refusing them, not a broken compile.
#include <memory>

#include "qxcommon.h"

void GiveBack(ZEMA::IQxLogger* any, ZEMA::IQxFileLogger* file, ZEMA::IQxUdpLogger* udp) {
#if QXTEST_CASE == 0
  struct Release {
    void operator()(ZEMA::IQxFileLogger* logger) const { logger->Release(); }
  };
  std::unique_ptr<ZEMA::IQxFileLogger, Release> owned(file);
  owned->WriteText("entry");
  any->WriteText("entry");
  udp->Release();
#elif QXTEST_CASE == 1
  delete any;
#elif QXTEST_CASE == 2
  delete file;
#elif QXTEST_CASE == 3
  delete udp;
#elif QXTEST_CASE == 4
  std::unique_ptr<ZEMA::IQxLogger> owned(any);
#elif QXTEST_CASE == 5
  std::unique_ptr<ZEMA::IQxFileLogger> owned(file);
#elif QXTEST_CASE == 6
  std::unique_ptr<ZEMA::IQxUdpLogger> owned(udp);
#elif QXTEST_CASE == 7
  std::shared_ptr<ZEMA::IQxFileLogger> shared(file);
#endif
  (void)any;
  (void)file;
  (void)udp;
}
