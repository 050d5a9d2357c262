/* A plug-in DLL that logs from its own DllMain, as plug-ins that set up and
 * tear down everything in their entry point do: at DLL_PROCESS_ATTACH it
 * makes a file logger, opens it on the folder named by QXTEST_DLLMAIN_DIR
 * and writes QXTEST_DLLMAIN_ENTRIES entries "dllmain N.", numbered from
 * QXTEST_DLLMAIN_FIRST; at DLL_PROCESS_DETACH, during FreeLibrary or as the
 * process exits, it releases the logger, under the loader lock. With
 * QXTEST_DLLMAIN_RELEASE=attach it releases the logger at once after the
 * entries, still in DLL_PROCESS_ATTACH: the logger thread, which needs the
 * loader lock to begin, cannot have begun then. It is linked against
 * qxcommon.dll, which is loaded before it. */
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <windows.h>

#include "logger_slots.h"

__declspec(dllimport) void* __cdecl QxCreateFileLogger(const void* version);

static void* g_logger = NULL;

/* The number in the environment variable `name`, or -1. */
static long EnvNumber(const char* name) {
  char text[32];
  const DWORD n = GetEnvironmentVariableA(name, text, sizeof text);
  if (n == 0 || n >= sizeof text) return -1;
  return strtol(text, NULL, 10);
}

static void Attach(void) {
  char dir[MAX_PATH];
  char entry[64];
  char when[16];
  DWORD n = GetEnvironmentVariableA("QXTEST_DLLMAIN_DIR", dir, sizeof dir);
  const long first = EnvNumber("QXTEST_DLLMAIN_FIRST");
  const long count = EnvNumber("QXTEST_DLLMAIN_ENTRIES");
  long i;
  if (n == 0 || n >= sizeof dir || first < 0 || count < 0) return;
  g_logger = QxCreateFileLogger(NULL);
  if (g_logger == NULL) return;
  if (!SLOT(FileOpenSlot, g_logger, kSlotOpen)(g_logger, dir, "dllmain", 0)) return;
  for (i = 0; i < count; ++i) {
    snprintf(entry, sizeof entry, "dllmain %ld.", first + i);
    /* A refused entry is missing on disk, which the host reports. */
    SLOT(WriteTextSlot, g_logger, kSlotWriteText)(g_logger, entry);
  }
  n = GetEnvironmentVariableA("QXTEST_DLLMAIN_RELEASE", when, sizeof when);
  if (n > 0 && n < sizeof when && strcmp(when, "attach") == 0) {
    SLOT(ReleaseSlot, g_logger, kSlotRelease)(g_logger);
    g_logger = NULL;
  }
}

BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved) {
  (void)instance;
  (void)reserved;
  if (reason == DLL_PROCESS_ATTACH) {
    Attach();
  } else if (reason == DLL_PROCESS_DETACH && g_logger != NULL) {
    SLOT(ReleaseSlot, g_logger, kSlotRelease)(g_logger);
    g_logger = NULL;
  }
  return TRUE;
}
