#!/usr/bin/env bash
# Counts with callgrind the instructions that qxcommon's logger thread runs
# per entry, and the host thread's for comparison: one host (the main thread
# of bench/thread_instructions_host) writes ENTRIES entries of 100 bytes,
# lossless (a refused entry is retried after a yield), through one file
# logger. The logger thread is the thread other than main with the most
# instructions. A second run with 1 entry gives what starting and ending
# cost alone; the net figures leave it out. CI runs it with 2,000 entries
# (bench.ThreadInstructions).
#
#   bench/thread_instructions.sh BUILD_DIR [ENTRIES]     (default 200000)
#
# Needs valgrind (Debian package valgrind) and the target
# thread_instructions_host built in BUILD_DIR (e.g. build/default).
set -euo pipefail

build=${1:?usage: $0 BUILD_DIR [ENTRIES]}
entries=${2:-200000}
host=$build/bench/thread_instructions_host
[ -x "$host" ] || { echo "no $host: build the target thread_instructions_host first" >&2; exit 1; }
command -v valgrind >/dev/null || { echo "valgrind missing: apt-get install valgrind" >&2; exit 1; }
case $entries in '' | *[!0-9]* | 0 | 1) echo "ENTRIES must be a number above 1" >&2; exit 1 ;; esac

work=$(mktemp -d "${TMPDIR:-/tmp}/qxinstructions-XXXXXX")
trap 'rm -rf "$work"' EXIT

# Runs the host under callgrind with `$2` entries into $work/$1; prints one
# line "thread instructions" for each thread (thread 1 is main).
count() {
  local dir=$work/$1 n=$2
  mkdir -p "$dir/log"
  valgrind --tool=callgrind --separate-threads=yes --callgrind-out-file="$dir/callgrind.out" \
    "$host" "$dir/log" "$n" >"$dir/host.txt" 2>"$dir/valgrind.txt" ||
    { echo "the host failed under valgrind:" >&2; cat "$dir/valgrind.txt" >&2; exit 1; }
  local lines
  lines=$(cat "$dir"/log/* | wc -l)
  [ "$lines" -eq "$n" ] || { echo "$n entries written, $lines lines on disk" >&2; exit 1; }
  local file
  for file in "$dir"/callgrind.out-*; do
    awk '/^thread:/ { t = $2 } /^summary:/ { s = $2 } END { print t, s }' "$file"
  done
}

count full "$entries" >"$work/full.txt"
count one 1 >"$work/one.txt"

# The thread other than main with the most instructions, in each run.
logger_full=$(awk '$1 != 1' "$work/full.txt" | sort -k2,2n | tail -n 1)
logger_one=$(awk '$1 != 1' "$work/one.txt" | sort -k2,2n | tail -n 1)
host_full=$(awk '$1 == 1 { print $2 }' "$work/full.txt")
host_one=$(awk '$1 == 1 { print $2 }' "$work/one.txt")
[ -n "$logger_full" ] || { echo "callgrind saw no thread besides main" >&2; exit 1; }

refused=$(awk '{ print $4 }' "$work/full/host.txt")
echo "callgrind, 1 host (the main thread), 100 B entries, lossless: $entries entries," \
  "$refused refused and retried"
awk -v n="$entries" -v lf="${logger_full#* }" -v lo="${logger_one#* }" \
    -v hf="$host_full" -v ho="$host_one" -v threads="$(wc -l <"$work/full.txt")" 'BEGIN {
  printf "  %-16s %14s %12s %22s\n", "thread", "instructions", "per entry", "net of a 1-entry run"
  printf "  %-16s %14d %12.1f %22.1f\n", "logger thread", lf, lf / n, (lf - lo) / (n - 1)
  printf "  %-16s %14d %12.1f %22.1f\n", "host (main)", hf, hf / n, (hf - ho) / (n - 1)
  printf "  threads seen: %d\n", threads
}'
