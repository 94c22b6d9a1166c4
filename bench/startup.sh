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
#
# Where perf is installed, a second measurement follows (as root): exec to
# the entry of the IL loop, read from the kernel's exec and exit events and
# a probe on il_run (by its linker name, which every perf takes), over 60
# runs alternating with /bin/true. The trace file system is mounted in a
# private mount namespace when the machine has it unmounted. Installed perf
# that cannot place the probe ends the script with an error. Last, the
# system calls of one run of the interpreter are counted (strace -f -c),
# where strace is installed.
set -eu
top=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$top/build}" && pwd)
reps=${2:-9}
other=${3:-}
[ -z "$other" ] || other=$(cd "$(dirname "$other")" && pwd)/$(basename "$other")
[ -x "$build/bench/startup_bench" ] || {
  echo "startup: build with -DMOKAL_BENCH=ON first ($build/bench/startup_bench)" >&2; exit 1; }
. "$top/bench/installation.sh"
make_installation startup
trap 'rm -rf "$tmp"' EXIT
printf '.library START 1\n.program 203 FIRST\n        ESC\n' >"$tmp/first.il"
export build top reps other
unshare --ipc --mount sh -c '
  . "$top/bench/installation.sh"
  start_tallyd startup
  "$build/tools/ilasm/ilasm" --store 0 /SYSVOL "$tmp/first.il" >/dev/null
  printf "opvol 0 /SYSVOL\ncreatel 0 0 0 /SCF 2 1 0x011714\n" | "$build/tools/vurncall/vurncall" >/dev/null
  status=0
  KWE_SERVER=1 KWE_REALTTY=/dev/tty1 \
  MOKAL_STARTUP_COMMAND="$build/interp/mokal -s -l START -P FIRST" \
  MOKAL_STARTUP_OTHER="${other:+$other -s -l START -P FIRST}" \
    "$build/bench/startup_bench" --benchmark_repetitions="$reps" \
    --benchmark_enable_random_interleaving=true --benchmark_report_aggregates_only=true || status=$?
  mokal="$build/interp/mokal"
  event=probe_mokal:first_instruction
  if command -v perf >/dev/null 2>&1; then
    [ -e /sys/kernel/tracing/uprobe_events ] || mount -t tracefs nodev /sys/kernel/tracing || {
      echo "startup: perf is installed but the trace file system cannot be mounted" >&2; exit 1; }
    perf probe -q -d "$event" >/dev/null 2>&1 || true
    perf probe -q -x "$mokal" --no-demangle --add "first_instruction=_ZN6interp4core6il_runEv" || {
      echo "startup: perf is installed but cannot place its probe on il_run in $mokal" >&2; exit 1; }
    printf "for i in \$(seq 60); do KWE_SERVER=1 KWE_REALTTY=/dev/tty1 %s -s -l START -P FIRST >/dev/null 2>&1; /bin/true; done\n" \
      "$mokal" >"$tmp/loop.sh"
    perf record -q -o "$tmp/perf.data" -e "$event" -e sched:sched_process_exec -e sched:sched_process_exit \
      -a sh "$tmp/loop.sh" >/dev/null 2>&1 || true
    perf probe -q -d "$event" >/dev/null 2>&1 || true
    # Per pid: the exec, the probe and the exit times; medians in ms.
    perf script -i "$tmp/perf.data" -F comm,pid,time,event 2>/dev/null | awk "
      { t = \$3; sub(/:\$/, \"\", t); p = \$2 }
      /sched_process_exec/ { exec[p] = t; comm[p] = \$1 }
      /first_instruction/ { if (!(p in first)) first[p] = t }
      /sched_process_exit/ { if (p in exec) done[p] = t }
      function median(a, n,   i, j, x) {
        for (i = 2; i <= n; i++) { x = a[i]; for (j = i - 1; j > 0 && a[j] > x; j--) a[j + 1] = a[j]; a[j + 1] = x }
        return n % 2 ? a[(n + 1) / 2] : (a[n / 2] + a[n / 2 + 1]) / 2
      }
      END {
        for (p in done) {
          if (comm[p] == \"mokal\" && (p in first)) { f[++nf] = (first[p] - exec[p]) * 1000; m[++nm] = (done[p] - exec[p]) * 1000 }
          if (comm[p] == \"true\") tr[++nt] = (done[p] - exec[p]) * 1000
        }
        if (nf == 0) { print \"startup: the probe saw no run\"; exit 1 }
        printf \"exec to the first IL instruction: %.2f ms (median of %d)\\n\", median(f, nf), nf
        printf \"exec to exit, mokal:             %.2f ms\\n\", median(m, nm)
        printf \"exec to exit, /bin/true:         %.2f ms (median of %d)\\n\", median(tr, nt), nt
        printf \"first IL instruction / true:     %.2f\\n\", median(f, nf) / median(tr, nt)
      }" || status=1
  else
    echo "startup: perf is not installed; exec to the first instruction is not measured"
  fi
  if command -v strace >/dev/null 2>&1; then
    KWE_SERVER=1 KWE_REALTTY=/dev/tty1 strace -f -c -o "$tmp/calls" "$mokal" -s -l START -P FIRST \
      </dev/null >/dev/null 2>&1 || true
    awk "/^[0-9 .]+ +total\$/ { print \"system calls of one run:         \" \$4 }" "$tmp/calls"
  fi
  exit $status
'
