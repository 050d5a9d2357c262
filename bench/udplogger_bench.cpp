// The per-entry cost of a UDP logger entry of 100 bytes beside a bare sendto
// of the same 124-byte datagram, both to a receiver on 127.0.0.1 that a
// background thread keeps draining. The difference is the logger's own work:
// the clock reading and local-time conversion, the stamp, the copy and the lock.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <thread>

#include "qxcommon.h"

namespace {

// A socket on 127.0.0.1 whose datagrams a thread reads and drops.
class DrainingReceiver {
 public:
  DrainingReceiver() {
    m_fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof addr;
    if (m_fd >= 0 && ::bind(m_fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
        ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&addr), &size) == 0) {
      m_port = ntohs(addr.sin_port);
    }
    m_thread = std::thread([this] {
      char buffer[65536];
      while (!m_stop.load(std::memory_order_relaxed)) {
        pollfd p{m_fd, POLLIN, 0};
        if (::poll(&p, 1, 50) == 1) {
          while (::recv(m_fd, buffer, sizeof buffer, MSG_DONTWAIT) > 0) {
          }
        }
      }
    });
  }
  ~DrainingReceiver() {
    m_stop.store(true);
    m_thread.join();
    if (m_fd >= 0) ::close(m_fd);
  }
  std::uint16_t port() const { return m_port; }

 private:
  int m_fd = -1;
  std::uint16_t m_port = 0;
  std::atomic<bool> m_stop{false};
  std::thread m_thread;
};

DrainingReceiver& Receiver() {
  static DrainingReceiver receiver;
  return receiver;
}

void BM_UdpLoggerWriteBinary100(benchmark::State& state) {
  const SQxVersion version = kQxInterfaceVersion;
  ZEMA::IQxUdpLogger* logger = QxCreateUdpLogger(&version);
  if (logger == nullptr || Receiver().port() == 0) {
    state.SkipWithError("no logger or no receiver");
    if (logger != nullptr) logger->Release();
    return;
  }
  logger->Open("127.0.0.1", Receiver().port(), 0, "/dev/null");
  unsigned char payload[100];
  std::memset(payload, 'p', sizeof payload);
  std::int64_t failed = 0;
  for (auto _ : state) {
    if (!logger->WriteBinary(payload, sizeof payload)) ++failed;
  }
  state.counters["failed"] = static_cast<double>(failed);
  state.SetItemsProcessed(state.iterations());
  logger->Release();
}
BENCHMARK(BM_UdpLoggerWriteBinary100);

void BM_BareSendto124(benchmark::State& state) {
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0 || Receiver().port() == 0) {
    state.SkipWithError("no socket or no receiver");
    if (fd >= 0) ::close(fd);
    return;
  }
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_addr.s_addr = inet_addr("127.0.0.1");
  to.sin_port = htons(Receiver().port());
  unsigned char datagram[124];
  std::memset(datagram, 'p', sizeof datagram);
  std::int64_t failed = 0;
  for (auto _ : state) {
    if (::sendto(fd, datagram, sizeof datagram, 0, reinterpret_cast<const sockaddr*>(&to),
                 sizeof to) != static_cast<ssize_t>(sizeof datagram)) {
      ++failed;
    }
  }
  state.counters["failed"] = static_cast<double>(failed);
  state.SetItemsProcessed(state.iterations());
  ::close(fd);
}
BENCHMARK(BM_BareSendto124);

}  // namespace

BENCHMARK_MAIN();
