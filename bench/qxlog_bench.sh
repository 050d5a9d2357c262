#!/usr/bin/env bash
# Measures qxlog pipe and qxlog recv on 2 million 100-byte lines, beside
# svlogd -tt (Debian package runit), rotatelogs (Debian package apache2-utils)
# and a plain cat copy of the same input. Every subject reads the lines
# through a real pipe from cat, as a logging program gets them from the
# program it logs for (a file on standard input lets a reader take large
# pieces at once and flatters the fast ones). Not run by CI. Each figure is
# the median of RUNS runs, with the fastest and the slowest; every run is
# checked to have lost nothing.
#
#   bench/qxlog_bench.sh [BUILD_DIR] [RUNS]     (default build/default, 5)
#
# What the subjects do differ (strace on 1,000 lines): svlogd -tt writes
# once per line, with its stamp, and fsyncs its file at exit; rotatelogs
# writes each piece it reads as it came, without stamps or fsync; qxlog pipe
# stamps every line and hands whole buffers (256 KiB) to the page cache,
# with no fsync: "on disk" for qxlog means handed to the OS. cat copies the
# pipe into a file and is the floor.
#
# recv: loopback senders (SENDERS runs of qxlog replay at once, 1 by
# default, each sending its share of a fallback file that holds the same
# lines as datagrams, unpaced unless RECV_RATE is set) feed qxlog recv into
# dated files. The time runs from the first send until recv has ended after
# SIGTERM with every entry on disk. Datagrams the kernel dropped because the
# receive buffer was full are reported apart, as recv counts them
# (SO_MEMINFO) and as /proc/net/snmp counts them; the receiver itself drops
# none (written = received).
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

# /proc/net/snmp's Udp RcvbufErrors: datagrams dropped for a full receive buffer.
rcvbuf_errors() { awk '/^Udp:/ { if (h) { print $6; exit } h = 1 }' /proc/net/snmp; }

# The receive queue of the UDP socket bound to port $1 (bytes), from /proc/net/udp.
rx_queue() {
  local hex queues
  hex=$(printf '%04X' "$1")
  queues=$(awk -v p=":$hex" '$2 ~ p"$" { print $5; exit }' /proc/net/udp)
  echo $((16#${queues#*:}))
}

# Each subject reads input.txt through a pipe from cat; the time covers
# both, until the subject has exited.
run_cat() {
  local t0 t1
  t0=$(now); cat "$work/input.txt" | cat > "$work/cat.out"; t1=$(now)
  [ "$(wc -l < "$work/cat.out")" -eq "$lines" ] || { echo "cat lost lines" >&2; exit 1; }
  rm -f "$work/cat.out"
  elapsed "$t0" "$t1"
}

run_svlogd() {
  local t0 t1
  rm -rf "$work/sv"; mkdir -p "$work/sv"
  echo s0 > "$work/sv/config"   # no rotation: every line stays in current
  t0=$(now); cat "$work/input.txt" | svlogd -tt "$work/sv"; t1=$(now)
  [ "$(wc -l < "$work/sv/current")" -eq "$lines" ] || { echo "svlogd lost lines" >&2; exit 1; }
  rm -rf "$work/sv"
  elapsed "$t0" "$t1"
}

run_rotatelogs() {
  local t0 t1
  rm -rf "$work/rl"; mkdir -p "$work/rl"
  # A new file a day, as qxlog pipe makes them.
  t0=$(now); cat "$work/input.txt" | rotatelogs "$work/rl/bench_%Y_%m_%d.log" 86400; t1=$(now)
  [ "$(count_lines "$work/rl")" -eq "$lines" ] || { echo "rotatelogs lost lines" >&2; exit 1; }
  rm -rf "$work/rl"
  elapsed "$t0" "$t1"
}

run_pipe() {
  local t0 t1
  rm -rf "$work/qp"
  t0=$(now); cat "$work/input.txt" | "$qxlog" pipe -d "$work/qp" -n bench; t1=$(now)
  [ "$(count_lines "$work/qp")" -eq "$lines" ] || { echo "qxlog pipe lost lines" >&2; exit 1; }
  rm -rf "$work/qp"
  elapsed "$t0" "$t1"
}

# Prints "seconds received written recv_kernel_drops snmp_drops". With
# "null" as $1, recv writes to /dev/null instead of files: what the senders
# alone allow.
run_recv() {
  local t0 t1 pid port snmp0 snmp1 summary
  rm -rf "$work/qr"
  if [ "${1:-files}" = null ]; then
    "$qxlog" recv -p 0 --stdout > /dev/null 2> "$work/recv.err" &
  else
    "$qxlog" recv -p 0 -d "$work/qr" -n bench 2> "$work/recv.err" &
  fi
  pid=$!
  for _ in $(seq 100); do
    port=$(sed -n 's/.*receiving on 127\.0\.0\.1:\([0-9]*\),.*/\1/p' "$work/recv.err")
    [ -n "$port" ] && break
    sleep 0.05
  done
  [ -n "$port" ] || { echo "qxlog recv did not start" >&2; cat "$work/recv.err" >&2; exit 1; }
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
  wait "$pid"
  t1=$(now)
  snmp1=$(rcvbuf_errors)
  summary=$(grep 'datagrams received' "$work/recv.err")
  local received written drops
  received=$(sed 's/.*: \([0-9]*\) datagrams received.*/\1/' <<< "$summary")
  written=$(sed -E 's/.* ([0-9]+) (written|handed to the logger),.*/\1/' <<< "$summary")
  drops=$(sed 's/.* \([0-9]*\) dropped by the kernel.*/\1/' <<< "$summary")
  [ "$received" -eq "$written" ] || { echo "qxlog recv dropped datagrams itself" >&2; exit 1; }
  if [ "${1:-files}" != null ]; then
    [ "$(count_lines "$work/qr")" -eq "$written" ] || { echo "qxlog recv lost entries" >&2; exit 1; }
  fi
  rm -rf "$work/qr"
  echo "$(elapsed "$t0" "$t1") $received $written $drops $((snmp1 - snmp0))"
}

median() { sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
lowest() { sort -g | head -1; }
highest() { sort -g | tail -1; }

declare -A times rates
recv_lines=()
null_lines=()
for r in $(seq "$runs"); do
  times[cat]+="$(run_cat) "
  times[svlogd]+="$(run_svlogd) "
  times[rotatelogs]+="$(run_rotatelogs) "
  times[pipe]+="$(run_pipe) "
  recv_lines+=("$(run_recv files)")
  null_lines+=("$(run_recv null)")
  echo "run $r done" >&2
done
for line in "${recv_lines[@]}"; do
  read -r s received _ _ _ <<< "$line"
  times[recv]+="$s "
  rates[recv]+="$(echo "$received / $s" | bc -l) "
done
for line in "${null_lines[@]}"; do
  read -r s received _ _ _ <<< "$line"
  times[null]+="$s "
  rates[null]+="$(echo "$received / $s" | bc -l) "
done

echo "$lines lines of 100 bytes, median of $runs runs (fastest, slowest); recv from $senders sender(s)"
printf '%-22s %10s %10s %10s %14s\n' "" "median s" "min s" "max s" "M lines/s"
# (for recv: datagrams received a second, median of the runs)
for k in cat svlogd rotatelogs pipe recv null; do
  med=$(tr ' ' '\n' <<< "${times[$k]}" | grep . | median)
  lo=$(tr ' ' '\n' <<< "${times[$k]}" | grep . | lowest)
  hi=$(tr ' ' '\n' <<< "${times[$k]}" | grep . | highest)
  case $k in
    cat) name="cat | cat > file" ;; svlogd) name="cat | svlogd -tt" ;;
    rotatelogs) name="cat | rotatelogs" ;; pipe) name="cat | qxlog pipe" ;;
    recv) name="qxlog recv (received)" ;; null) name="recv to /dev/null" ;;
  esac
  if [ "$k" = recv ] || [ "$k" = null ]; then
    rate=$(tr ' ' '\n' <<< "${rates[$k]}" | grep . | median)
  else
    rate=$(echo "$lines / $med" | bc -l)
  fi
  printf '%-22s %10.3f %10.3f %10.3f %14.2f\n' "$name" "$med" "$lo" "$hi" "$(echo "$rate / 1000000" | bc -l)"
done
echo "recv runs (seconds received written kernel-drops-by-recv kernel-drops-by-snmp):"
printf '  %s\n' "${recv_lines[@]}"
echo "recv to /dev/null runs (same columns):"
printf '  %s\n' "${null_lines[@]}"
