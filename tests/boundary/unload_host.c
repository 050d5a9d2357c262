/* A plug-in host's mistake: it loads the DLL, makes a file logger, writes
 * an entry and unloads the DLL with FreeLibrary without releasing the
 * logger. The logger thread must go on running in a DLL that stays loaded
 * for it, and write the entry (which it does only after three seconds of
 * idle polls, so well after the unload); a fault there would end this
 * process. Loaded once more, the DLL is the same one, still holding the
 * logger: its release stops the thread, and the DLL then unloads with the
 * host's last FreeLibrary. The exit code is the number of failed checks.
 * Usage: unload_host <DLL file name, looked up beside the host>. */
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <windows.h>

#include "host_check.h"
#include "logger_slots.h"

/* Whether the one file matching `pattern` holds `text`. */
static int FileHolds(const char* dir, const char* pattern, const char* text) {
  char path[MAX_PATH];
  char content[256];
  WIN32_FIND_DATAA found;
  HANDLE search;
  FILE* f;
  size_t n;
  snprintf(path, sizeof path, "%s\\%s", dir, pattern);
  search = FindFirstFileA(path, &found);
  if (search == INVALID_HANDLE_VALUE) return 0;
  FindClose(search);
  snprintf(path, sizeof path, "%s\\%s", dir, found.cFileName);
  f = fopen(path, "rb");
  if (f == NULL) return 0;
  n = fread(content, 1, sizeof content - 1, f);
  fclose(f);
  content[n] = '\0';
  return strstr(content, text) != NULL;
}

static void RemoveAll(const char* dir) {
  char path[MAX_PATH];
  WIN32_FIND_DATAA found;
  HANDLE search;
  snprintf(path, sizeof path, "%s\\*", dir);
  search = FindFirstFileA(path, &found);
  if (search != INVALID_HANDLE_VALUE) {
    do {
      snprintf(path, sizeof path, "%s\\%s", dir, found.cFileName);
      if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) DeleteFileA(path);
    } while (FindNextFileA(search, &found));
    FindClose(search);
  }
  RemoveDirectoryA(dir);
}

int main(int argc, char** argv) {
  char dllPath[MAX_PATH];
  char temp[MAX_PATH];
  char dir[MAX_PATH];
  char* cut;
  HMODULE dll;
  FARPROC found;
  CreateLoggerFn create;
  void* logger;
  int waited;
  if (argc != 2) {
    fprintf(stderr, "usage: unload_host <DLL file name>\n");
    return 1;
  }
  GetModuleFileNameA(NULL, dllPath, sizeof dllPath);
  cut = strrchr(dllPath, '\\');
  if (cut == NULL) return 1;
  snprintf(cut + 1, sizeof dllPath - (size_t)(cut + 1 - dllPath), "%s", argv[1]);
  GetTempPathA(sizeof temp, temp);
  snprintf(dir, sizeof dir, "%squnload-%lu", temp, GetCurrentProcessId());
  if (!CreateDirectoryA(dir, NULL)) {
    fprintf(stderr, "FAILED: cannot make %s\n", dir);
    return 1;
  }

  dll = LoadLibraryA(dllPath);
  if (dll == NULL) {
    fprintf(stderr, "FAILED: LoadLibraryA(%s): error %lu\n", dllPath, GetLastError());
    return 1;
  }
  found = GetProcAddress(dll, "QxCreateFileLogger");
  memcpy(&create, &found, sizeof create);
  logger = found != NULL ? create(NULL) : NULL;
  Check(logger != NULL, "QxCreateFileLogger answers a logger");
  if (logger == NULL) return g_failures;
  Check(SLOT(FileOpenSlot, logger, kSlotOpen)(logger, dir, "unload", 0), "Open");
  Check(SLOT(WriteTextSlot, logger, kSlotWriteText)(logger, "written after the unload"),
        "WriteText");

  Check(FreeLibrary(dll), "FreeLibrary with the logger live");
  /* The thread flushes after three seconds of idle polls; a minute is a
   * generous bound for a busy machine. */
  for (waited = 0; waited < 600 && !FileHolds(dir, "unload_*.log", "written after the unload");
       ++waited) {
    Sleep(100);
  }
  Check(waited < 600, "the logger thread wrote the entry after the DLL was unloaded");
  Check(GetModuleHandleA(argv[1]) != NULL, "the DLL stays loaded while its logger thread runs");

  dll = LoadLibraryA(dllPath);
  Check(dll != NULL, "the DLL loads again");
  if (dll != NULL) {
    /* The same DLL, so the logger is still good: its release is the last
     * one and stops the thread, which lets go of the DLL. */
    SLOT(ReleaseSlot, logger, kSlotRelease)(logger);
    Check(FreeLibrary(dll), "FreeLibrary after the release");
    Check(GetModuleHandleA(argv[1]) == NULL,
          "the DLL unloads once its logger thread has ended and the host let go of it");
  }
  RemoveAll(dir);
  if (g_failures == 0) printf("all checks of the unload host passed\n");
  return g_failures;
}
