/* A host of the plug-in dllmain_plugin.dll, which makes a file logger and
 * writes its entries in its DllMain at attach and releases the logger there
 * at detach, under the loader lock.
 *
 * dllmain_host <plug-in> <cycles>: loads and frees the plug-in `cycles`
 * times, freeing it at once after the load (when the logger thread may not
 * have begun), after a yield, and after 50 ms (when it runs or sleeps), in
 * turn, and every fourth time with the plug-in releasing its logger in
 * DLL_PROCESS_ATTACH already, before the logger thread can have begun.
 * Each LoadLibrary and FreeLibrary must return within 20 s, with every entry
 * of the cycle on disk.
 * dllmain_host <plug-in> exit-now | exit-later: loads the plug-in and
 * returns from main, at once or after 50 ms, so that the plug-in releases
 * its logger while the process exits; the process must end, with 0.
 * The exit code is the number of failed checks. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <windows.h>

#include "entries_on_disk.h"
#include "host_check.h"

enum { kEntries = 100, kBoundMs = 20000 };

static char g_plugin[MAX_PATH];
static HMODULE g_loaded = NULL;

static DWORD WINAPI LoadOnThisThread(LPVOID unused) {
  (void)unused;
  g_loaded = LoadLibraryA(g_plugin);
  return g_loaded != NULL ? 0 : GetLastError();
}

static DWORD WINAPI FreeOnThisThread(LPVOID unused) {
  (void)unused;
  return FreeLibrary(g_loaded) ? 0 : GetLastError();
}

/* `call` on a thread of its own: one that hangs ends the process with a
 * message instead of a test runner's timeout. Answers its exit code. */
static DWORD WithinBound(LPTHREAD_START_ROUTINE call, const char* what, int cycle) {
  DWORD code = 1;
  HANDLE thread = CreateThread(NULL, 0, call, NULL, 0, NULL);
  if (thread == NULL) {
    fprintf(stderr, "FAILED: CreateThread for %s\n", what);
    return code;
  }
  if (WaitForSingleObject(thread, kBoundMs) != WAIT_OBJECT_0) {
    fprintf(stderr, "FAILED: %s of cycle %d has not returned after %d ms\n", what, cycle,
            kBoundMs);
    TerminateProcess(GetCurrentProcess(), 100);
  }
  GetExitCodeThread(thread, &code);
  CloseHandle(thread);
  return code;
}

static void SetNumber(const char* name, long value) {
  char text[32];
  snprintf(text, sizeof text, "%ld", value);
  SetEnvironmentVariableA(name, text);
}

int main(int argc, char** argv) {
  char temp[MAX_PATH];
  char dir[MAX_PATH];
  char* cut;
  const char* name;
  int cycles = 0;
  int exitLater = 0;
  int cycle;
  setvbuf(stdout, NULL, _IONBF, 0);
  if (argc == 3 && strcmp(argv[2], "exit-now") == 0) {
    cycles = -1;
  } else if (argc == 3 && strcmp(argv[2], "exit-later") == 0) {
    cycles = -1;
    exitLater = 1;
  } else if (argc == 3) {
    cycles = atoi(argv[2]);
  }
  if (cycles == 0) {
    fprintf(stderr, "usage: dllmain_host <plug-in file name> <cycles> | exit-now | exit-later\n");
    return 1;
  }
  name = argv[1];
  GetModuleFileNameA(NULL, g_plugin, sizeof g_plugin);
  cut = strrchr(g_plugin, '\\');
  if (cut == NULL) return 1;
  snprintf(cut + 1, sizeof g_plugin - (size_t)(cut + 1 - g_plugin), "%s", name);
  GetTempPathA(sizeof temp, temp);
  SetNumber("QXTEST_DLLMAIN_FIRST", 0);
  SetNumber("QXTEST_DLLMAIN_ENTRIES", kEntries);

  if (cycles < 0) {
    /* The folder is the working folder, which the test runner makes and
     * removes: nothing of this process runs after its end to remove it. */
    SetEnvironmentVariableA("QXTEST_DLLMAIN_DIR", ".");
    Check(LoadLibraryA(g_plugin) != NULL, "LoadLibraryA of the plug-in");
    if (exitLater) Sleep(50);
    printf("returning from main with the plug-in loaded\n");
    return g_failures;
  }

  for (cycle = 0; cycle < cycles; ++cycle) {
    DWORD code;
    char what[128];
    /* Wine hands out the same process identifiers again in each prefix. */
    snprintf(dir, sizeof dir, "%sqxdllmain-%lu-%lu-%d", temp, GetCurrentProcessId(),
             GetTickCount(), cycle);
    if (!CreateDirectoryA(dir, NULL)) {
      fprintf(stderr, "FAILED: cannot make %s\n", dir);
      return g_failures + 1;
    }
    SetEnvironmentVariableA("QXTEST_DLLMAIN_DIR", dir);
    SetEnvironmentVariableA("QXTEST_DLLMAIN_RELEASE", cycle % 4 == 3 ? "attach" : NULL);
    code = WithinBound(&LoadOnThisThread, "LoadLibrary", cycle);
    if (code != 0) {
      fprintf(stderr, "FAILED: LoadLibraryA(%s) in cycle %d: error %lu\n", g_plugin, cycle, code);
      return g_failures + 1;
    }
    if (cycle % 3 == 1) Sleep(0);
    if (cycle % 3 == 2) Sleep(50);
    Check(WithinBound(&FreeOnThisThread, "FreeLibrary", cycle) == 0, "FreeLibrary");
    snprintf(what, sizeof what, "the plug-in is unloaded after cycle %d", cycle);
    Check(GetModuleHandleA(name) == NULL, what);
    snprintf(what, sizeof what, "every entry of cycle %d is on disk once FreeLibrary returns",
             cycle);
    Check(EntriesOnDiskOnceAndClean(dir, "dllmain", kEntries), what);
    if (g_failures > 10) break;
  }
  printf("%d cycles of loading and freeing the plug-in\n", cycle);
  if (g_failures == 0) printf("all checks of the DllMain host passed\n");
  return g_failures;
}
