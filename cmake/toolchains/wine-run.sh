#!/bin/sh
# Runs a test program under Wine for CTest (the cross build's emulator) and
# answers its exit status, with one exception. Wine 8 now and then kills
# itself with SIGSEGV (exit status 139) inside its own ntdll.so, in the
# signal handling by which it ends a process's threads, after the program
# has ended. When that happens to a GoogleTest program whose every test
# passed, the program is run once more, and it counts as passed only when
# that second run exits 0. A fault in the program itself never looks like
# this: Wine turns it into a Windows exception with an exit code of its own.
#
# Each such event is told on standard error (CTest's log keeps it) and, when
# QXCOMMON_WINE_EVENTS names a file, appended to that file, which .ci/run
# prints on the console.
output=$(mktemp) || exit 1
trap 'rm -f "$output"' EXIT

run() {
  wine "$@" >"$output" 2>&1
  status=$?
  cat "$output"
}

tell() {
  echo "wine-run.sh: $*" >&2
  if [ -n "${QXCOMMON_WINE_EVENTS:-}" ]; then
    echo "$*" >>"$QXCOMMON_WINE_EVENTS"
  fi
}

run "$@"
if [ "$status" -eq 139 ] && grep -q '^\[  PASSED  \]' "$output" &&
  ! grep -q '^\[  FAILED  \]' "$output"; then
  first="Wine crashed (SIGSEGV) after every test had passed in: $*"
  run "$@"
  if [ "$status" -eq 0 ]; then
    tell "$first; the second run passed"
  else
    tell "$first; the second run exited $status: failed"
  fi
fi
exit "$status"
