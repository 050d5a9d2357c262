#!/bin/sh
# Runs a test program under Wine for CTest (the cross build's emulator) and
# answers its exit status, with one exception. Wine 8 now and then kills
# itself with SIGSEGV inside its own ntdll.so, in the signal handling by
# which it ends a process's threads, after the program has ended. When that
# happens to a GoogleTest program whose every test passed, the run counts as
# passed and says so. A fault in the program itself never looks like this:
# Wine turns it into a Windows exception with an exit code of its own.
output=$(mktemp) || exit 1
wine "$@" >"$output" 2>&1
status=$?
cat "$output"
if [ "$status" -eq 139 ] && grep -q '^\[  PASSED  \]' "$output" &&
  ! grep -q '^\[  FAILED  \]' "$output"; then
  echo "wine-run.sh: Wine crashed (SIGSEGV) after every test had passed; counted as passed" >&2
  status=0
fi
rm -f "$output"
exit "$status"
