// The log file writer's clock: one conversion of the local time and one
// formatting of the stamp per second.
#include "qxlogger/stampclock.h"

#include "platform/platform.h"

namespace {

// The stamp before each entry of `t`, the log stamp and a space, into `out`
// of `size` (kLogStampRoom) bytes; answers its length.
std::size_t FormatStamp(const std::tm& t, char* out, std::size_t size) {
  const std::size_t n = FormatLogStamp(LogDateOf(t), out, size - 1);
  out[n] = ' ';
  out[n + 1] = '\0';
  return n + 1;
}

}  // namespace

CStampClock::CStampClock()
    : m_readTime(0),
      m_haveReading(false),
      m_haveClock(false),
      m_clockTime(0),
      m_now{},
      m_stampLength(0),
      m_stamp{} {
  m_stampLength = FormatStamp(m_now, m_stamp, sizeof m_stamp);
}

void CStampClock::Read(std::int64_t t) {
  m_readTime = t;
  m_haveReading = true;
  if (m_haveClock && t == m_clockTime) return;
  std::tm local;
  if (!qxplat::LocalTime(t, &local)) return;
  m_now = local;
  m_clockTime = t;
  m_haveClock = true;
  m_stampLength = FormatStamp(m_now, m_stamp, sizeof m_stamp);
}
