#!/usr/bin/env bash
# Measures qxlog pipe and qxlog recv on 2 million 100-byte lines, beside
# svlogd -tt (Debian package runit), rotatelogs (Debian package apache2-utils),
# ts (Debian package moreutils) and a plain cat copy of the same input. Every
# subject reads the lines through a real pipe from cat, as a logging program
# gets them from the program it logs for (a file on standard input lets a
# reader take large pieces at once and flatters the fast ones). Not run by CI.
# Each figure is the median of RUNS runs, with the fastest and the slowest;
# every run is checked to have lost nothing. The header names the cores the
# script may run on; taskset -c 0 bench/qxlog_bench.sh measures one core.
#
#   bench/qxlog_bench.sh [BUILD_DIR] [RUNS]     (default build/default, 5)
#
# Columns: the wall time from the first line fed until the subject has
# exited (for recv: until it has ended after SIGTERM with every entry
# written), and the CPU time (user and system) of the subject's own
# processes and threads, not of the cat that feeds it nor of recv's senders.
#
# What the subjects do differ (strace on 1,000 lines): svlogd -tt writes
# once per line, with its stamp, and fsyncs its file at exit; rotatelogs
# writes each piece it reads as it came, without stamps or fsync; ts stamps
# each line (to the microsecond with '%.T', as docs/qxlog.md suggests in
# front of qxlog pipe) and writes through stdio; qxlog pipe stamps every line
# and hands whole buffers (256 KiB) to the page cache, with no fsync: "on
# disk" for qxlog means handed to the OS. cat copies the pipe into a file and
# is the floor.
#
# recv: loopback senders (SENDERS runs of qxlog replay at once, 1 by
# default, each sending its share of a fallback file that holds the same
# lines as datagrams, unpaced unless RECV_RATE is set) feed qxlog recv into
# dated files, and into /dev/null with --stdout. The time runs from the
# first send until recv has ended after SIGTERM. Datagrams the kernel
# dropped because the receive buffer was full are reported apart, as recv
# counts them (SO_MEMINFO) and as /proc/net/snmp counts them; the receiver
# itself drops none (handed on = received).
#
# Why recv --stdout takes longer than recv into files on one core, although
# it writes to /dev/null. Measured with this script (2 million datagrams, one
# sender, median of 5 runs): under taskset -c 0, 8.40 s to /dev/null against
# 7.35 s into files, recv's CPU 3.18 s against 2.33 s; on 15 cores the order
# turns, 5.92 s against 6.48 s (CPU 2.40 s against 3.25 s). To standard
# output recv writes what it has gathered before every wait for datagrams,
# so that a reader sees each line at once. On one core recv and its sender
# take turns and a wake-up brings a few datagrams: perf stat (one run each,
# taskset -c 0) counted 494,000 writes and 491,000 polls for the 2 million
# datagrams to /dev/null, about 4 lines a write, against 1,194 writes (the
# file logger's buffers of up to 256 KiB, written by the library's thread)
# and 255,000 polls into files. With free cores the library's thread runs
# beside recv, and recv into files spends 0.85 s more CPU in all (its two
# threads) than recv to /dev/null.
set -euo pipefail
cd "$(dirname "$0")/.."

build=${1:-build/default}
runs=${2:-5}
lines=${LINES_TOTAL:-2000000}
qxlog=$build/tools/qxlog/qxlog
[ -x "$qxlog" ] || { echo "no $qxlog: build the default preset first" >&2; exit 1; }
command -v svlogd >/dev/null || { echo "svlogd missing: apt-get install runit" >&2; exit 1; }
command -v rotatelogs >/dev/null ||
  { echo "rotatelogs missing: apt-get install apache2-utils" >&2; exit 1; }
command -v ts >/dev/null || { echo "ts missing: apt-get install moreutils" >&2; exit 1; }
command -v python3 >/dev/null || { echo "python3 is needed to make the inputs" >&2; exit 1; }

work=$(mktemp -d "${TMPDIR:-/tmp}/qxlog-bench-XXXXXX")
trap 'rm -rf "$work"' EXIT

# 2 million lines of 99 characters and a line feed; the same lines (without
# the line feed) as the datagrams of a UDP fallback file.
senders=${SENDERS:-1}
python3 - "$work" "$lines" "$senders" <<'EOF'
import struct, sys
work, count, senders = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
filler = "x" * 89
udp = [open("%s/fallback%d.bin" % (work, k), "wb") for k in range(senders)]
with open(work + "/input.txt", "w") as text:
    for i in range(count):
        line = "%09d %s" % (i, filler)
        text.write(line + "\n")
        payload = line.encode()
        datagram = struct.pack("<I", 24 + len(payload)) + b"2025-03-09 14:05:09\0" + payload
        udp[i * senders // count].write(datagram)
for f in udp:
    f.close()
EOF

now() { date +%s.%N; }
elapsed() { echo "$2 - $1" | bc -l; }

# Lines in the files of a directory.
count_lines() { cat "$1"/* | wc -l; }

# The user and system seconds of the children in the output of bash's
# times (its second line, "0m1.250s 0m0.310s"), added up.
children_cpu() {
  sed -n 2p "$1" | awk '{
    total = 0
    for (i = 1; i <= 2; i++) { split($i, p, "m"); sub("s", "", p[2]); total += p[1] * 60 + p[2] }
    print total
  }'
}

# /proc/net/snmp's Udp RcvbufErrors: datagrams dropped for a full receive buffer.
rcvbuf_errors() { awk '/^Udp:/ { if (h) { print $6; exit } h = 1 }' /proc/net/snmp; }

# The receive queue of the UDP socket bound to port $1 (bytes), from /proc/net/udp.
rx_queue() {
  local hex queues
  hex=$(printf '%04X' "$1")
  queues=$(awk -v p=":$hex" '$2 ~ p"$" { print $5; exit }' /proc/net/udp)
  echo $((16#${queues#*:}))
}

# Runs the subject, the words after the output directory $1 ("" for a
# subject that writes to standard output, which then goes to $1.out), with
# input.txt piped in from cat; prints "seconds cpu". The subject runs in a
# subshell of its own whose times give its CPU alone.
measure() {
  local out=$1 t0 t1
  shift
  t0=$(now)
  if [ -z "$out" ]; then
    cat "$work/input.txt" | { "$@" > "$work/stdout.out"; times > "$work/cpu"; }
  else
    cat "$work/input.txt" | { "$@"; times > "$work/cpu"; }
  fi
  t1=$(now)
  echo "$(elapsed "$t0" "$t1") $(children_cpu "$work/cpu")"
}

# Checks that $2 lines reached the output; $1 names the subject.
expect_lines() {
  [ "$2" -eq "$lines" ] || { echo "$1 lost lines: $2 of $lines" >&2; exit 1; }
}

run_cat() {
  local r
  r=$(measure "" cat)
  expect_lines cat "$(wc -l < "$work/stdout.out")"
  rm -f "$work/stdout.out"
  echo "$r"
}

run_svlogd() {
  local r
  rm -rf "$work/sv"; mkdir -p "$work/sv"
  echo s0 > "$work/sv/config"   # no rotation: every line stays in current
  r=$(measure "$work/sv" svlogd -tt "$work/sv")
  expect_lines svlogd "$(wc -l < "$work/sv/current")"
  rm -rf "$work/sv"
  echo "$r"
}

run_rotatelogs() {
  local r
  rm -rf "$work/rl"; mkdir -p "$work/rl"
  # A new file a day, as qxlog pipe makes them.
  r=$(measure "$work/rl" rotatelogs "$work/rl/bench_%Y_%m_%d.log" 86400)
  expect_lines rotatelogs "$(count_lines "$work/rl")"
  rm -rf "$work/rl"
  echo "$r"
}

run_ts() {
  local r
  r=$(measure "" ts '%.T')
  expect_lines ts "$(wc -l < "$work/stdout.out")"
  rm -f "$work/stdout.out"
  echo "$r"
}

run_pipe() {
  local r
  rm -rf "$work/qp"
  r=$(measure "$work/qp" "$qxlog" pipe -d "$work/qp" -n bench)
  expect_lines "qxlog pipe" "$(count_lines "$work/qp")"
  rm -rf "$work/qp"
  echo "$r"
}

# ts and qxlog pipe, both counted.
ts_into_pipe() { ts '%.T' | "$qxlog" pipe -d "$work/tp" -n bench; }
run_ts_pipe() {
  local r
  rm -rf "$work/tp"
  r=$(measure "$work/tp" ts_into_pipe)
  expect_lines "ts | qxlog pipe" "$(count_lines "$work/tp")"
  rm -rf "$work/tp"
  echo "$r"
}

# Prints "seconds cpu received handed_on recv_kernel_drops snmp_drops". With
# "null" as $1, recv writes to /dev/null (--stdout) instead of files.
run_recv() {
  local t0 t1 pid wrapper port snmp0 snmp1 summary
  rm -rf "$work/qr" "$work/recv.pid" "$work/recv.cpu"
  : > "$work/recv.err"
  # In a subshell of its own, whose times give recv's CPU once it has ended.
  (
    if [ "${1:-files}" = null ]; then
      "$qxlog" recv -p 0 --stdout > /dev/null 2> "$work/recv.err" &
    else
      "$qxlog" recv -p 0 -d "$work/qr" -n bench 2> "$work/recv.err" &
    fi
    echo $! > "$work/recv.pid"
    wait $!
    times > "$work/recv.cpu"
  ) &
  wrapper=$!
  for _ in $(seq 100); do
    port=$(sed -n 's/.*receiving on 127\.0\.0\.1:\([0-9]*\),.*/\1/p' "$work/recv.err")
    [ -n "$port" ] && [ -s "$work/recv.pid" ] && break
    sleep 0.05
  done
  [ -n "$port" ] || { echo "qxlog recv did not start" >&2; cat "$work/recv.err" >&2; exit 1; }
  pid=$(cat "$work/recv.pid")
  snmp0=$(rcvbuf_errors)
  t0=$(now)
  local k senderPids=()
  for k in $(seq 0 $((senders - 1))); do
    "$qxlog" replay "$work/fallback$k.bin" --to "127.0.0.1:$port" ${RECV_RATE:+--rate "$RECV_RATE"} > /dev/null &
    senderPids+=($!)
  done
  wait "${senderPids[@]}"
  # Wait until recv has taken everything the kernel holds for it.
  while [ "$(rx_queue "$port")" != 0 ]; do sleep 0.001; done
  kill -TERM "$pid"
  wait "$wrapper"
  t1=$(now)
  snmp1=$(rcvbuf_errors)
  summary=$(grep 'datagrams received' "$work/recv.err")
  local received handed drops
  received=$(sed 's/.*: \([0-9]*\) datagrams received.*/\1/' <<< "$summary")
  handed=$(sed -E 's/.* ([0-9]+) (written|handed to the logger),.*/\1/' <<< "$summary")
  drops=$(sed 's/.* \([0-9]*\) dropped by the kernel.*/\1/' <<< "$summary")
  [ "$received" -eq "$handed" ] || { echo "qxlog recv dropped datagrams itself" >&2; exit 1; }
  if [ "${1:-files}" != null ]; then
    [ "$(count_lines "$work/qr")" -eq "$handed" ] || { echo "qxlog recv lost entries" >&2; exit 1; }
  fi
  rm -rf "$work/qr"
  echo "$(elapsed "$t0" "$t1") $(children_cpu "$work/recv.cpu") $received $handed $drops $((snmp1 - snmp0))"
}

median() { sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
lowest() { sort -g | head -1; }
highest() { sort -g | tail -1; }

subjects=(cat svlogd rotatelogs ts pipe ts_pipe recv null)
declare -A times cpus rates
recv_lines=()
null_lines=()
for r in $(seq "$runs"); do
  for k in cat svlogd rotatelogs ts pipe ts_pipe; do
    read -r s c <<< "$(run_$k)"
    times[$k]+="$s "
    cpus[$k]+="$c "
  done
  recv_lines+=("$(run_recv files)")
  null_lines+=("$(run_recv null)")
  echo "run $r done" >&2
done
for line in "${recv_lines[@]}"; do
  read -r s c received _ <<< "$line"
  times[recv]+="$s "
  cpus[recv]+="$c "
  rates[recv]+="$(echo "$received / $s" | bc -l) "
done
for line in "${null_lines[@]}"; do
  read -r s c received _ <<< "$line"
  times[null]+="$s "
  cpus[null]+="$c "
  rates[null]+="$(echo "$received / $s" | bc -l) "
done

column() { tr ' ' '\n' <<< "$1" | grep . | "$2"; }
model=$(awk -F': ' '/^model name/ { print $2; exit }' /proc/cpuinfo)
echo "$lines lines of 100 bytes, median of $runs runs (fastest, slowest); recv from $senders sender(s)"
echo "on $(nproc) core(s) (CPUs $(awk '/^Cpus_allowed_list/ { print $2 }' /proc/self/status) of $(getconf _NPROCESSORS_ONLN)): ${model:-unknown}"
printf '%-22s %10s %10s %10s %10s %14s\n' "" "median s" "min s" "max s" "CPU s" "M lines/s"
# (for recv: datagrams received a second, median of the runs)
for k in "${subjects[@]}"; do
  med=$(column "${times[$k]}" median)
  lo=$(column "${times[$k]}" lowest)
  hi=$(column "${times[$k]}" highest)
  cpu=$(column "${cpus[$k]}" median)
  case $k in
    cat) name="cat | cat > file" ;; svlogd) name="cat | svlogd -tt" ;;
    rotatelogs) name="cat | rotatelogs" ;; ts) name="cat | ts > file" ;;
    pipe) name="cat | qxlog pipe" ;; ts_pipe) name="cat | ts | qxlog pipe" ;;
    recv) name="qxlog recv (received)" ;; null) name="recv to /dev/null" ;;
  esac
  if [ "$k" = recv ] || [ "$k" = null ]; then
    rate=$(column "${rates[$k]}" median)
  else
    rate=$(echo "$lines / $med" | bc -l)
  fi
  printf '%-22s %10.3f %10.3f %10.3f %10.3f %14.2f\n' "$name" "$med" "$lo" "$hi" "$cpu" \
    "$(echo "$rate / 1000000" | bc -l)"
done
echo "recv runs (seconds cpu received handed-on kernel-drops-by-recv kernel-drops-by-snmp):"
printf '  %s\n' "${recv_lines[@]}"
echo "recv to /dev/null runs (same columns):"
printf '  %s\n' "${null_lines[@]}"
