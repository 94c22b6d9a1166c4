#!/bin/sh
# Every benchmark of a sanitizer build run under AddressSanitizer and
# UndefinedBehaviorSanitizer, its repetitions interleaved at random and its
# minimum time short: the check that no benchmark damages memory or depends
# on the order its benchmarks run in. A program fails the check when it
# exits other than 0 (a sanitizer report, a signal), when a sanitizer
# printed a report, or when a benchmark reported an error. The figures are
# a sanitizer build's and are not kept.
#
# The benchmarks run in a throw-away installation with the user-number
# server of the build in a private IPC namespace, so that the start-up and
# user-number benchmarks measure their commands too.
#
# Usage: bench/sanitize.sh [build directory] [repetitions] [benchmark ...]
#   (default: build-san 3, every bench/*_bench.cc). The build is configured
#   with -DMOKAL_BENCH=ON and -DMOKAL_SANITIZE=ON (or -DMOKAL_FUZZ=ON), e.g.
#   cmake -S . -B build-san -G Ninja -DCMAKE_C_COMPILER=clang
#     -DCMAKE_CXX_COMPILER=clang++ -DMOKAL_SANITIZE=ON -DMOKAL_BENCH=ON
set -eu
top=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$top/build-san}" && pwd)
reps=${2:-3}
if [ $# -gt 2 ]; then shift 2; else set --; fi
grep -Eq '^MOKAL_(SANITIZE|FUZZ):BOOL=ON' "$build/CMakeCache.txt" || {
  echo "sanitize: $build is not a sanitizer build (-DMOKAL_SANITIZE=ON)" >&2; exit 1; }
if [ $# -eq 0 ]; then
  set -- $(cd "$top/bench" && ls *_bench.cc | sed 's/\.cc$//')
fi
for program in $(printf "bench/%s " "$@") interp/mokal tallyd/tallyd tools/ilasm/ilasm tools/vurncall/vurncall; do
  [ -x "$build/$program" ] || {
    echo "sanitize: build with -DMOKAL_BENCH=ON first ($build/$program)" >&2; exit 1; }
done
. "$top/bench/installation.sh"
make_installation sanitize
trap 'rm -rf "$tmp"' EXIT
printf '.library START 1\n.program 203 FIRST\n        ESC\n' >"$tmp/first.il"
export build top reps
# halt_on_error: UBSan's reports end the run as the build's -fno-sanitize-recover does.
export ASAN_OPTIONS=detect_leaks=1:halt_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
unshare --ipc sh -c '
  . "$top/bench/installation.sh"
  start_tallyd sanitize
  "$build/tools/ilasm/ilasm" --store 0 /SYSVOL "$tmp/first.il" >/dev/null
  printf "opvol 0 /SYSVOL\ncreatel 0 0 0 /SCF 2 1 0x011714\n" | "$build/tools/vurncall/vurncall" >/dev/null
  command="$build/interp/mokal -s -l START -P FIRST"
  failed=""
  for name; do
    status=0
    start=$(date +%s)
    # The start-up benchmark runs the interpreter as bench/startup.sh does, as
    # both of the commands it compares.
    (
      [ "$name" != startup_bench ] || export KWE_SERVER=1 KWE_REALTTY=/dev/tty1 \
        MOKAL_STARTUP_COMMAND="$command" MOKAL_STARTUP_OTHER="$command"
      exec "$build/bench/$name" --benchmark_repetitions="$reps" --benchmark_enable_random_interleaving=true \
        --benchmark_min_time=0.01
    ) >"$tmp/$name.out" 2>&1 </dev/null || status=$?
    verdict=clean
    if [ $status -ne 0 ]; then
      verdict="exit status $status"
    elif grep -Eq "^(==[0-9]+==)?ERROR: |Sanitizer|runtime error:" "$tmp/$name.out"; then
      verdict="sanitizer report"
    elif grep -q "ERROR OCCURRED" "$tmp/$name.out"; then
      verdict="benchmark error"
    fi
    printf "%-20s %-20s %4d s\n" "$name" "$verdict" $(($(date +%s) - start))
    if [ "$verdict" != clean ]; then
      failed="$failed $name"
      sed "s/^/  $name: /" "$tmp/$name.out" | tail -60
    fi
  done
  [ -z "$failed" ] || { echo "sanitize: failed:$failed" >&2; exit 1; }
' sanitize "$@"
