// The UDP logger and its exported factory.
#include "qxlogger/udplogger.h"

#include <cstring>
#include <ctime>
#include <new>

#include "qxlogger/callguard.h"
#include "qxlogger/logstamp.h"

namespace {

// The UDP logger's own copy of the interface version it requires of a host.
const SQxVersion g_udpInterfaceVersion = kQxInterfaceVersion;

// Formats the local time of now into the 20-byte stamp field. A time the
// platform cannot convert, and one whose year an int cannot hold, are
// stamped with zeros rather than left undefined.
void FormatStamp(char (&stamp)[CQxUdpLogger::kStampSize]) {
  std::tm local;
  std::memset(&local, 0, sizeof local);
  SLogDate d{0, 0, 0, 0, 0, 0};
  if (qxplat::LocalTime(qxplat::TimeNow(), &local)) d = LogDateOf(local);
  // Every field is at least as wide as its directive, so the text is never
  // shorter than 19 characters; a year of five digits or more makes it
  // longer, and the stamp keeps its first 19.
  char text[kLogStampRoom];
  FormatLogStamp(d, text, sizeof text);
  std::memcpy(stamp, text, CQxUdpLogger::kStampSize - 1);
  stamp[CQxUdpLogger::kStampSize - 1] = '\0';
}

}  // namespace

CQxUdpLogger::CQxUdpLogger()
    : m_addr{},
      m_socket(qxplat::kNoSocket),
      m_wsaStarted(false),
      m_length(0),
      m_fallback(qxplat::kNoFile),
      m_refusing(false),
      m_refusedAt(0) {}

CQxUdpLogger::~CQxUdpLogger() { CloseAll(); }

void CQxUdpLogger::CloseAll() {
  // The socket goes before the sockets layer it belongs to.
  qxplat::CloseSocket(m_socket);
  m_socket = qxplat::kNoSocket;
  if (m_wsaStarted) {
    qxplat::SocketsEnd();
    m_wsaStarted = false;
  }
  qxplat::CloseFile(m_fallback);
  m_fallback = qxplat::kNoFile;
  m_refusing = false;
}

bool CQxUdpLogger::Open(const char* address, std::uint16_t port, std::uint32_t reserved,
                        const char* fallbackPath) {
  (void)reserved;
  if (address == nullptr) return false;
  const CQxCallGuard inside;
  if (inside.Nested()) return false;
  CloseAll();

  if (!qxplat::SocketsStart()) return false;
  m_wsaStarted = true;
  m_socket = qxplat::OpenDatagramSocket();
  if (m_socket == qxplat::kNoSocket) return false;
  qxplat::MakeIpv4Address(address, port, &m_addr);
  // Connected, the socket learns of a port that turns datagrams away. An
  // address the OS will not connect to (all ones, say) stays unconnected:
  // its sends fail as they would have anyway.
  static_cast<void>(qxplat::ConnectDatagramSocket(m_socket, m_addr));

  // A null path opens nothing, like a path that cannot be opened. The file
  // takes the datagrams' bytes unchanged, appended with descriptor writes: no
  // stream buffer holds them, so they are on disk as soon as the call answers
  // and a forked child that calls exit() cannot write them a second time.
  m_fallback = qxplat::OpenAppendFile(fallbackPath);
  return m_fallback != qxplat::kNoFile;
}

bool CQxUdpLogger::WriteText(const char* text) {
  if (text == nullptr) return false;
  // Count no further than one past the largest entry: a longer text is
  // refused whatever its length, and a length never wraps to a small one.
  std::uint32_t length = 0;
  while (length <= kBufferSize && text[length] != '\0') ++length;
  return WriteBinary(text, length);
}

bool CQxUdpLogger::WriteBinary(const void* data, std::uint32_t length) {
  if (data == nullptr || length == 0 || length > kBufferSize) return false;
  // A call that interrupted another logger call on this thread (a signal
  // handler's) may not take the lock or convert the time: the interrupted
  // call may hold either.
  const CQxCallGuard inside;
  if (inside.Nested()) return false;

  char stamp[kStampSize];
  FormatStamp(stamp);

  CQxLockGuard guard(m_lock);
  Frame(stamp, data, length);
  return SendOrKeep();
}

void CQxUdpLogger::Frame(const char (&stamp)[kStampSize], const void* data, std::uint32_t length) {
  const std::uint32_t payload = length < kMaxPayload ? length : kMaxPayload;
  const std::uint32_t total = kHeadSize + payload;
  m_buffer[0] = static_cast<unsigned char>(total & 0xFFu);
  m_buffer[1] = static_cast<unsigned char>((total >> 8) & 0xFFu);
  m_buffer[2] = static_cast<unsigned char>((total >> 16) & 0xFFu);
  m_buffer[3] = static_cast<unsigned char>((total >> 24) & 0xFFu);
  std::memcpy(m_buffer + 4, stamp, kStampSize);
  std::memcpy(m_buffer + kHeadSize, data, payload);
  m_length = static_cast<std::int32_t>(total);
}

bool CQxUdpLogger::SendOrKeep() {
  // A datagram goes whole or not at all: one send, and any answer short of
  // the whole datagram counts as a failure. Without a socket nothing is sent.
  const std::size_t size = static_cast<std::size_t>(m_length);
  if (m_socket != qxplat::kNoSocket) {
    // A refusing receiver is tried once in each second of the clock: the
    // readings taken under the lock come in order, so two threads never
    // both take the same second for a new one.
    const bool retry = m_refusing;
    const std::int64_t now = retry ? qxplat::TimeNow() : 0;
    if (!retry || now != m_refusedAt) {
      const long sent = qxplat::SendDatagram(m_socket, m_buffer, size, m_addr);
      if (sent == static_cast<long>(size)) {
        m_refusing = false;
        return true;
      }
      if (retry || sent == qxplat::kSendRefused) {
        m_refusing = true;
        m_refusedAt = retry ? now : qxplat::TimeNow();
      }
    }
  }
  if (m_fallback != qxplat::kNoFile) {
    // Whether the bytes were kept or not, the entry was not sent. The file is
    // a plain run of datagrams, each found by its length field, so a part of
    // one would spoil every datagram behind it: a write the OS took only in
    // part is cut off the file again, unless another writer of the file has
    // appended behind it meanwhile.
    static_cast<void>(qxplat::AppendWhole(m_fallback, m_buffer, size, nullptr, 0));
  }
  return false;
}

void CQxUdpLogger::Release() { delete this; }

QXCOMMON_API ZEMA::IQxUdpLogger* QxCreateUdpLogger(const SQxVersion* version) {
  if (!VerCheck(version, &g_udpInterfaceVersion)) return nullptr;
  return new (std::nothrow) CQxUdpLogger();
}
