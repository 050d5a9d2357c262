// The write(2) floor: what one thread costs that does nothing but what any
// file logger must do for an entry. It reads the clock, formats the stamp
// "YYYY-MM-DD hh:mm:ss " again only when the second has changed, appends the
// stamp, the text and "\n" to a 64 KiB buffer, and hands the buffer to
// write(2) on a file opened O_APPEND when the next line would not fit, and
// at the end. There is no queue and no second thread, so it must be driven
// by one host.
#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <string>

#include "subject.h"

namespace {

constexpr std::size_t kBufferSize = 64 * 1024;
constexpr std::size_t kStampSize = 20;  // "YYYY-MM-DD hh:mm:ss "

class FloorSubject : public Subject {
 public:
  bool Setup(const std::string& dir) override {
    const std::string path = dir + "/floor.log";
    m_fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    return m_fd >= 0;
  }

  bool Write(const char* text) override {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    if (now.tv_sec != m_stampSecond) FormatStamp(now.tv_sec);
    const std::size_t length = std::strlen(text);
    const std::size_t line = kStampSize + length + 1;
    if (m_used + line > kBufferSize) Flush();
    if (line > kBufferSize) return false;
    char* out = m_buffer + m_used;
    std::memcpy(out, m_stamp, kStampSize);
    std::memcpy(out + kStampSize, text, length);
    out[kStampSize + length] = '\n';
    m_used += line;
    return true;
  }

  void Finish() override {
    Flush();
    if (m_fd >= 0) ::close(m_fd);
    m_fd = -1;
  }

 private:
  void FormatStamp(time_t second) {
    tm local{};
    localtime_r(&second, &local);
    char stamp[32];
    if (std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S ", &local) != kStampSize) return;
    std::memcpy(m_stamp, stamp, kStampSize);
    m_stampSecond = second;
  }

  void Flush() {
    std::size_t done = 0;
    while (done < m_used) {
      const ssize_t n = ::write(m_fd, m_buffer + done, m_used - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      done += static_cast<std::size_t>(n);
    }
    m_used = 0;
  }

  int m_fd = -1;
  time_t m_stampSecond = -1;
  char m_stamp[kStampSize] = {};
  std::size_t m_used = 0;
  char m_buffer[kBufferSize];
};

}  // namespace

std::unique_ptr<Subject> MakeFloorSubject() { return std::make_unique<FloorSubject>(); }
