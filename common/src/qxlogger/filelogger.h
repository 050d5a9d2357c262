// The file logger front end: CQxFileLogger turns every call into one command
// record for the process's one logger thread; QxCreateFileLogger (declared in
// qxcommon.h) hands such loggers out.
#ifndef QXCOMMON_QXLOGGER_FILELOGGER_H
#define QXCOMMON_QXLOGGER_FILELOGGER_H

#include <cstdint>

#include "qxcommon.h"
#include "qxlogger/boundaryobject.h"

// A file logger bound to the process's logger thread. Open, WriteText and
// WriteBinary may be called from any number of threads at once; each builds
// its record on the caller's stack and answers at once whether it was
// queued. Made only by QxCreateFileLogger and destroyed only by Release. In
// a forked child, a logger made before the fork answers false to every call
// and its Release only frees it.
class CQxFileLogger final : public CQxBoundaryObject<CQxFileLogger, ZEMA::IQxFileLogger> {
 public:
  explicit CQxFileLogger(std::uint32_t loggerId) : m_loggerId(loggerId) {}
  // Posts nothing and changes no count; Release does both.
  ~CQxFileLogger() {}
  CQxFileLogger(const CQxFileLogger&) = delete;
  CQxFileLogger& operator=(const CQxFileLogger&) = delete;

  // Queues the first 4,087 characters of `text`. False for a null text or a
  // full queue.
  bool WriteText(const char* text) override;
  // Queues the first 4,088 of `length` bytes. False for null data, a length
  // of 0 or a full queue.
  bool WriteBinary(const void* data, std::uint32_t length) override;
  // Queues an open record, waiting for room when the queue is full. False,
  // with nothing queued, for a null text, a mode outside 0 to 2, or a
  // directory or name that does not fit (or whose dated file path would be
  // longer than 259 characters); and, in a call that interrupted another
  // logger call on the same thread (a signal handler's), for a full queue.
  bool Open(const char* dir, const char* name, std::int32_t mode) override;
  // Queues a close record, waiting for room when the queue is full, and
  // when this was the last live file logger stops the logger thread, which
  // returns once every queued record is on disk and every file closed. Then
  // destroys this object.
  void Release() override;
  // Release's work short of freeing the object: the close record and, for
  // the last live file logger, the stop of the logger thread. Also done by
  // slot 0 (the deleting destructor) for a host that deletes the logger.
  void Retire();

  // The process-unique identifier carried by every record of this logger.
  std::uint32_t LoggerId() const { return m_loggerId; }

 private:
  const std::uint32_t m_loggerId;
};

#endif  // QXCOMMON_QXLOGGER_FILELOGGER_H
