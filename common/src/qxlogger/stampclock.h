// The log file writer's clock: the local time of its entries and their stamp.
#ifndef QXCOMMON_QXLOGGER_STAMPCLOCK_H
#define QXCOMMON_QXLOGGER_STAMPCLOCK_H

#include <cstddef>
#include <cstdint>
#include <ctime>

#include "qxlogger/logstamp.h"

// Keeps the last clock reading the writer was given and, for the last one
// that converted, its local broken-down time and the stamp of its entries,
// "YYYY-MM-DD hh:mm:ss " (the log stamp and a space): the time is converted
// and the stamp formatted only when the second changes. Used by one thread
// only.
class CStampClock {
 public:
  // No reading yet; the local time is all zero and stamped as such.
  CStampClock();
  CStampClock(const CStampClock&) = delete;
  CStampClock& operator=(const CStampClock&) = delete;

  // Takes the reading `t` (seconds since 1970 UTC). A time the platform
  // cannot convert keeps the local time and the stamp of the last one.
  void Read(std::int64_t t);
  // Whether the last reading taken was `t`.
  bool IsAt(std::int64_t t) const { return m_haveReading && m_readTime == t; }
  // The last reading taken, and the local time and stamp of the last one
  // that converted. The stamp has kLogStampRoom bytes readable.
  std::int64_t ReadTime() const { return m_readTime; }
  const std::tm& Now() const { return m_now; }
  const char* Stamp() const { return m_stamp; }
  std::size_t StampLength() const { return m_stampLength; }

 private:
  std::int64_t m_readTime;
  bool m_haveReading;
  bool m_haveClock;
  std::int64_t m_clockTime;
  std::tm m_now;
  std::size_t m_stampLength;
  char m_stamp[kLogStampRoom];
};

#endif  // QXCOMMON_QXLOGGER_STAMPCLOCK_H
