// The UDP logger: every entry leaves at once, on the caller's thread, as one
// time-stamped datagram; a datagram that cannot be sent is appended to a
// local fallback file instead.
#ifndef QXCOMMON_QXLOGGER_UDPLOGGER_H
#define QXCOMMON_QXLOGGER_UDPLOGGER_H

#include <cstdint>
#include <cstdio>

#include "platform/platform.h"
#include "qxcommon.h"
#include "qxlogger/boundaryobject.h"
#include "qxmutex.h"

// Datagram layout: a 4-byte little-endian total length (these 4 bytes
// included), a 20-byte local time stamp "YYYY-MM-DD hh:mm:ss" with its zero
// byte, then 1 to 8,168 payload bytes.
//
// The socket is connected to the receiver, so a port with no socket behind
// it shows as a refused send. From a refusal on, the receiver counts as
// refusing: entries go to the fallback file without a send, and the first
// entry of each new second of the clock (the stamps' clock) tries the
// receiver again. A try to a receiver that is still not there loses its
// datagram (the OS reports the refusal only on the send after it).
//
// WriteText and WriteBinary may run on any number of threads at once: each
// datagram is built, sent and, on failure, kept under m_lock, so datagrams
// never mix. A call made while the same thread is already inside a logger
// call (from a signal handler) answers false at once. Open, Release and
// destruction take no lock; the host calls Open before the first entry and
// Release after the last.
class CQxUdpLogger final : public CQxBoundaryObject<CQxUdpLogger, ZEMA::IQxUdpLogger> {
 public:
  static constexpr std::uint32_t kBufferSize = 8192;
  static constexpr std::uint32_t kStampSize = 20;
  static constexpr std::uint32_t kHeadSize = 4 + kStampSize;
  static constexpr std::uint32_t kMaxPayload = kBufferSize - kHeadSize;

  // No socket, no address and no fallback file until Open; no platform call.
  CQxUdpLogger();
  // Closes the fallback file and the socket.
  ~CQxUdpLogger();
  CQxUdpLogger(const CQxUdpLogger&) = delete;
  CQxUdpLogger& operator=(const CQxUdpLogger&) = delete;

  // The text's characters without the terminator, as WriteBinary takes them.
  // False for a null or empty text and for one of more than 8,192 characters.
  bool WriteText(const char* text) override;
  // Sends one datagram of the first min(length, 8,168) bytes. True when it was
  // sent; false when refused (null, 0, more than 8,192 bytes), when the send
  // failed, or when it was not tried because the receiver refuses; its bytes
  // then go to the fallback file if open.
  bool WriteBinary(const void* data, std::uint32_t length) override;
  // Makes the socket for `address`:`port`, connected to it where the OS
  // allows, and opens `fallbackPath` for append. False when the address is
  // null (nothing changes), when the socket could not be made, or when the
  // fallback file did not open (entries are still sent then). A repeated
  // Open first releases the earlier socket and fallback file. `reserved` is
  // not used.
  bool Open(const char* address, std::uint16_t port, std::uint32_t reserved,
            const char* fallbackPath) override;
  // Destroys the logger.
  void Release() override;

 private:
  // Gives back the socket, the sockets layer and the fallback file.
  void CloseAll();
  // With m_lock held: builds the datagram of `stamp` and the first
  // min(length, kMaxPayload) bytes of `data` in m_buffer (m_length).
  void Frame(const char (&stamp)[kStampSize], const void* data, std::uint32_t length);
  // With m_lock held: sends the datagram of m_buffer, unless the receiver
  // refuses and was tried in this second already, and appends it to the
  // fallback file when it was not sent. True when it was sent.
  bool SendOrKeep();

  qxplat::Ipv4SocketAddress m_addr;
  qxplat::SocketHandle m_socket;
  bool m_wsaStarted;
  unsigned char m_buffer[kBufferSize];  // guarded by m_lock
  std::int32_t m_length;                // guarded by m_lock
  qxplat::FileHandle m_fallback;
  // The receiver refused the last datagram sent, and the second of the
  // clock in which it was last tried; both guarded by m_lock.
  bool m_refusing;
  std::int64_t m_refusedAt;
  CQxMutex m_lock;
};

#endif  // QXCOMMON_QXLOGGER_UDPLOGGER_H
