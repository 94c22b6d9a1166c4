#!/bin/sh
# A user-number request with one client beside a bare message-queue round
# trip, in the same run: the server of the build started in a throw-away
# installation inside a private IPC namespace. The figures are medians of
# the repetitions, interleaved at random.
# Usage: bench/usernum.sh [build directory] [repetitions]   (default: build 9)
set -eu
top=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$top/build}" && pwd)
reps=${2:-9}
[ -x "$build/bench/usernum_bench" ] || {
  echo "usernum: build with -DMOKAL_BENCH=ON first ($build/bench/usernum_bench)" >&2; exit 1; }
. "$top/bench/installation.sh"
make_installation usernum
trap 'rm -rf "$tmp"' EXIT
export build top reps
unshare --ipc sh -c '
  . "$top/bench/installation.sh"
  start_tallyd usernum
  status=0
  "$build/bench/usernum_bench" --benchmark_repetitions="$reps" \
    --benchmark_enable_random_interleaving=true --benchmark_report_aggregates_only=true || status=$?
  exit $status
'
