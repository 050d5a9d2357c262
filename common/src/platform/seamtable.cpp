// The seam table, the same on every OS: the real calls of the OS's layer
// (realcalls.h) until a test replaces one.
#include "platform/platform.h"
#include "platform/realcalls.h"

namespace qxplat {

namespace {

Seam& Table() {
  static Seam seam{
      {&RealTimeNow},     {&RealOpenStream},         {&RealWriteStream}, {&RealRemoveFile},
      {&RealRemoveDir},   {&RealSendDatagram},       {&RealSemInit},     {&RealPlainMutexInit},
      {&RealSemWait},     {&RealReadExecutablePath}, {&RealOpenAppend},  {&RealWriteFile},
      {&RealEventWait},   {&RealSocketsStart},       {&RealSocketsEnd},  {&RealOpenDatagramSocket},
      {&RealThreadCreate}};
  return seam;
}

}  // namespace

Seam& GetSeam() { return Table(); }

void ResetSeam() {
  Seam& s = Table();
  s.timeNow.store(&RealTimeNow);
  s.openStream.store(&RealOpenStream);
  s.writeStream.store(&RealWriteStream);
  s.removeFile.store(&RealRemoveFile);
  s.removeDir.store(&RealRemoveDir);
  s.sendDatagram.store(&RealSendDatagram);
  s.initSemaphore.store(&RealSemInit);
  s.initPlainMutex.store(&RealPlainMutexInit);
  s.waitSemaphore.store(&RealSemWait);
  s.readExecutablePath.store(&RealReadExecutablePath);
  s.openAppend.store(&RealOpenAppend);
  s.writeFile.store(&RealWriteFile);
  s.waitEvent.store(&RealEventWait);
  s.startSockets.store(&RealSocketsStart);
  s.endSockets.store(&RealSocketsEnd);
  s.openSocket.store(&RealOpenDatagramSocket);
  s.createThread.store(&RealThreadCreate);
}

}  // namespace qxplat
