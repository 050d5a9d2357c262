/* The stack protector's guard in the loaded DLL: the DLL sets it as it is
 * loaded, before any of its code runs, so it must no longer hold the value
 * the image starts with (0xff0a0000), nor 0. The exit code is the number of
 * failed checks.
 * Usage: guard_host <DLL file name, looked up beside the host>
 *                   <the guard's RVA in hexadecimal, from the link map>. */
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <windows.h>

int main(int argc, char** argv) {
  char dllPath[MAX_PATH];
  char* cut;
  HMODULE dll;
  uintptr_t rva;
  uintptr_t guard;
  int failures = 0;
  if (argc != 3) {
    fprintf(stderr, "usage: guard_host <DLL file name> <RVA>\n");
    return 1;
  }
  rva = (uintptr_t)strtoull(argv[2], NULL, 16);
  GetModuleFileNameA(NULL, dllPath, sizeof dllPath);
  cut = strrchr(dllPath, '\\');
  if (cut == NULL) return 1;
  snprintf(cut + 1, sizeof dllPath - (size_t)(cut + 1 - dllPath), "%s", argv[1]);
  dll = LoadLibraryA(dllPath);
  if (dll == NULL) {
    fprintf(stderr, "FAILED: LoadLibraryA(%s): error %lu\n", dllPath, GetLastError());
    return 1;
  }
  memcpy(&guard, (const char*)dll + rva, sizeof guard);
  if (guard == 0 || guard == (uintptr_t)0xff0a0000u) {
    fprintf(stderr, "FAILED: the guard still holds %#llx after the load\n",
            (unsigned long long)guard);
    ++failures;
  }
  FreeLibrary(dll);
  if (failures == 0) printf("the DLL set its stack guard at load\n");
  return failures;
}
