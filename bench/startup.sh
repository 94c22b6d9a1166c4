#!/bin/sh
# Start-up time of the interpreter beside /bin/true, in the same run: a
# program of one instruction (ESC) stored in a throw-away installation, run
# with KWE_REALTTY set (no terminal-line look-up) and the user-number server
# in a private IPC namespace. The figures are medians of the repetitions.
# Repetitions of the commands are interleaved at random, so that a change in
# the machine's load falls on all of them alike.
# Usage: bench/startup.sh [build directory] [repetitions] [other mokal]
#   (default: build 9); a third argument, another build's mokal, is timed
#   beside the first on the same program.
set -eu
top=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$top/build}" && pwd)
reps=${2:-9}
other=${3:-}
[ -z "$other" ] || other=$(cd "$(dirname "$other")" && pwd)/$(basename "$other")
[ -x "$build/bench/startup_bench" ] || {
  echo "startup: build with -DMOKAL_BENCH=ON first ($build/bench/startup_bench)" >&2; exit 1; }
tmp=$(mktemp -d "${TMPDIR:-/tmp}/startup.XXXXXX")
trap 'rm -rf "$tmp"' EXIT
mkdir -p "$tmp/kwe/tmp" "$tmp/kwe/log" "$tmp/kwe/pid" "$tmp/kwe/config" "$tmp/kwe/bin" \
  "$tmp/data/0.device/%sysvol" "$tmp/home"
cp "$top/tests/support/bin/"* "$tmp/kwe/bin/"
printf '.library START 1\n.program 203 FIRST\n        ESC\n' >"$tmp/first.il"
export KWE="$tmp/kwe" MOKALPATH="$tmp/data" HOME="$tmp/home" build top tmp reps other
unshare --ipc sh -c '
  PATH="$KWE/bin:$build/tallyd:$PATH"
  tallyd -p 0 2>>"$tmp/tallyd.err" &
  tries=0
  until ipcs -s | grep -qi 0x01474747; do
    tries=$((tries + 1))
    [ $tries -le 100 ] || { echo "startup: tallyd did not start" >&2; exit 1; }
    sleep 0.05
  done
  "$build/tools/ilasm/ilasm" --store 0 /SYSVOL "$tmp/first.il" >/dev/null
  printf "opvol 0 /SYSVOL\ncreatel 0 0 0 /SCF 2 1 0x011714\n" | "$build/tools/vurncall/vurncall" >/dev/null
  status=0
  KWE_SERVER=1 KWE_REALTTY=/dev/tty1 \
  MOKAL_STARTUP_COMMAND="$build/interp/mokal -s -l START -P FIRST" \
  MOKAL_STARTUP_OTHER="${other:+$other -s -l START -P FIRST}" \
    "$build/bench/startup_bench" --benchmark_repetitions="$reps" \
    --benchmark_enable_random_interleaving=true --benchmark_report_aggregates_only=true || status=$?
  tallyd -k >/dev/null 2>&1 || true
  exit $status
'
