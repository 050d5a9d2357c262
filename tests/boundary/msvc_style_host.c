/* A host of qxcommon.dll written in C that uses the DLL the way a host built
 * with MSVC does, without the library's header: it loads the DLL with
 * LoadLibraryA, finds the nine functions with GetProcAddress, and calls every
 * logger operation through the objects' vtables by position, with __thiscall
 * function pointers and MSVC's slot layout (slot 0: the scalar deleting
 * destructor). It checks the answers, the log file and the datagrams it gets,
 * and the DLL's version resource. The exit code is the number of failed
 * checks. Usage: msvc_style_host <DLL file name, looked up beside the host>. */
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <winsock2.h>

/* C has no __thiscall of its own; GCC's attribute gives it (the callee gets
 * `this` in ECX and pops its stack arguments) and warns that it is meant for
 * C++ methods. */
#pragma GCC diagnostic ignored "-Wattributes"

typedef struct SQxVersion {
  uint16_t wMajor;
  uint16_t wMinor;
  uint16_t wRevision;
  uint16_t wBuild;
} SQxVersion;

/* The boundary functions: __cdecl, plain names. */
typedef const char*(__cdecl* GetVersionInfoFn)(void);
typedef SQxVersion(__cdecl* QueryVersionFn)(void);
typedef unsigned char(__cdecl* VerCheckFn)(const SQxVersion*, const SQxVersion*);
typedef uint32_t(__cdecl* VerToDwordFn)(const SQxVersion*);
typedef const char*(__cdecl* GetModulePathFn)(void);
typedef void*(__cdecl* CreateLoggerFn)(const SQxVersion*);

/* The slots of IQxLogger, IQxFileLogger and IQxUdpLogger. */
typedef void*(__thiscall* DeletingDestructorSlot)(void* self, unsigned int flags);
typedef unsigned char(__thiscall* WriteTextSlot)(void* self, const char* text);
typedef unsigned char(__thiscall* WriteBinarySlot)(void* self, const void* data, uint32_t length);
typedef unsigned char(__thiscall* FileOpenSlot)(void* self, const char* dir, const char* name,
                                                int32_t mode);
typedef unsigned char(__thiscall* UdpOpenSlot)(void* self, const char* address, uint16_t port,
                                               uint32_t reserved, const char* fallback);
typedef void(__thiscall* ReleaseSlot)(void* self);

enum { kSlotDestructor, kSlotWriteText, kSlotWriteBinary, kSlotOpen, kSlotRelease };

static int g_failures = 0;

static void Check(int ok, const char* what) {
  if (!ok) {
    ++g_failures;
    fprintf(stderr, "FAILED: %s\n", what);
  }
}

/* Slot `slot` of the object's vtable, as a data pointer. */
static void* Slot(void* object, int slot) {
  void** vtable = *(void***)object;
  return vtable[slot];
}

/* The function in slot `slot` of `object`, as a pointer of type `type`: the
 * vtable entry is read as data and converted through a union. */
#define CALL_SLOT(type, object, slot) \
  (((union {                          \
     void* entry;                     \
     type function;                   \
   }){Slot((object), (slot))})        \
       .function)

static FARPROC Find(HMODULE dll, const char* name) {
  FARPROC f = GetProcAddress(dll, name);
  if (f == NULL) {
    ++g_failures;
    fprintf(stderr, "FAILED: %s is not exported under its plain name\n", name);
  }
  return f;
}

/* The whole content of a file into `buffer` (at most size - 1 bytes, then a
 * terminator); the byte count, or -1. */
static long ReadWholeFile(const char* path, char* buffer, long size) {
  FILE* f = fopen(path, "rb");
  long n;
  if (f == NULL) return -1;
  n = (long)fread(buffer, 1, (size_t)(size - 1), f);
  fclose(f);
  buffer[n] = '\0';
  return n;
}

/* A stamp "YYYY-MM-DD hh:mm:ss" at `p`. */
static int IsStamp(const char* p) {
  static const char shape[] = "dddd-dd-dd dd:dd:dd";
  int i;
  for (i = 0; shape[i] != '\0'; ++i) {
    if (shape[i] == 'd' ? (p[i] < '0' || p[i] > '9') : p[i] != shape[i]) return 0;
  }
  return 1;
}

/* --- The version resource ------------------------------------------------ */

/* The value after `key` in the version text, up to its line feed. */
static void TextValue(const char* text, const char* key, char* out, size_t size) {
  const char* at = strstr(text, key);
  size_t n = 0;
  out[0] = '\0';
  if (at == NULL) return;
  at += strlen(key);
  while (at[n] != '\0' && at[n] != '\n' && n + 1 < size) ++n;
  memcpy(out, at, n);
  out[n] = '\0';
}

/* The version resource holds the version text's values, but names the DLL's
 * own file (`dllName`) as the original file name, also for the Debug DLL. */
static void CheckVersionResource(const char* dllPath, const char* dllName, const char* text) {
  static const struct {
    const char* resource;
    const char* key;
  } fields[] = {
      {"CompanyName", "CompanyName:     "},      {"FileDescription", "FileDescription: "},
      {"FileVersion", "FileVersion:     "},      {"LegalCopyright", "LegalCopyright:  "},
      {"OriginalFilename", "OrignalFilename: "}, {"ProductName", "ProductName:      "},
      {"ProductVersion", "ProductVersion:  "},
  };
  DWORD ignored = 0;
  const DWORD size = GetFileVersionInfoSizeA(dllPath, &ignored);
  void* block;
  VS_FIXEDFILEINFO* fixed = NULL;
  UINT length = 0;
  size_t i;
  Check(size > 0, "the DLL has a version resource");
  if (size == 0) return;
  block = malloc(size);
  if (block == NULL || !GetFileVersionInfoA(dllPath, 0, size, block)) {
    Check(0, "GetFileVersionInfoA reads the version resource");
    free(block);
    return;
  }
  Check(VerQueryValueA(block, "\\", (void**)&fixed, &length) && fixed != NULL &&
            fixed->dwFileVersionMS == 0x00050000u && fixed->dwFileVersionLS == 0x00000001u &&
            fixed->dwProductVersionMS == 0x00050000u && fixed->dwProductVersionLS == 0x00000001u,
        "file and product version 5,0,0,1 in the fixed part");
  for (i = 0; i < sizeof fields / sizeof fields[0]; ++i) {
    char query[128];
    char expected[256];
    char message[512];
    char* value = NULL;
    UINT valueLength = 0;
    snprintf(query, sizeof query, "\\StringFileInfo\\040904B0\\%s", fields[i].resource);
    if (strcmp(fields[i].resource, "OriginalFilename") == 0) {
      snprintf(expected, sizeof expected, "%s", dllName);
    } else {
      TextValue(text, fields[i].key, expected, sizeof expected);
    }
    if (!VerQueryValueA(block, query, (void**)&value, &valueLength) || value == NULL) {
      /* An empty value may be left out of the resource. */
      snprintf(message, sizeof message, "%s is in the resource", fields[i].resource);
      Check(expected[0] == '\0', message);
      continue;
    }
    snprintf(message, sizeof message, "%s is \"%s\", not \"%s\"",
             fields[i].resource, expected, value);
    Check(strcmp(value, expected) == 0, message);
  }
  free(block);
}

/* --- A UDP receiver on 127.0.0.1 ------------------------------------------ */

static SOCKET g_receiver = INVALID_SOCKET;

static uint16_t BindReceiver(void) {
  struct sockaddr_in addr;
  int size = sizeof addr;
  g_receiver = socket(AF_INET, SOCK_DGRAM, 0);
  memset(&addr, 0, sizeof addr);
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (g_receiver == INVALID_SOCKET || bind(g_receiver, (struct sockaddr*)&addr, sizeof addr) != 0 ||
      getsockname(g_receiver, (struct sockaddr*)&addr, &size) != 0) {
    return 0;
  }
  return ntohs(addr.sin_port);
}

/* The next datagram within two seconds; its length, or -1. */
static int Receive(unsigned char* buffer, int size) {
  fd_set readable;
  struct timeval limit = {2, 0};
  FD_ZERO(&readable);
  FD_SET(g_receiver, &readable);
  if (select(0, &readable, NULL, NULL, &limit) != 1) return -1;
  return recv(g_receiver, (char*)buffer, size, 0);
}

/* A datagram of `payload`: length field 24 + n (little-endian), a stamp and
 * its zero byte, then the payload. */
static int IsDatagramOf(const unsigned char* d, int n, const void* payload, int length) {
  const uint32_t total =
      (uint32_t)d[0] | (uint32_t)d[1] << 8 | (uint32_t)d[2] << 16 | (uint32_t)d[3] << 24;
  return n == 24 + length && total == (uint32_t)n && IsStamp((const char*)d + 4) && d[23] == 0 &&
         memcmp(d + 24, payload, (size_t)length) == 0;
}

/* --- The loggers through their vtables ------------------------------------ */

/* The content of the one log file `dir`\`name`_*.log into `content`; its
 * byte count, or -1 when there is no such file. */
static long ReadLogOf(const char* dir, const char* name, char* content, long size) {
  char pattern[MAX_PATH];
  char path[MAX_PATH];
  WIN32_FIND_DATAA found;
  HANDLE search;
  snprintf(pattern, sizeof pattern, "%s\\%s_*.log", dir, name);
  search = FindFirstFileA(pattern, &found);
  if (search == INVALID_HANDLE_VALUE) return -1;
  FindClose(search);
  snprintf(path, sizeof path, "%s\\%s", dir, found.cFileName);
  return ReadWholeFile(path, content, size);
}

/* Slot 0 on a file logger, as a host's delete calls it, does Release's work
 * before it destroys the logger: its close record, and as the last file
 * logger the stop of the logger thread, so its entry is on disk when the
 * call returns. With flags 0 the storage is not freed (a test host leaves
 * it to the end of the process). */
static void CheckFileLoggerSlot0(CreateLoggerFn create, const SQxVersion* version,
                                 const char* dir, unsigned int flags, const char* name) {
  static const char line[] = " given back through slot 0\r\n";
  char content[512];
  char message[128];
  long n;
  void* logger = create(version);
  Check(logger != NULL, "QxCreateFileLogger(5.0.0.1) answers a logger");
  if (logger == NULL) return;
  Check(CALL_SLOT(FileOpenSlot, logger, kSlotOpen)(logger, dir, name, 0),
        "slot 3 (Open) queues the open");
  Check(CALL_SLOT(WriteTextSlot, logger, kSlotWriteText)(logger, "given back through slot 0"),
        "slot 1 (WriteText) queues the text");
  snprintf(message, sizeof message, "slot 0 (flags %u) answers the object", flags);
  Check(CALL_SLOT(DeletingDestructorSlot, logger, kSlotDestructor)(logger, flags) == logger,
        message);
  n = ReadLogOf(dir, name, content, sizeof content);
  snprintf(message, sizeof message,
           "slot 0 (flags %u) closed the file logger: its entry is in its file", flags);
  Check(n == 19 + (long)strlen(line) && IsStamp(content) &&
            memcmp(content + 19, line, strlen(line)) == 0,
        message);
}

static void CheckFileLogger(CreateLoggerFn create, const SQxVersion* version, const char* dir) {
  static const unsigned char bytes[] = {0x00, 0x0A, 0xFF};
  char content[512];
  long n;
  void* logger = create(version);
  Check(logger != NULL, "QxCreateFileLogger(5.0.0.1) answers a logger");
  if (logger == NULL) return;
  Check(CALL_SLOT(FileOpenSlot, logger, kSlotOpen)(logger, dir, "chost", 0),
        "slot 3 (Open) queues the open");
  Check(!CALL_SLOT(FileOpenSlot, logger, kSlotOpen)(logger, dir, "chost", 3),
        "slot 3 (Open) refuses mode 3");
  Check(CALL_SLOT(WriteTextSlot, logger, kSlotWriteText)(logger, "hello from C"),
        "slot 1 (WriteText) queues the text");
  Check(!CALL_SLOT(WriteTextSlot, logger, kSlotWriteText)(logger, NULL),
        "slot 1 (WriteText) refuses a null text");
  Check(CALL_SLOT(WriteBinarySlot, logger, kSlotWriteBinary)(logger, bytes, sizeof bytes),
        "slot 2 (WriteBinary) queues the bytes");
  Check(!CALL_SLOT(WriteBinarySlot, logger, kSlotWriteBinary)(logger, bytes, 0),
        "slot 2 (WriteBinary) refuses length 0");
  /* The last release returns once the file is written and closed. */
  CALL_SLOT(ReleaseSlot, logger, kSlotRelease)(logger);

  n = ReadLogOf(dir, "chost", content, sizeof content);
  Check(n >= 0, "the file logger made chost_YYYY_MM_DD.log");
  if (n < 0) return;
  /* Two entries, each "<stamp> <entry>" and CR LF, as Windows tools expect. */
  Check(n == 34 + 29 && IsStamp(content) && memcmp(content + 19, " hello from C\r\n", 15) == 0 &&
            IsStamp(content + 34) && memcmp(content + 53, " 0 a ff \r\n", 10) == 0,
        "the log file holds the text and the binary entry, each ended by CR LF");

  CheckFileLoggerSlot0(create, version, dir, 1, "cdeleted");
  CheckFileLoggerSlot0(create, version, dir, 0, "cdestroyed");
}

static void* OpenedUdpLogger(CreateLoggerFn create, const SQxVersion* version, uint16_t port,
                             const char* fallback) {
  void* logger = create(version);
  Check(logger != NULL, "QxCreateUdpLogger(5.0.0.1) answers a logger");
  if (logger == NULL) return NULL;
  Check(CALL_SLOT(UdpOpenSlot, logger, kSlotOpen)(logger, "127.0.0.1", port, 0, fallback),
        "slot 3 (Open) makes the socket and opens the fallback file");
  return logger;
}

static void CheckUdpLoggers(CreateLoggerFn create, const SQxVersion* version, const char* dir) {
  static const unsigned char bytes[] = {0x41, 0x00, 0x42};
  unsigned char kept[242];
  unsigned char d[9000];
  char fallback[MAX_PATH];
  char content[1024];
  long n;
  int i;
  const uint16_t port = BindReceiver();
  void* logger;
  Check(port != 0, "a receiver is bound on 127.0.0.1");
  if (port == 0) return;

  /* Sent: one datagram per entry. Released through slot 4. */
  snprintf(fallback, sizeof fallback, "%s\\sent.bin", dir);
  logger = OpenedUdpLogger(create, version, port, fallback);
  if (logger == NULL) return;
  Check(CALL_SLOT(WriteTextSlot, logger, kSlotWriteText)(logger, "abc"), "slot 1 sends a text");
  n = Receive(d, sizeof d);
  Check(IsDatagramOf(d, n, "abc", 3), "the text arrives as one 27-byte datagram");
  Check(CALL_SLOT(WriteBinarySlot, logger, kSlotWriteBinary)(logger, bytes, sizeof bytes),
        "slot 2 sends bytes");
  n = Receive(d, sizeof d);
  Check(IsDatagramOf(d, n, bytes, sizeof bytes), "the bytes arrive as one datagram");
  Check(!CALL_SLOT(WriteBinarySlot, logger, kSlotWriteBinary)(logger, bytes, 8193),
        "slot 2 refuses 8,193 bytes");
  CALL_SLOT(ReleaseSlot, logger, kSlotRelease)(logger);

  /* Not sent (port 0): kept in the fallback file byte for byte. The
   * datagram's length field (266, 0x010A) and its payload hold 0x0A bytes,
   * which a text-mode file would store as 0D 0A. Slot 0 with flags 1
   * destroys and frees the logger, closing the file. */
  for (i = 0; i < (int)sizeof kept; ++i) kept[i] = (unsigned char)(i % 251);
  snprintf(fallback, sizeof fallback, "%s\\kept.bin", dir);
  logger = OpenedUdpLogger(create, version, 0, fallback);
  if (logger == NULL) return;
  Check(!CALL_SLOT(WriteBinarySlot, logger, kSlotWriteBinary)(logger, kept, sizeof kept),
        "a send to port 0 fails");
  Check(CALL_SLOT(DeletingDestructorSlot, logger, kSlotDestructor)(logger, 1) == logger,
        "slot 0 (flags 1) answers the object");
  n = ReadWholeFile(fallback, content, sizeof content);
  Check(IsDatagramOf((const unsigned char*)content, (int)n, kept, sizeof kept),
        "the fallback file holds the 266-byte datagram byte for byte, 0x0A bytes unchanged");

  /* Flags 0: destroy without freeing; the storage stays the host's to give
   * back, which a test host leaves to the end of the process. */
  snprintf(fallback, sizeof fallback, "%s\\destroyed.bin", dir);
  logger = OpenedUdpLogger(create, version, 0, fallback);
  if (logger == NULL) return;
  Check(!CALL_SLOT(WriteTextSlot, logger, kSlotWriteText)(logger, "destroyed"),
        "a send to port 0 fails");
  Check(CALL_SLOT(DeletingDestructorSlot, logger, kSlotDestructor)(logger, 0) == logger,
        "slot 0 (flags 0) answers the object");
  n = ReadWholeFile(fallback, content, sizeof content);
  Check(IsDatagramOf((const unsigned char*)content, (int)n, "destroyed", 9),
        "slot 0 (flags 0) ran the destructor, which closed the fallback file");
  closesocket(g_receiver);
}

int main(int argc, char** argv) {
  const SQxVersion library = {5, 0, 0, 1};
  const SQxVersion laterBuild = {5, 0, 9, 9};
  const SQxVersion newerMinor = {5, 1, 0, 1};
  const SQxVersion older = {4, 0, 0, 1};
  const SQxVersion packing = {1, 2, 3, 4};
  char hostDir[MAX_PATH];
  char dllPath[MAX_PATH];
  char tempDir[MAX_PATH];
  char workDir[MAX_PATH];
  char* lastSeparator;
  HMODULE dll;
  WSADATA wsa;
  GetVersionInfoFn getVersionInfo;
  QueryVersionFn queryComponent, queryProduct;
  VerCheckFn verCheck;
  VerToDwordFn verToDword;
  GetModulePathFn getModulePath;
  CreateLoggerFn createFile, createUdp, createMsmq;
  const char* text;
  SQxVersion v;

  if (argc != 2) {
    fprintf(stderr, "usage: msvc_style_host <DLL file name>\n");
    return 1;
  }
  GetModuleFileNameA(NULL, hostDir, sizeof hostDir);
  lastSeparator = strrchr(hostDir, '\\');
  if (lastSeparator == NULL) return 1;
  lastSeparator[1] = '\0';
  snprintf(dllPath, sizeof dllPath, "%s%s", hostDir, argv[1]);

  dll = LoadLibraryA(dllPath);
  if (dll == NULL) {
    fprintf(stderr, "FAILED: LoadLibraryA(%s): error %lu\n", dllPath, GetLastError());
    return 1;
  }
  /* Each found function is converted to its own type through a data copy, as
   * ISO C has no conversion between function pointer types it checks. */
  {
    FARPROC f;
    f = Find(dll, "GetVersionInfo");
    memcpy(&getVersionInfo, &f, sizeof f);
    f = Find(dll, "QueryComponentVersion");
    memcpy(&queryComponent, &f, sizeof f);
    f = Find(dll, "QueryProductVersion");
    memcpy(&queryProduct, &f, sizeof f);
    f = Find(dll, "VerCheck");
    memcpy(&verCheck, &f, sizeof f);
    f = Find(dll, "VerToDWORD");
    memcpy(&verToDword, &f, sizeof f);
    f = Find(dll, "QxGetModulePath");
    memcpy(&getModulePath, &f, sizeof f);
    f = Find(dll, "QxCreateFileLogger");
    memcpy(&createFile, &f, sizeof f);
    f = Find(dll, "QxCreateUdpLogger");
    memcpy(&createUdp, &f, sizeof f);
    f = Find(dll, "QxCreateMsmqLogger");
    memcpy(&createMsmq, &f, sizeof f);
  }
  if (g_failures != 0) return g_failures;
  Check(GetProcAddress(dll, "_VerCheck") == NULL && GetProcAddress(dll, "VerCheck@8") == NULL,
        "no decorated names are exported");

  text = getVersionInfo();
  Check(text != NULL && strstr(text, "FileVersion:     5, 0, 0, 1\n") != NULL &&
            strstr(text, "ProductVersion:  5, 0, 0, 1\n") != NULL && strchr(text, '\r') == NULL,
        "the version text carries 5, 0, 0, 1 twice and no carriage return");
  Check(getVersionInfo() == text, "the version text keeps its address");
  if (text != NULL) CheckVersionResource(dllPath, argv[1], text);

  /* An 8-byte record comes back in EDX:EAX. */
  v = queryComponent();
  Check(v.wMajor == 5 && v.wMinor == 0 && v.wRevision == 0 && v.wBuild == 1,
        "QueryComponentVersion answers 5.0.0.1");
  v = queryProduct();
  Check(v.wMajor == 5 && v.wMinor == 0 && v.wRevision == 0 && v.wBuild == 1,
        "QueryProductVersion answers 5.0.0.1");
  Check(verCheck(NULL, NULL) && verCheck(NULL, &library) && !verCheck(&library, NULL),
        "VerCheck with missing records");
  Check(verCheck(&laterBuild, &library) && !verCheck(&newerMinor, &library) &&
            !verCheck(&older, &library),
        "VerCheck compares major and minor words");
  Check(verToDword(&library) == 0x00050000u && verToDword(&packing) == 0x00010002u &&
            verToDword(NULL) == 0u,
        "VerToDWORD packs major and minor");
  Check(strcmp(getModulePath(), hostDir) == 0 && getModulePath() == getModulePath(),
        "QxGetModulePath is the host's directory with one trailing backslash");
  Check(createMsmq(NULL) == NULL && createMsmq(&library) == NULL,
        "QxCreateMsmqLogger answers null");
  Check(createFile(&older) == NULL && createUdp(&newerMinor) == NULL,
        "the factories refuse other major or minor versions");

  GetTempPathA(sizeof tempDir, tempDir);
  snprintf(workDir, sizeof workDir, "%sqxcommon-chost-%lu", tempDir, GetCurrentProcessId());
  if (!CreateDirectoryA(workDir, NULL)) {
    fprintf(stderr, "FAILED: cannot make %s\n", workDir);
    return g_failures + 1;
  }
  CheckFileLogger(createFile, &library, workDir);
  if (WSAStartup(MAKEWORD(2, 2), &wsa) == 0) {
    CheckUdpLoggers(createUdp, &library, workDir);
    WSACleanup();
  } else {
    Check(0, "WSAStartup for the receiver");
  }

  {
    char command[MAX_PATH + 32];
    snprintf(command, sizeof command, "%s\\*", workDir);
    WIN32_FIND_DATAA found;
    HANDLE search = FindFirstFileA(command, &found);
    if (search != INVALID_HANDLE_VALUE) {
      do {
        char path[MAX_PATH];
        snprintf(path, sizeof path, "%s\\%s", workDir, found.cFileName);
        if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) DeleteFileA(path);
      } while (FindNextFileA(search, &found));
      FindClose(search);
    }
    RemoveDirectoryA(workDir);
  }
  if (g_failures == 0) printf("all checks of the MSVC-style host passed\n");
  return g_failures;
}
