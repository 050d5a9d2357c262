// A Windows host compiled as MSVC compiles it (clang for *-pc-windows-msvc:
// _MSC_VER, MSVC's vtables, __thiscall on x86, MSVC's return of small
// records) against the installed qxcommon.h, and linked by lld-link with
// the installed qxcommon.lib and the linker's defaults. It has no C runtime
// of its own: the few system functions it uses are declared here, and the
// three standard headers qxcommon.h includes are the small ones beside this
// file. It calls the boundary functions directly and every logger operation
// through the header's interfaces, checks what reaches the log file, its
// own UDP receiver and the fallback file, and exits with the number of
// failed checks.
#include "qxcommon.h"

// --- The system functions and records it uses -------------------------------

#if defined(_M_IX86)
#define QXTEST_WINAPI __stdcall
#else
#define QXTEST_WINAPI
#endif

extern "C" {
using Handle = void*;
using Dword = unsigned long;
using Socket = std::uintptr_t;

struct FindData {
  Dword attributes;
  Dword times[6];
  Dword sizeHigh;
  Dword sizeLow;
  Dword reserved[2];
  char fileName[260];
  char alternateFileName[14];
};

struct SocketAddress {
  short family;
  unsigned short port;  // network byte order
  unsigned char address[4];
  char zero[8];
};

__declspec(dllimport) int QXTEST_WINAPI CloseHandle(Handle handle);
__declspec(dllimport) int QXTEST_WINAPI CreateDirectoryA(const char* path, void* security);
__declspec(dllimport) Handle QXTEST_WINAPI CreateFileA(const char* path, Dword access, Dword share,
                                                       void* security, Dword disposition,
                                                       Dword flags, Handle templateFile);
__declspec(dllimport) int QXTEST_WINAPI DeleteFileA(const char* path);
__declspec(dllimport) void QXTEST_WINAPI ExitProcess(unsigned int code);
__declspec(dllimport) int QXTEST_WINAPI FindClose(Handle search);
__declspec(dllimport) Handle QXTEST_WINAPI FindFirstFileA(const char* pattern, FindData* found);
__declspec(dllimport) Dword QXTEST_WINAPI GetCurrentProcessId();
__declspec(dllimport) Dword QXTEST_WINAPI GetModuleFileNameA(Handle module, char* path, Dword size);
__declspec(dllimport) Handle QXTEST_WINAPI GetStdHandle(Dword which);
__declspec(dllimport) Dword QXTEST_WINAPI GetTempPathA(Dword size, char* path);
__declspec(dllimport) int QXTEST_WINAPI ReadFile(Handle file, void* buffer, Dword size, Dword* read,
                                                 void* overlapped);
__declspec(dllimport) int QXTEST_WINAPI RemoveDirectoryA(const char* path);
__declspec(dllimport) int QXTEST_WINAPI WriteFile(Handle file, const void* data, Dword size,
                                                  Dword* written, void* overlapped);

__declspec(dllimport) int QXTEST_WINAPI WSAStartup(unsigned short version, void* data);
__declspec(dllimport) int QXTEST_WINAPI WSACleanup();
__declspec(dllimport) Socket QXTEST_WINAPI socket(int family, int type, int protocol);
__declspec(dllimport) int QXTEST_WINAPI bind(Socket s, const SocketAddress* address, int size);
__declspec(dllimport) int QXTEST_WINAPI getsockname(Socket s, SocketAddress* address, int* size);
__declspec(dllimport) int QXTEST_WINAPI setsockopt(Socket s, int level, int name, const char* value,
                                                   int size);
__declspec(dllimport) int QXTEST_WINAPI recv(Socket s, char* buffer, int size, int flags);
__declspec(dllimport) int QXTEST_WINAPI closesocket(Socket s);

__declspec(dllimport) int __cdecl _vsnprintf(char* buffer, std::size_t size, const char* format,
                                              va_list args);
__declspec(dllimport) int __cdecl memcmp(const void* a, const void* b, std::size_t n);
__declspec(dllimport) void* __cdecl memcpy(void* to, const void* from, std::size_t n);
__declspec(dllimport) void* __cdecl memset(void* to, int value, std::size_t n);
__declspec(dllimport) int __cdecl strcmp(const char* a, const char* b);
__declspec(dllimport) std::size_t __cdecl strlen(const char* text);
__declspec(dllimport) const char* __cdecl strstr(const char* text, const char* part);
}

Handle const kInvalidHandle = reinterpret_cast<Handle>(~std::uintptr_t{0});
constexpr Dword kGenericRead = 0x80000000u;
constexpr Dword kShareRead = 1;
constexpr Dword kOpenExisting = 3;
constexpr Dword kStdError = static_cast<Dword>(-12);
constexpr Socket kInvalidSocket = ~Socket{0};

// The two formatting functions of the shim <cstdio>, as C99 has them: the
// text is always terminated and the answer is the length it needed, or -1.
namespace std {
int vsnprintf(char* buffer, size_t size, const char* format, va_list args) {
  if (size == 0) return -1;
  const int n = _vsnprintf(buffer, size - 1, format, args);
  buffer[size - 1] = '\0';
  return n;
}
int snprintf(char* buffer, size_t size, const char* format, ...) {
  va_list args;
  va_start(args, format);
  const int n = vsnprintf(buffer, size, format, args);
  va_end(args);
  return n;
}
}  // namespace std

// CQxLogger's deleting destructor names operator delete; the host makes no
// object on the heap, so it is never called.
void operator delete(void*) noexcept {}
void operator delete(void*, std::size_t) noexcept {}

// --- Checks -----------------------------------------------------------------

namespace {

int g_failures = 0;

void Print(const char* text) {
  Dword written = 0;
  WriteFile(GetStdHandle(kStdError), text, static_cast<Dword>(strlen(text)), &written, nullptr);
}

void Check(bool ok, const char* what) {
  if (ok) return;
  ++g_failures;
  char line[512];
  std::snprintf(line, sizeof line, "FAILED: %s\n", what);
  Print(line);
}

// The whole content of a file, at most size - 1 bytes; the byte count or -1.
int ReadWholeFile(const char* path, char* buffer, int size) {
  const Handle file = CreateFileA(path, kGenericRead, kShareRead, nullptr, kOpenExisting, 0, nullptr);
  if (file == kInvalidHandle) return -1;
  Dword n = 0;
  const bool read = ReadFile(file, buffer, static_cast<Dword>(size - 1), &n, nullptr) != 0;
  CloseHandle(file);
  if (!read) return -1;
  buffer[n] = '\0';
  return static_cast<int>(n);
}

// A stamp "YYYY-MM-DD hh:mm:ss" at `p`.
bool IsStamp(const char* p) {
  const char shape[] = "dddd-dd-dd dd:dd:dd";
  for (int i = 0; shape[i] != '\0'; ++i) {
    if (shape[i] == 'd' ? (p[i] < '0' || p[i] > '9') : p[i] != shape[i]) return false;
  }
  return true;
}

// A datagram of `payload`: length field 24 + n (little-endian), a stamp and
// its zero byte, then the payload.
bool IsDatagramOf(const unsigned char* d, int n, const void* payload, int length) {
  const std::uint32_t total = static_cast<std::uint32_t>(d[0]) |
                              static_cast<std::uint32_t>(d[1]) << 8 |
                              static_cast<std::uint32_t>(d[2]) << 16 |
                              static_cast<std::uint32_t>(d[3]) << 24;
  return n == 24 + length && total == static_cast<std::uint32_t>(n) &&
         IsStamp(reinterpret_cast<const char*>(d) + 4) && d[23] == 0 &&
         memcmp(d + 24, payload, static_cast<std::size_t>(length)) == 0;
}

void CheckVersionApi(const char* hostDir) {
  const SQxVersion library = kQxInterfaceVersion;
  const SQxVersion laterBuild = {5, 0, 9, 9};
  const SQxVersion newerMinor = {5, 1, 0, 1};
  const SQxVersion packing = {1, 2, 3, 4};
  const char* text = GetVersionInfo();
  Check(text != nullptr && strstr(text, "FileVersion:     5, 0, 0, 1\n") != nullptr &&
            strstr(text, "ProductVersion:  5, 0, 0, 1\n") != nullptr,
        "GetVersionInfo carries 5, 0, 0, 1 twice");
  // An 8-byte record comes back as MSVC returns it (EDX:EAX on x86, RAX on x64).
  const SQxVersion component = QueryComponentVersion();
  const SQxVersion product = QueryProductVersion();
  Check(component.wMajor == 5 && component.wMinor == 0 && component.wRevision == 0 &&
            component.wBuild == 1 && product.wMajor == 5 && product.wMinor == 0 &&
            product.wRevision == 0 && product.wBuild == 1,
        "QueryComponentVersion and QueryProductVersion answer 5.0.0.1");
  Check(VerCheck(nullptr, nullptr) && !VerCheck(&library, nullptr) &&
            VerCheck(&laterBuild, &library) && !VerCheck(&newerMinor, &library),
        "VerCheck");
  Check(VerToDWORD(&library) == 0x00050000u && VerToDWORD(&packing) == 0x00010002u,
        "VerToDWORD");
  Check(QxCreateMsmqLogger(&library) == nullptr, "QxCreateMsmqLogger answers null");
  Check(QxCreateFileLogger(&newerMinor) == nullptr && QxCreateUdpLogger(&newerMinor) == nullptr,
        "the factories refuse another minor version");
  Check(strcmp(QxGetModulePath(), hostDir) == 0,
        "QxGetModulePath is the host's directory with one trailing backslash");
}

void CheckFileLogger(const char* dir) {
  const SQxVersion version = kQxInterfaceVersion;
  const unsigned char bytes[] = {0x00, 0x0A, 0xFF};
  ZEMA::IQxFileLogger* logger = QxCreateFileLogger(&version);
  Check(logger != nullptr, "QxCreateFileLogger answers a logger");
  if (logger == nullptr) return;
  Check(logger->Open(dir, "msvchost", 1), "Open queues the open");
  Check(!logger->Open(dir, "msvchost", 3), "Open refuses mode 3");
  Check(logger->WriteText("hello"), "WriteText queues the text");
  Check(!logger->WriteText(nullptr), "WriteText refuses a null text");
  Check(logger->WriteBinary(bytes, sizeof bytes), "WriteBinary queues the bytes");
  {
    ZEMA::CQxLogger tagged;
    tagged.SetLogger(logger);
    tagged.Warn("%d workers", 4);
  }
  // The last release returns once the file is written and closed.
  logger->Release();

  char pattern[300];
  std::snprintf(pattern, sizeof pattern, "%s\\msvchost_*.log", dir);
  FindData found;
  const Handle search = FindFirstFileA(pattern, &found);
  Check(search != kInvalidHandle, "the file logger made msvchost_YYYY_MM_DD.log");
  if (search == kInvalidHandle) return;
  FindClose(search);
  char path[300];
  std::snprintf(path, sizeof path, "%s\\%s", dir, found.fileName);
  char content[512];
  const int n = ReadWholeFile(path, content, sizeof content);
  // "<stamp> hello" CR LF "<stamp> 0 a ff " CR LF "<stamp> [WRN] 4 workers" CR LF
  Check(n == 27 + 29 + 37 && IsStamp(content) && memcmp(content + 19, " hello\r\n", 8) == 0 &&
            IsStamp(content + 27) && memcmp(content + 46, " 0 a ff \r\n", 10) == 0 &&
            IsStamp(content + 56) && memcmp(content + 75, " [WRN] 4 workers\r\n", 18) == 0,
        "the log file holds the three entries, each ended by CR LF");
  DeleteFileA(path);
}

void CheckUdpLoggers(const char* dir) {
  alignas(8) unsigned char wsa[512];
  if (WSAStartup(0x0202, wsa) != 0) {
    Check(false, "WSAStartup for the receiver");
    return;
  }
  const Socket receiver = socket(2 /* AF_INET */, 2 /* SOCK_DGRAM */, 0);
  SocketAddress address;
  memset(&address, 0, sizeof address);
  address.family = 2;
  address.address[0] = 127;
  address.address[3] = 1;
  int size = sizeof address;
  const Dword limit = 2000;  // ms
  const bool bound =
      receiver != kInvalidSocket && bind(receiver, &address, sizeof address) == 0 &&
      getsockname(receiver, &address, &size) == 0 &&
      setsockopt(receiver, 0xFFFF /* SOL_SOCKET */, 0x1006 /* SO_RCVTIMEO */,
                 reinterpret_cast<const char*>(&limit), sizeof limit) == 0;
  Check(bound, "a receiver is bound on 127.0.0.1");
  const std::uint16_t port = static_cast<std::uint16_t>(
      (address.port & 0xFF) << 8 | (address.port >> 8));  // to host byte order

  char fallback[300] = "";
  static unsigned char d[9000];
  ZEMA::IQxUdpLogger* logger = QxCreateUdpLogger(nullptr);
  Check(logger != nullptr, "QxCreateUdpLogger(null) answers a logger");
  if (bound && logger != nullptr) {
    std::snprintf(fallback, sizeof fallback, "%s\\sent.bin", dir);
    Check(logger->Open("127.0.0.1", port, 0, fallback), "Open makes the socket and opens the file");
    Check(logger->WriteText("datagram"), "WriteText sends");
    int n = recv(receiver, reinterpret_cast<char*>(d), sizeof d, 0);
    Check(IsDatagramOf(d, n, "datagram", 8), "the text arrives as one datagram");
    const unsigned char bytes[] = {0x41, 0x00, 0x42};
    Check(logger->WriteBinary(bytes, sizeof bytes), "WriteBinary sends");
    n = recv(receiver, reinterpret_cast<char*>(d), sizeof d, 0);
    Check(IsDatagramOf(d, n, bytes, sizeof bytes), "the bytes arrive as one datagram");
    Check(!logger->WriteBinary(bytes, 8193), "WriteBinary refuses 8,193 bytes");
  }
  if (logger != nullptr) logger->Release();
  DeleteFileA(fallback);

  // Slot 0 is the scalar deleting destructor, which MSVC's delete expression
  // calls with flags 1. The header lets hosts give loggers back only with
  // Release, so it is called here by position, as that expression would.
  std::snprintf(fallback, sizeof fallback, "%s\\kept.bin", dir);
  logger = QxCreateUdpLogger(nullptr);
  Check(logger != nullptr && logger->Open("127.0.0.1", 0, 0, fallback),
        "a logger for port 0 opens its fallback file");
  if (logger != nullptr) {
    Check(!logger->WriteText("kept"), "a send to port 0 fails");
    using DeletingDestructor = void*(__thiscall*)(void* self, unsigned int flags);
    void* const slot0 = (*reinterpret_cast<void***>(logger))[0];
    DeletingDestructor destroy;
    memcpy(&destroy, &slot0, sizeof destroy);
    Check(destroy(logger, 1) == logger, "slot 0 with flags 1 answers the object");
    char content[64];
    const int n = ReadWholeFile(fallback, content, sizeof content);
    Check(n > 0 && IsDatagramOf(reinterpret_cast<const unsigned char*>(content), n, "kept", 4),
          "the fallback file holds the datagram, closed by slot 0");
  }
  DeleteFileA(fallback);
  if (receiver != kInvalidSocket) closesocket(receiver);
  WSACleanup();
}

}  // namespace

extern "C" void __cdecl HostMain() {
  char hostDir[300];
  const Dword n = GetModuleFileNameA(nullptr, hostDir, sizeof hostDir);
  int cut = static_cast<int>(n);
  while (cut > 0 && hostDir[cut - 1] != '\\') --cut;
  hostDir[cut] = '\0';
  CheckVersionApi(hostDir);

  char temp[300];
  char dir[300];
  GetTempPathA(sizeof temp, temp);
  std::snprintf(dir, sizeof dir, "%sqxcommon-msvchost-%lu", temp, GetCurrentProcessId());
  if (!CreateDirectoryA(dir, nullptr)) {
    Check(false, "the host makes its directory in the temporary directory");
    ExitProcess(static_cast<unsigned int>(g_failures));
  }
  CheckFileLogger(dir);
  CheckUdpLoggers(dir);
  RemoveDirectoryA(dir);
  if (g_failures == 0) Print("all checks of the MSVC-mode host passed\n");
  ExitProcess(static_cast<unsigned int>(g_failures));
}
