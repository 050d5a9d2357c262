/* A host that loads and unloads the DLL over and over, as plug-in hosts,
 * test runners and scripting hosts that load a DLL per job do: first CYCLES
 * loads with nothing called, then CYCLES loads in each of which a file logger
 * is made, opened, written and released. Each FreeLibrary must unload the
 * DLL (so that each LoadLibrary loads it anew), and after each round the
 * process must have every thread-local and fiber-local storage index it had
 * before it: a DLL that keeps one of them at each load ends its host after a
 * thousand loads or so. Every entry written
 * must be on disk once. The exit code is the number of failed checks.
 * Usage: reload_host <DLL file name, looked up beside the host> <cycles>. */
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <windows.h>

#include "entries_on_disk.h"
#include "host_check.h"
#include "logger_slots.h"

/* The most cycles a run takes. */
enum { kMostCycles = 100000 };
/* More indexes than either kind of storage has in a process. */
enum { kMostIndexes = 8192 };

static DWORD g_taken[kMostIndexes];

/* How many thread-local storage indexes are free: all are taken, counted and
 * given back. */
static int FreeTlsIndexes(void) {
  int n = 0;
  int i;
  while (n < kMostIndexes) {
    const DWORD index = TlsAlloc();
    if (index == TLS_OUT_OF_INDEXES) break;
    g_taken[n++] = index;
  }
  for (i = 0; i < n; ++i) TlsFree(g_taken[i]);
  return n;
}

/* The same for fiber-local storage. */
static int FreeFlsIndexes(void) {
  int n = 0;
  int i;
  while (n < kMostIndexes) {
    const DWORD index = FlsAlloc(NULL);
    if (index == FLS_OUT_OF_INDEXES) break;
    g_taken[n++] = index;
  }
  for (i = 0; i < n; ++i) FlsFree(g_taken[i]);
  return n;
}

typedef struct Counts {
  int tls;
  int fls;
} Counts;

static Counts Take(void) {
  Counts c;
  c.tls = FreeTlsIndexes();
  c.fls = FreeFlsIndexes();
  return c;
}

/* Whether the round that began with `before` kept any index. */
static void CheckNothingKept(const char* round, int cycles, Counts before) {
  const Counts after = Take();
  char what[256];
  snprintf(what, sizeof what,
           "%s: after %d loads as many thread-local storage indexes are free as before "
           "(%d before, %d after)",
           round, cycles, before.tls, after.tls);
  Check(after.tls == before.tls, what);
  snprintf(what, sizeof what,
           "%s: after %d loads as many fiber-local storage indexes are free as before "
           "(%d before, %d after)",
           round, cycles, before.fls, after.fls);
  Check(after.fls == before.fls, what);
  printf("%s: %d loads; free TLS indexes %d -> %d, free FLS indexes %d -> %d\n", round, cycles,
         before.tls, after.tls, before.fls, after.fls);
}

/* Whether the DLL is gone from the process once the host let go of it. A
 * logger thread ending after the last Release may hold it a moment longer,
 * so this waits for that, up to a minute. */
static int Unloaded(const char* name) {
  int waited;
  for (waited = 0; waited < 60000; ++waited) {
    if (GetModuleHandleA(name) == NULL) return 1;
    Sleep(1);
  }
  return 0;
}

static char g_dllPath[MAX_PATH];
static const char* g_dllName;

/* One load and unload; with `dir`, a file logger is made, opened on `dir`,
 * given the entry of cycle `cycle` and released in between. */
static int Cycle(const char* dir, int cycle) {
  HMODULE dll = LoadLibraryA(g_dllPath);
  if (dll == NULL) {
    fprintf(stderr, "FAILED: LoadLibraryA(%s) in cycle %d: error %lu\n", g_dllPath, cycle,
            GetLastError());
    ++g_failures;
    return 0;
  }
  if (dir != NULL) {
    const FARPROC found = GetProcAddress(dll, "QxCreateFileLogger");
    CreateLoggerFn create;
    void* logger;
    char entry[64];
    memcpy(&create, &found, sizeof create);
    logger = found != NULL ? create(NULL) : NULL;
    if (logger == NULL) {
      fprintf(stderr, "FAILED: no file logger in cycle %d\n", cycle);
      ++g_failures;
      FreeLibrary(dll);
      return 0;
    }
    snprintf(entry, sizeof entry, "reload cycle %d.", cycle);
    Check(SLOT(FileOpenSlot, logger, kSlotOpen)(logger, dir, "reload", 0), "Open");
    Check(SLOT(WriteTextSlot, logger, kSlotWriteText)(logger, entry), "WriteText");
    SLOT(ReleaseSlot, logger, kSlotRelease)(logger);
  }
  Check(FreeLibrary(dll), "FreeLibrary");
  if (!Unloaded(g_dllName)) {
    fprintf(stderr, "FAILED: the DLL stayed loaded after cycle %d\n", cycle);
    ++g_failures;
    return 0;
  }
  return 1;
}

int main(int argc, char** argv) {
  char temp[MAX_PATH];
  char dir[MAX_PATH];
  char* cut;
  int cycles;
  int done;
  Counts before;
  /* A host ended by a fault keeps what it printed. */
  setvbuf(stdout, NULL, _IONBF, 0);
  if (argc != 3 || (cycles = atoi(argv[2])) <= 0 || cycles > kMostCycles) {
    fprintf(stderr, "usage: reload_host <DLL file name> <cycles, 1 to %d>\n", kMostCycles);
    return 1;
  }
  g_dllName = argv[1];
  GetModuleFileNameA(NULL, g_dllPath, sizeof g_dllPath);
  cut = strrchr(g_dllPath, '\\');
  if (cut == NULL) return 1;
  snprintf(cut + 1, sizeof g_dllPath - (size_t)(cut + 1 - g_dllPath), "%s", argv[1]);
  GetTempPathA(sizeof temp, temp);
  snprintf(dir, sizeof dir, "%squreload-%lu", temp, GetCurrentProcessId());
  if (!CreateDirectoryA(dir, NULL)) {
    fprintf(stderr, "FAILED: cannot make %s\n", dir);
    return 1;
  }
  Check(GetModuleHandleA(g_dllName) == NULL, "the DLL is not loaded before the first load");

  /* One load of each kind first: what the system sets up once for the
   * process at a first load (or a first logger thread) is not the DLL's. */
  Cycle(NULL, 0);
  Cycle(dir, 0);

  before = Take();
  for (done = 0; done < cycles && Cycle(NULL, done); ++done) {
  }
  CheckNothingKept("no logger", done, before);

  /* Entry 0 is the first load's. */
  before = Take();
  for (done = 0; done < cycles && Cycle(dir, done + 1); ++done) {
  }
  CheckNothingKept("a file logger in each load", done, before);
  Check(EntriesOnDiskOnceAndClean(dir, "reload cycle", done + 1), "every entry is on disk once");

  if (g_failures == 0) printf("all checks of the reload host passed\n");
  return g_failures;
}
