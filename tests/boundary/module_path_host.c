/* QxGetModulePath for a host in a folder whose name the process's ANSI code
 * page cannot express: the answer must be a narrow path that opens, and
 * names that folder. Run as `module_path_host <DLL file name>`, the host
 * makes such a folder in the temporary directory, copies itself and the DLL
 * into it and runs the copy with `--child`, which checks the answer, makes a
 * file through it and exits with its number of failed checks; the first run
 * then finds that file in the folder. Exit code 77: the code page expresses
 * every name tried (a UTF-8 code page), so there is nothing to check. */
#include <stdio.h>
#include <string.h>
#include <windows.h>

#include "host_check.h"

__declspec(dllimport) const char* __cdecl QxGetModulePath(void);

static int Child(void) {
  const char* dir = QxGetModulePath();
  const size_t n = strlen(dir);
  char probe[MAX_PATH];
  HANDLE file;
  DWORD attributes;
  printf("QxGetModulePath answers \"%s\"\n", dir);
  Check(n > 0 && dir[n - 1] == '\\', "the answer ends in one backslash");
  Check(strchr(dir, '?') == NULL, "the answer has no character the code page lacks");
  attributes = GetFileAttributesA(dir);
  Check(attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0,
        "the answer names a directory");
  snprintf(probe, sizeof probe, "%sprobe.txt", dir);
  file = CreateFileA(probe, GENERIC_WRITE, 0, NULL, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, NULL);
  Check(file != INVALID_HANDLE_VALUE, "a file can be made through the answer");
  if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
  return g_failures;
}

/* A folder name with characters the ANSI code page cannot express, or null. */
static const wchar_t* ForeignName(void) {
  static const wchar_t* const names[] = {
      L"qx-\x4E2D\x6587", /* CJK */
      L"qx-\x03A9\x03BC", /* Greek */
      L"qx-\x0E44\x0E17", /* Thai */
  };
  size_t i;
  if (GetACP() == CP_UTF8) return NULL;
  for (i = 0; i < sizeof names / sizeof names[0]; ++i) {
    BOOL lossy = FALSE;
    char narrow[64];
    WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, names[i], -1, narrow, sizeof narrow, NULL,
                        &lossy);
    if (lossy) return names[i];
  }
  return NULL;
}

/* `dir`\`name` into `out`, from a narrow name. */
static void Join(wchar_t* out, size_t size, const wchar_t* dir, const char* name) {
  wchar_t wide[MAX_PATH];
  MultiByteToWideChar(CP_ACP, 0, name, -1, wide, MAX_PATH);
  _snwprintf(out, size, L"%ls\\%ls", dir, wide);
  out[size - 1] = L'\0';
}

int main(int argc, char** argv) {
  wchar_t self[MAX_PATH];
  wchar_t here[MAX_PATH];
  wchar_t temp[MAX_PATH];
  wchar_t dir[MAX_PATH];
  wchar_t from[MAX_PATH];
  wchar_t to[MAX_PATH];
  wchar_t command[3 * MAX_PATH];
  wchar_t* cut;
  const wchar_t* name;
  STARTUPINFOW startup;
  PROCESS_INFORMATION process;
  DWORD code = 1;
  if (argc == 2 && strcmp(argv[1], "--child") == 0) return Child();
  if (argc != 2) {
    fprintf(stderr, "usage: module_path_host <DLL file name>\n");
    return 1;
  }
  name = ForeignName();
  if (name == NULL) {
    printf("the ANSI code page %u expresses every name tried: nothing to check\n", GetACP());
    return 77;
  }
  GetModuleFileNameW(NULL, self, MAX_PATH);
  wcscpy(here, self);
  cut = wcsrchr(here, L'\\');
  if (cut == NULL) return 1;
  *cut = L'\0';
  GetTempPathW(MAX_PATH, temp);
  _snwprintf(dir, MAX_PATH, L"%ls%ls-%lu", temp, name, GetCurrentProcessId());
  dir[MAX_PATH - 1] = L'\0';
  if (!CreateDirectoryW(dir, NULL)) {
    fprintf(stderr, "FAILED: cannot make the folder\n");
    return 1;
  }
  Join(to, MAX_PATH, dir, "module_path_host.exe");
  Check(CopyFileW(self, to, TRUE), "the host is copied into the folder");
  Join(from, MAX_PATH, here, argv[1]);
  Join(to, MAX_PATH, dir, argv[1]);
  Check(CopyFileW(from, to, TRUE), "the DLL is copied into the folder");

  Join(to, MAX_PATH, dir, "module_path_host.exe");
  _snwprintf(command, sizeof command / sizeof command[0], L"\"%ls\" --child", to);
  command[sizeof command / sizeof command[0] - 1] = L'\0';
  memset(&startup, 0, sizeof startup);
  startup.cb = sizeof startup;
  if (g_failures == 0 &&
      CreateProcessW(to, command, NULL, NULL, FALSE, 0, NULL, dir, &startup, &process)) {
    WaitForSingleObject(process.hThread, INFINITE);
    WaitForSingleObject(process.hProcess, INFINITE);
    GetExitCodeProcess(process.hProcess, &code);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    Check(code == 0, "every check of the copy in the folder passed");
  } else {
    Check(0, "the copy in the folder runs");
  }
  Join(to, MAX_PATH, dir, "probe.txt");
  Check(GetFileAttributesW(to) != INVALID_FILE_ATTRIBUTES,
        "the file made through the answer is in the folder");

  DeleteFileW(to);
  Join(to, MAX_PATH, dir, "module_path_host.exe");
  DeleteFileW(to);
  Join(to, MAX_PATH, dir, argv[1]);
  DeleteFileW(to);
  RemoveDirectoryW(dir);
  if (g_failures == 0) printf("all checks of the module path host passed\n");
  return g_failures;
}
