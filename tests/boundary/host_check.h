/* The check of the C hosts of these tests: a failed check says what failed
 * on stderr and counts; the host's exit code is the count. */
#ifndef QXCOMMON_TESTS_BOUNDARY_HOST_CHECK_H
#define QXCOMMON_TESTS_BOUNDARY_HOST_CHECK_H

#include <stdio.h>

static int g_failures = 0;

static inline void Check(int ok, const char* what) {
  if (!ok) {
    ++g_failures;
    fprintf(stderr, "FAILED: %s\n", what);
  }
}

#endif
