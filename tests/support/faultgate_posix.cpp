#include <signal.h>
#include <sys/mman.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "support/faultgate.h"

namespace qxtest {
namespace {

// The one gate's state, read by the handler: set before the handler is
// installed and never changed while it is.
unsigned char* g_page = nullptr;
std::size_t g_size = 0;
struct sigaction g_before {};
std::atomic<bool> g_open{false};
std::atomic<bool> g_held{false};
std::atomic<int> g_inHandler{0};
std::atomic<bool> g_live{false};

void OnFault(int signal, siginfo_t* info, void* context) {
  const auto* at = static_cast<unsigned char*>(info->si_addr);
  if (g_page == nullptr || at < g_page || at >= g_page + g_size) {
    // Not ours: the handler that was there before takes it, as the fault
    // comes again once this returns.
    sigaction(SIGSEGV, &g_before, nullptr);
    (void)signal;
    (void)context;
    return;
  }
  g_inHandler.fetch_add(1);
  g_held.store(true);
  // Only calls a handler may make: a load and nanosleep.
  const timespec step{0, 100 * 1000};
  while (!g_open.load()) nanosleep(&step, nullptr);
  g_inHandler.fetch_sub(1);
  // The page is readable now: the copy that faulted is made again and goes on.
}

}  // namespace

FaultGate::FaultGate(unsigned char fill) {
  if (g_live.exchange(true)) std::abort();  // one gate at a time
  const long pageSize = sysconf(_SC_PAGESIZE);
  void* page = mmap(nullptr, static_cast<std::size_t>(pageSize), PROT_READ | PROT_WRITE,
                    MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (page == MAP_FAILED) return;
  std::memset(page, fill, static_cast<std::size_t>(pageSize));
  if (mprotect(page, static_cast<std::size_t>(pageSize), PROT_NONE) != 0) return;
  g_page = static_cast<unsigned char*>(page);
  g_size = static_cast<std::size_t>(pageSize);
  g_open.store(false);
  g_held.store(false);
  struct sigaction action {};
  action.sa_sigaction = &OnFault;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_SIGINFO;
  if (sigaction(SIGSEGV, &action, &g_before) != 0) {
    g_page = nullptr;
    return;
  }
  m_page = g_page;
  m_size = g_size;
}

FaultGate::~FaultGate() {
  if (m_page != nullptr) {
    Open();
    // The held thread leaves the handler now; the page stays mapped (and
    // readable) for good, since that thread may not have made its copy again
    // yet.
    while (g_inHandler.load() > 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    sigaction(SIGSEGV, &g_before, nullptr);
    g_page = nullptr;
  }
  g_live.store(false);
}

bool FaultGate::WaitUntilHeld(std::chrono::milliseconds bound) const {
  const auto deadline = std::chrono::steady_clock::now() + bound;
  while (!g_held.load()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

void FaultGate::Open() {
  if (m_page == nullptr || m_open) return;
  mprotect(m_page, m_size, PROT_READ | PROT_WRITE);
  m_open = true;
  g_open.store(true);
}

}  // namespace qxtest
