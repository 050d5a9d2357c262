// windows.h comes before the headers built on it.
// clang-format off
#include <windows.h>
#include <tlhelp32.h>
// clang-format on
#include <gtest/gtest.h>
#include <time.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "support/testos.h"

namespace qxtest {

std::string TextOnDisk(const std::string& text) {
  std::string disk;
  disk.reserve(text.size() + text.size() / 8);
  for (const char c : text) {
    if (c == '\n') disk += '\r';
    disk += c;
  }
  return disk;
}

std::string TextFromDisk(const std::string& disk) {
  std::string text;
  text.reserve(disk.size());
  for (std::size_t i = 0; i < disk.size(); ++i) {
    if (disk[i] == '\r' && i + 1 < disk.size() && disk[i + 1] == '\n') continue;
    if (disk[i] == '\n' && (i == 0 || disk[i - 1] != '\r')) {
      ADD_FAILURE() << "a line feed without its carriage return at offset " << i;
    }
    text += disk[i];
  }
  return text;
}

void SetTimeZone(const char* tz) {
  // "TZ=" removes the variable.
  const std::string setting = std::string("TZ=") + (tz != nullptr ? tz : "");
  ::_putenv(setting.c_str());
  ::_tzset();
}

std::uint32_t CurrentThreadId() { return static_cast<std::uint32_t>(::GetCurrentThreadId()); }

int ThreadCount() {
  const HANDLE snapshot = ::CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return -1;
  const DWORD self = ::GetCurrentProcessId();
  THREADENTRY32 entry;
  entry.dwSize = sizeof entry;
  int n = 0;
  for (BOOL more = ::Thread32First(snapshot, &entry); more;
       more = ::Thread32Next(snapshot, &entry)) {
    if (entry.th32OwnerProcessID == self) ++n;
    entry.dwSize = sizeof entry;
  }
  ::CloseHandle(snapshot);
  return n;
}

// Windows' GetProcessHandleCount answers 0 under Wine, and enumerating the
// system's handle table (NtQuerySystemInformation) crashes Wine 8's
// wineserver while other processes start and end. So the handle values this
// process could hold are tried one by one: values are multiples of 4, and
// the first 4,096 are far more than a test process uses.
int OpenHandleCount() {
  int n = 0;
  for (std::uintptr_t value = 4; value <= 4 * 4096; value += 4) {
    DWORD flags = 0;
    if (::GetHandleInformation(reinterpret_cast<HANDLE>(value), &flags)) ++n;
  }
  return n;
}

int OpenDescriptorsTo(const std::string& path) {
  const HANDLE file = ::CreateFileA(path.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file != INVALID_HANDLE_VALUE) {
    ::CloseHandle(file);
    return 0;
  }
  return ::GetLastError() == ERROR_SHARING_VIOLATION ? 1 : 0;
}

std::string ExecutablePath() {
  char buffer[MAX_PATH + 1];
  const DWORD n = ::GetModuleFileNameA(nullptr, buffer, sizeof buffer);
  return n > 0 && n < sizeof buffer ? std::string(buffer, n) : std::string();
}

std::uint64_t TickClockMillis() { return static_cast<std::uint64_t>(::GetTickCount64()); }

std::string MakeUniqueDirectory(const std::string& parent) {
  static std::atomic<unsigned> counter{0};
  std::string base = parent;
  while (!base.empty() && (base.back() == '\\' || base.back() == '/')) base.pop_back();
  for (int attempt = 0; attempt < 100; ++attempt) {
    char name[64];
    std::snprintf(name, sizeof name, "\\qxtest-%lx-%lx", ::GetCurrentProcessId(),
                  static_cast<unsigned long>(counter.fetch_add(1) * 7919u + ::GetTickCount()));
    const std::string path = base + name;
    if (::CreateDirectoryA(path.c_str(), nullptr)) return path;
    if (::GetLastError() != ERROR_ALREADY_EXISTS) break;
  }
  return std::string();
}

AppendOnlyFile::AppendOnlyFile(const std::string&) {}

// No descriptor is ever held here: m_fd stays -1.
AppendOnlyFile::~AppendOnlyFile() { static_cast<void>(m_fd); }

}  // namespace qxtest
