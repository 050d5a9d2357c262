// A host of the shared library that knows only the public header: it loads
// the built library at run time, finds each boundary function by its plain
// name and checks its answers. The exit code is the number of failed checks.
#include <dlfcn.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "qxcommon.h"

namespace {

int g_failures = 0;

// A failed check is counted and the run goes on, so one run reports every failure.
void Check(bool ok, const char* what) {
  if (!ok) {
    ++g_failures;
    std::fprintf(stderr, "FAILED: %s\n", what);
  }
}

// `Function` is the function type that `decltype` takes from the header's declaration, so each
// pointer has the declared signature. The header's names are used only unevaluated, so the host
// needs no link to the library. A missing name is counted and comes back as null.
template <class Function>
Function* Find(void* library, const char* name) {
  void* symbol = dlsym(library, name);
  if (symbol == nullptr) {
    ++g_failures;
    std::fprintf(stderr, "FAILED: %s is not exported under its plain name\n", name);
  }
  return reinterpret_cast<Function*>(symbol);
}

std::string ExecutableDirectory() {
  char buffer[4096];
  // `readlink` writes no ending zero, so the text is built from the returned length.
  const ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer);
  if (n <= 0) return std::string();
  const std::string path(buffer, static_cast<std::size_t>(n));
  // Keeps the last slash: "/a/b/host" has it at 4, so five characters, "/a/b/", are left.
  return path.substr(0, path.rfind('/') + 1);
}

int CountLineFeeds(const char* text) {
  int n = 0;
  for (; *text != '\0'; ++text) n += *text == '\n';
  return n;
}

}  // namespace

int main() {
  // `RTLD_NOW` resolves the library's undefined functions at load, so a missing one fails here and
  // not in a later call. `RTLD_LOCAL` keeps its names out of the global scope; they are looked up
  // through the handle.
  void* library = dlopen(QXTEST_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) {
    std::fprintf(stderr, "FAILED: dlopen(%s): %s\n", QXTEST_LIBRARY_PATH, dlerror());
    return 1;
  }

  auto* getVersionInfo = Find<decltype(GetVersionInfo)>(library, "GetVersionInfo");
  auto* queryComponent = Find<decltype(QueryComponentVersion)>(library, "QueryComponentVersion");
  auto* queryProduct = Find<decltype(QueryProductVersion)>(library, "QueryProductVersion");
  auto* verCheck = Find<decltype(VerCheck)>(library, "VerCheck");
  auto* verToDword = Find<decltype(VerToDWORD)>(library, "VerToDWORD");
  auto* getModulePath = Find<decltype(QxGetModulePath)>(library, "QxGetModulePath");
  auto* createFile = Find<decltype(QxCreateFileLogger)>(library, "QxCreateFileLogger");
  auto* createUdp = Find<decltype(QxCreateUdpLogger)>(library, "QxCreateUdpLogger");
  auto* createMsmq = Find<decltype(QxCreateMsmqLogger)>(library, "QxCreateMsmqLogger");
  // Stops before a pointer that may be null is called.
  if (g_failures != 0) return g_failures;

  // Internal code is not reachable by name.
  Check(dlsym(library, "_ZN8CQxMutex4LockEv") == nullptr, "CQxMutex::Lock is exported");
  Check(dlsym(library, "_ZN2qx17GetModuleFilePathEv") == nullptr,
        "qx::GetModuleFilePath is exported");

  const char* text = getVersionInfo();
  // The line feed in each searched text pins the end of the number: "5, 0, 0, 10" would not match.
  Check(text != nullptr && std::strstr(text, "FileVersion:     5, 0, 0, 1\n") != nullptr &&
            std::strstr(text, "ProductVersion:  5, 0, 0, 1\n") != nullptr,
        "version text carries 5, 0, 0, 1 twice");
  Check(text != nullptr && CountLineFeeds(text) == 7, "version text has seven lines");
  // Compares the pointers, not the texts: a host may keep the first answer across calls.
  Check(getVersionInfo() == text, "version text keeps its address");

  for (const SQxVersion v : {queryComponent(), queryProduct()}) {
    Check(v.wMajor == 5 && v.wMinor == 0 && v.wRevision == 0 && v.wBuild == 1,
          "queried version is 5.0.0.1");
  }

  // Each version differs from `lib` in what it tests: `laterBuild` in revision and build only,
  // `newerMinor` in the minor number, `older` in the major number. `packing` has four different
  // numbers, so a swapped or misplaced one shows in the packed value.
  const SQxVersion lib = {5, 0, 0, 1};
  const SQxVersion laterBuild = {5, 0, 9, 9};
  const SQxVersion newerMinor = {5, 1, 0, 1};
  const SQxVersion older = {4, 0, 0, 1};
  const SQxVersion packing = {1, 2, 3, 4};
  Check(verCheck(nullptr, nullptr), "VerCheck(null, null) is true");
  Check(verCheck(nullptr, &lib), "VerCheck(null, v) is true");
  Check(!verCheck(&lib, nullptr), "VerCheck(v, null) is false");
  Check(verCheck(&laterBuild, &lib), "VerCheck(5.0.9.9, 5.0.0.1) is true");
  Check(!verCheck(&newerMinor, &lib), "VerCheck(5.1.0.1, 5.0.0.1) is false");
  Check(!verCheck(&older, &lib), "VerCheck(4.0.0.1, 5.0.0.1) is false");
  Check(verToDword(&lib) == 0x00050000u, "VerToDWORD(5.0.0.1) is 0x00050000");
  // Major goes to the high 16 bits and minor to the low ones, (1 << 16) | 2; the 3 and the 4 are
  // dropped.
  Check(verToDword(&packing) == 0x00010002u, "VerToDWORD(1.2.3.4) is 0x00010002");
  Check(verToDword(nullptr) == 0u, "VerToDWORD(null) is 0");

  const char* dir = getModulePath();
  Check(dir != nullptr && ExecutableDirectory() == dir,
        "QxGetModulePath is the host executable's directory with one trailing slash");
  Check(getModulePath() == dir, "QxGetModulePath keeps its address");

  Check(createMsmq(nullptr) == nullptr && createMsmq(&lib) == nullptr,
        "QxCreateMsmqLogger answers null");

  ZEMA::IQxFileLogger* file = createFile(&lib);
  Check(file != nullptr, "QxCreateFileLogger(5.0.0.1) answers a logger");
  // The logger's code lives in the library, so it must be given back before `dlclose`.
  if (file != nullptr) file->Release();
  Check(createFile(&older) == nullptr, "QxCreateFileLogger(4.0.0.1) answers null");
  ZEMA::IQxUdpLogger* udp = createUdp(nullptr);
  Check(udp != nullptr, "QxCreateUdpLogger(null) answers a logger");
  if (udp != nullptr) udp->Release();
  Check(createUdp(&newerMinor) == nullptr, "QxCreateUdpLogger(5.1.0.1) answers null");

  // Comes last: `text`, `dir` and the function pointers must not be used once the library may be
  // unloaded.
  Check(dlclose(library) == 0, "dlclose");
  if (g_failures == 0) std::printf("all boundary checks passed\n");
  return g_failures;
}
