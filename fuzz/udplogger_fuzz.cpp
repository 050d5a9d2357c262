// Drives the UDP logger with fuzzed clock readings (extreme years among
// them) and payloads. Every datagram goes to the seam's send, which checks
// its layout and answers as the fuzz input says (sent, failed, short or
// refused by the receiver), and never to the network; what would go to the
// fallback file is dropped there. A refusal makes the logger skip the send
// until the clock shows another second, which the target follows.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "fuzzsupport.h"
#include "platform/platform.h"
#include "qxlogger/udplogger.h"
#include "support/seam.h"

namespace {

using qxfuzz::Check;

// The entry the logger was handed, and how the next send answers.
std::string g_payload;
int g_answer = 0;  // 0: sent whole, 1: failed, 2: one byte short, 3: refused
// Whether the logger counts the receiver as refusing, and the clock reading
// of its last try.
bool g_refusing = false;
std::int64_t g_triedAt = 0;
int g_sends = 0;
int g_kept = 0;

long CheckedSend(std::intptr_t, const void* data, std::size_t size, const void*, std::uint32_t) {
  ++g_sends;
  const unsigned char* d = static_cast<const unsigned char*>(data);
  Check(size >= CQxUdpLogger::kHeadSize + 1 && size <= CQxUdpLogger::kBufferSize);
  const std::uint32_t length = static_cast<std::uint32_t>(d[0]) | (std::uint32_t{d[1]} << 8) |
                               (std::uint32_t{d[2]} << 16) | (std::uint32_t{d[3]} << 24);
  Check(length == size);
  // The stamp: 19 characters of digits, '-', ':' and ' ', then its zero.
  for (std::size_t i = 4; i < 4 + 19; ++i) {
    Check(std::strchr("0123456789-: ", d[i]) != nullptr && d[i] != '\0');
  }
  Check(d[4 + 19] == '\0');
  const std::size_t payload = size - CQxUdpLogger::kHeadSize;
  Check(payload == (g_payload.size() < CQxUdpLogger::kMaxPayload ? g_payload.size()
                                                                 : CQxUdpLogger::kMaxPayload));
  Check(std::memcmp(d + CQxUdpLogger::kHeadSize, g_payload.data(), payload) == 0);
  if (g_answer == 1) return -1;
  if (g_answer == 3) return qxplat::kSendRefused;
  return static_cast<long>(size) - (g_answer == 2 ? 1 : 0);
}

long DroppedWrite(std::intptr_t, const void*, std::size_t size) {
  ++g_kept;
  return static_cast<long>(size);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  qxtest::SeamClock clock(0);
  const qxtest::SeamSwap<&qxplat::Seam::sendDatagram> send(&CheckedSend);
  const qxtest::SeamSwap<&qxplat::Seam::writeFile> write(&DroppedWrite);

  static CQxUdpLogger* logger = [] {
    auto* made = new CQxUdpLogger();
    // A fallback file is opened (and its name removed at once), but the seam
    // drops what goes to it.
    const char* tmp = std::getenv("TMPDIR");
    std::string path =
        std::string(tmp != nullptr && tmp[0] != '\0' ? tmp : "/tmp") + "/qxfuzz-udp-XXXXXX";
    const int fd = ::mkstemp(&path[0]);
    Check(fd >= 0);
    ::close(fd);
    Check(made->Open("127.0.0.1", 9, 0, path.c_str()));
    ::unlink(path.c_str());
    return made;
  }();

  std::size_t at = 0;
  auto byte = [&]() -> std::uint8_t { return at < size ? data[at++] : 0; };
  for (int step = 0; step < 16 && at < size; ++step) {
    const std::uint8_t kind = byte();
    std::uint64_t bits = 0;
    for (int i = 0; i < 8; ++i) bits = (bits << 8) | byte();
    const std::int64_t offset = static_cast<std::int64_t>(bits & 0xFFFFFFFFu) - 0x80000000LL;
    clock.Set(qxfuzz::EdgeClock(kind, bits, offset));
    g_answer = byte() % 4;
    const std::size_t length = (std::size_t{byte()} << 8 | byte()) % 9000;
    const std::size_t n = size - at < length ? size - at : length;
    g_payload.assign(reinterpret_cast<const char*>(data + at), n);
    at += n;
    const int sendsBefore = g_sends;
    bool sent;
    if ((kind & 0x80) != 0) {
      g_payload.resize(std::strlen(g_payload.c_str()));  // a text ends at its zero byte
      sent = logger->WriteText(g_payload.c_str());
    } else {
      sent = logger->WriteBinary(g_payload.empty() ? nullptr : g_payload.data(),
                                 static_cast<std::uint32_t>(g_payload.size()));
    }
    const bool accepted = !g_payload.empty() && g_payload.size() <= CQxUdpLogger::kBufferSize;
    const bool tried = accepted && (!g_refusing || clock.Now() != g_triedAt);
    Check(g_sends == sendsBefore + (tried ? 1 : 0));
    Check(sent == (tried && g_answer == 0));
    if (tried && g_answer == 0) {
      g_refusing = false;
    } else if (tried && (g_refusing || g_answer == 3)) {
      g_refusing = true;
      g_triedAt = clock.Now();
    }
  }
  return 0;
}
