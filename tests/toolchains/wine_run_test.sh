#!/bin/sh
# Checks wine-run.sh with a stand-in for wine that answers a planned exit
# status and output for each run. Usage: wine_run_test.sh <wine-run.sh>
script=$1
work=$(mktemp -d) || exit 1
trap 'rm -rf "$work"' EXIT
mkdir "$work/bin"
# The stand-in: run n takes line n of $work/plan, "<status> <output line>".
cat >"$work/bin/wine" <<'STANDIN'
#!/bin/sh
n=$(($(cat "$PLAN_DIR/runs" 2>/dev/null || echo 0) + 1))
echo "$n" >"$PLAN_DIR/runs"
line=$(sed -n "${n}p" "$PLAN_DIR/plan")
echo "${line#* }"
exit "${line%% *}"
STANDIN
chmod +x "$work/bin/wine"

checks=0
failures=0
passed='[  PASSED  ] 3 tests.'
# case: expected status, expected runs, whether an event is told, plan lines
check() {
  name=$1 want_status=$2 want_runs=$3 want_event=$4
  shift 4
  checks=$((checks + 1))
  rm -f "$work/runs" "$work/events"
  printf '%s\n' "$@" >"$work/plan"
  PATH="$work/bin:$PATH" PLAN_DIR=$work QXCOMMON_WINE_EVENTS=$work/events \
    sh "$script" some_test.exe --gtest_filter=A.B >"$work/out" 2>"$work/err"
  status=$?
  runs=$(cat "$work/runs")
  event=no
  if [ -s "$work/events" ] && grep -q 'some_test.exe' "$work/events" &&
    grep -q 'wine-run.sh: ' "$work/err"; then
    event=yes
  fi
  if [ "$status" != "$want_status" ] || [ "$runs" != "$want_runs" ] ||
    [ "$event" != "$want_event" ]; then
    echo "FAILED: $name: status $status (want $want_status), runs $runs" \
      "(want $want_runs), event told: $event (want $want_event)"
    failures=$((failures + 1))
  fi
}

check "a passing run" 0 1 no "0 $passed"
check "a failing run" 1 1 no "1 [  FAILED  ] A.B"
check "a Windows exception" 3 1 no "3 $passed"
check "Wine's crash after a pass, then a clean run" 0 2 yes "139 $passed" "0 $passed"
check "Wine's crash after a pass, twice" 139 2 yes "139 $passed" "139 $passed"
check "Wine's crash after a pass, then a failure" 1 2 yes "139 $passed" "1 [  FAILED  ] A.B"
check "a crash with a failed test" 139 1 no "139 [  FAILED  ] A.B"
check "a crash before any summary" 139 1 no "139 Running main()"

echo "$((checks - failures)) passed, $failures failed"
[ "$failures" -eq 0 ]
