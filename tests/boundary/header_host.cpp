// A Windows host built with MinGW's g++ that knows the library only through
// its public header and its import library: it calls the boundary functions
// directly and the loggers through the header's interfaces, and checks what
// reaches the log file and a receiver of its own. The exit code is the
// number of failed checks.
// winsock2.h brings windows.h in the order Windows Sockets needs.
#include <winsock2.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "qxcommon.h"

namespace {

int g_failures = 0;

void Check(bool ok, const char* what) {
  if (!ok) {
    ++g_failures;
    std::fprintf(stderr, "FAILED: %s\n", what);
  }
}

// Binary mode keeps CR LF as two bytes; text mode would turn them into one on Windows and shift
// the offsets checked later. A file that cannot be opened reads as empty.
std::string ReadWholeFile(const std::string& path) {
  std::string content;
  if (std::FILE* f = std::fopen(path.c_str(), "rb")) {
    char buffer[4096];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) content.append(buffer, n);
    std::fclose(f);
  }
  return content;
}

// The one file below `dir` matching `pattern`, or the empty text.
std::string OnlyFile(const std::string& dir, const char* pattern) {
  WIN32_FIND_DATAA found;
  const HANDLE search = ::FindFirstFileA((dir + "\\" + pattern).c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return std::string();
  const std::string name = found.cFileName;
  // A second match makes the answer empty, so a stray extra log file fails the check instead of
  // being picked at random.
  const bool more = ::FindNextFileA(search, &found) != 0;
  ::FindClose(search);
  // `cFileName` holds the bare name, so the directory is put in front again.
  return more ? std::string() : dir + "\\" + name;
}

void CheckFileLoggers(const std::string& dir) {
  const SQxVersion version = kQxInterfaceVersion;
  ZEMA::IQxFileLogger* logger = QxCreateFileLogger(&version);
  Check(logger != nullptr, "QxCreateFileLogger answers a logger");
  if (logger == nullptr) return;
  Check(logger->Open(dir.c_str(), "cpphost", 1), "Open");
  Check(logger->WriteText("plain"), "WriteText");
  {
    // The inner scope ends `tagged` before `logger` is released, so it never outlives the logger
    // it points to.
    ZEMA::CQxLogger tagged;
    tagged.SetLogger(logger);
    tagged.Warn("%d workers", 4);
  }
  logger->Release();
  const std::string path = OnlyFile(dir, "cpphost_*.log");
  // A stamp takes 19 characters. The first entry is 19 + 1 + 5 + 2 = 27 bytes, so the second stamp
  // fills 27 to 45 and its text starts at 46; both entries make 64 bytes. The size is tested
  // first, as `compare` throws when its offset lies past the end.
  const std::string content = ReadWholeFile(path);
  // "<stamp> plain" CR LF "<stamp> [WRN] 4 workers" CR LF
  Check(content.size() == 20 + 5 + 2 + 20 + 15 + 2 && content.compare(19, 8, " plain\r\n") == 0 &&
            content.compare(46, 18, " [WRN] 4 workers\r\n") == 0,
        "the log file holds both entries, each ended by CR LF");
}

void CheckUdpLogger(const std::string& dir) {
  // Windows Sockets must be started before `socket` is called here; the `WSACleanup` at the end
  // pairs with this start.
  WSADATA wsa;
  if (::WSAStartup(MAKEWORD(2, 2), &wsa) != 0) {
    Check(false, "WSAStartup for the receiver");
    return;
  }
  const SOCKET receiver = ::socket(AF_INET, SOCK_DGRAM, 0);
  // The port stays zero, so `bind` picks a free one and `getsockname` writes it back into `addr`
  // for the logger to send to.
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  int size = sizeof addr;
  const bool bound = receiver != INVALID_SOCKET &&
                     ::bind(receiver, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
                     ::getsockname(receiver, reinterpret_cast<sockaddr*>(&addr), &size) == 0;
  Check(bound, "a receiver is bound on 127.0.0.1");
  ZEMA::IQxUdpLogger* logger = QxCreateUdpLogger(nullptr);
  Check(logger != nullptr, "QxCreateUdpLogger(null) answers a logger");
  // A failed bind skips the sending but not the clean-up below, so the logger and the socket are
  // still given back.
  if (bound && logger != nullptr) {
    const std::string fallback = dir + "\\fallback.bin";
    // `sin_port` is in network byte order, and `Open` is given the port in host order.
    Check(logger->Open("127.0.0.1", ntohs(addr.sin_port), 0, fallback.c_str()), "UDP Open");
    Check(logger->WriteText("datagram"), "UDP WriteText");
    fd_set readable;
    FD_ZERO(&readable);
    FD_SET(receiver, &readable);
    // Waits at most two seconds, so a lost datagram leaves `n` at -1 and fails the check instead
    // of hanging the run. Windows ignores the first argument of `select`.
    timeval limit{2, 0};
    char d[64] = {};
    const int n = ::select(0, &readable, nullptr, nullptr, &limit) == 1
                      ? ::recv(receiver, d, sizeof d, 0)
                      : -1;
    // 32 bytes are a head of 24 and the 8 letters of "datagram". The head starts with the total
    // length, lowest byte first, hence 32 and then 0; the stamp fills 4 to 22 and its ending zero
    // is at 23.
    Check(
        n == 32 && d[0] == 32 && d[1] == 0 && d[23] == 0 && std::memcmp(d + 24, "datagram", 8) == 0,
        "the datagram arrives whole");
  }
  if (logger != nullptr) logger->Release();
  if (receiver != INVALID_SOCKET) ::closesocket(receiver);
  ::WSACleanup();
}

}  // namespace

int main() {
  const SQxVersion library = kQxInterfaceVersion;
  const SQxVersion older = {4, 0, 0, 1};
  const char* text = GetVersionInfo();
  Check(text != nullptr && std::strstr(text, "OrignalFilename: qxcommon.dll\n") != nullptr,
        "the version text names qxcommon.dll");
  const SQxVersion v = QueryProductVersion();
  Check(v.wMajor == 5 && v.wMinor == 0 && v.wRevision == 0 && v.wBuild == 1,
        "QueryProductVersion answers 5.0.0.1");
  Check(VerCheck(&library, &library) && !VerCheck(&older, &library), "VerCheck");
  Check(VerToDWORD(&library) == 0x00050000u, "VerToDWORD");
  Check(QxCreateMsmqLogger(&library) == nullptr, "QxCreateMsmqLogger answers null");
  char exe[MAX_PATH];
  const DWORD n = ::GetModuleFileNameA(nullptr, exe, sizeof exe);
  // Built from the returned length; cutting after the last backslash keeps that backslash, as the
  // library's answer must.
  const std::string exePath(exe, n);
  Check(exePath.substr(0, exePath.rfind('\\') + 1) == QxGetModulePath(),
        "QxGetModulePath is the host's directory with one trailing backslash");

  char temp[MAX_PATH];
  ::GetTempPathA(sizeof temp, temp);
  // `GetTempPathA` ends its answer with a backslash, so the name follows directly. The process id
  // keeps runs at the same time apart.
  const std::string dir =
      std::string(temp) + "qxcommon-cpphost-" + std::to_string(::GetCurrentProcessId());
  // Also fails when the directory exists, so the checks start on an empty one, as `OnlyFile`
  // needs. The added 1 keeps the exit code from being zero when no check has failed yet.
  if (!::CreateDirectoryA(dir.c_str(), nullptr)) {
    std::fprintf(stderr, "FAILED: cannot make %s\n", dir.c_str());
    return g_failures + 1;
  }
  CheckFileLoggers(dir);
  CheckUdpLogger(dir);
  // `RemoveDirectoryA` removes only an empty directory, so the files go first. This runs after
  // both loggers are released.
  for (const char* pattern : {"cpphost_*.log", "fallback.bin"}) {
    const std::string path = OnlyFile(dir, pattern);
    if (!path.empty()) ::DeleteFileA(path.c_str());
  }
  ::RemoveDirectoryA(dir.c_str());
  if (g_failures == 0) std::printf("all checks of the header host passed\n");
  return g_failures;
}
