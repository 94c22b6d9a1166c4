#!/bin/sh
# Throughput of areaload and areadump on a 100 MB host file, beside cat of
# the same file into a file on the same file system, in the same run: each
# command is run in turn, `reps` rounds, and the median time of each is
# given in MB/s. The installation is a throw-away one with its user-number
# server in a private IPC namespace.
# Usage: bench/area_transfer.sh [build directory] [repetitions]   (default: build 5)
set -eu
top=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$top/build}" && pwd)
reps=${2:-5}
[ -x "$build/tools/areaload/areaload" ] || { echo "area_transfer: build first ($build)" >&2; exit 1; }
. "$top/bench/installation.sh"
make_installation area_transfer
trap 'rm -rf "$tmp"' EXIT
export build top reps
unshare --ipc sh -c '
  set -eu
  . "$top/bench/installation.sh"
  start_tallyd area_transfer
  printf "opvol 0 /SYSVOL\ncreatel 0 0 0 BOOKS 3 0 0\n" | "$build/tools/vurncall/vurncall" >/dev/null
  # 100 MB of text lines of 64 characters.
  yes "the quick brown fox jumps over the lazy dog, 0123456789 ABCDEFG" | head -c 104857600 >"$tmp/in.txt"
  mb=100
  now() { date +%s.%N; }
  for r in $(seq "$reps"); do
    t0=$(now); cat "$tmp/in.txt" >"$tmp/cat.out"; t1=$(now)
    "$build/tools/areaload/areaload" -r -p "$tmp/in.txt" -f "0%/SYSVOL%BOOKS%BIG"; t2=$(now)
    "$build/tools/areaload/areadump" -p "$tmp/dump.out" -f "0%/SYSVOL%BOOKS%BIG"; t3=$(now)
    echo "cat $(echo "$t1 - $t0" | bc)"
    echo "areaload $(echo "$t2 - $t1" | bc)"
    echo "areadump $(echo "$t3 - $t2" | bc)"
    # The export gives back what was imported.
    cmp -s "$tmp/in.txt" "$tmp/dump.out" || { echo "area_transfer: the export differs" >&2; exit 1; }
    rm -f "$tmp/cat.out" "$tmp/dump.out"
  done >"$tmp/times"
  for what in cat areaload areadump; do
    grep "^$what " "$tmp/times" | cut -d" " -f2 | sort -n | awk -v w="$what" -v mb="$mb" "
      { t[NR] = \$1 } END { m = NR % 2 ? t[(NR + 1) / 2] : (t[NR / 2] + t[NR / 2 + 1]) / 2;
        printf \"%-9s %8.1f MB/s  (median of %d: %.3f s)\\n\", w, mb / m, NR, m }"
  done
'
