#!/bin/sh
# Peak resident memory of one interpreter running a small program: the demo
# program stored in a throw-away installation, run with the user-number
# server in a private IPC namespace, measured by GNU time (%M, in KB).
# Usage: bench/footprint.sh [build directory]   (default: build)
set -eu
top=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$top/build}" && pwd)
[ -x /usr/bin/time ] || { echo "footprint: needs GNU time (/usr/bin/time)" >&2; exit 1; }
. "$top/bench/installation.sh"
make_installation footprint
trap 'rm -rf "$tmp"' EXIT
export build top
unshare --ipc sh -c '
  . "$top/bench/installation.sh"
  start_tallyd footprint
  "$build/tools/ilasm/ilasm" --store 0 /SYSVOL "$top/scripts/demo.il" >/dev/null
  printf "opvol 0 /SYSVOL\ncreatel 0 0 0 /SCF 2 1 0x011714\n" | "$build/tools/vurncall/vurncall" >/dev/null
  status=0
  KWE_SERVER=1 /usr/bin/time -f "mokal peak RSS: %M KB" -o "$tmp/rss" \
    "$build/interp/mokal" -s -l DEMO -P HELLO </dev/null >/dev/null 2>&1 || status=$?
  cat "$tmp/rss"
  [ $status -eq 0 ] || { echo "footprint: mokal exit status $status" >&2; exit 1; }
'
