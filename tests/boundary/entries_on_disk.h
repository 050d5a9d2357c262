/* Counting a Windows host's entries in the log files of a folder, for the C
 * hosts of these tests: each entry holds "<tag> <n>." for a number n below
 * the count the host wrote, and each must be on disk exactly once. */
#ifndef QXCOMMON_TESTS_BOUNDARY_ENTRIES_ON_DISK_H
#define QXCOMMON_TESTS_BOUNDARY_ENTRIES_ON_DISK_H

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <windows.h>

/* Reads every file of `dir` and counts each entry "<tag> <n>." with n from
 * 0 to count - 1; removes the files and `dir`. Answers 1 when each of the
 * `count` entries was there exactly once; otherwise says what was missing
 * and answers 0. */
static int EntriesOnDiskOnceAndClean(const char* dir, const char* tag, int count) {
  char path[MAX_PATH];
  char pattern[64];
  WIN32_FIND_DATAA found;
  HANDLE search;
  unsigned char* seen = (unsigned char*)calloc((size_t)count, 1);
  int missing = 0;
  int twice = 0;
  int first_missing = -1;
  int i;
  if (seen == NULL) return 0;
  snprintf(pattern, sizeof pattern, "%s %%d%%c", tag);
  snprintf(path, sizeof path, "%s\\*", dir);
  search = FindFirstFileA(path, &found);
  if (search != INVALID_HANDLE_VALUE) {
    do {
      FILE* f;
      char line[512];
      if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) continue;
      snprintf(path, sizeof path, "%s\\%s", dir, found.cFileName);
      f = fopen(path, "rb");
      if (f != NULL) {
        while (fgets(line, sizeof line, f) != NULL) {
          const char* at = strstr(line, tag);
          int n;
          char end;
          if (at != NULL && sscanf(at, pattern, &n, &end) == 2 && end == '.' && n >= 0 &&
              n < count && seen[n] < 255) {
            ++seen[n];
          }
        }
        fclose(f);
      }
      DeleteFileA(path);
    } while (FindNextFileA(search, &found));
    FindClose(search);
  }
  RemoveDirectoryA(dir);
  for (i = 0; i < count; ++i) {
    if (seen[i] == 0 && first_missing < 0) first_missing = i;
    if (seen[i] == 0) ++missing;
    if (seen[i] > 1) ++twice;
  }
  free(seen);
  if (missing != 0 || twice != 0) {
    fprintf(stderr,
            "FAILED: of %d entries \"%s N.\" %d are missing (the first is %d) and %d are on disk "
            "more than once\n",
            count, tag, missing, first_missing, twice);
    return 0;
  }
  return 1;
}

#endif /* QXCOMMON_TESTS_BOUNDARY_ENTRIES_ON_DISK_H */
