#!/bin/sh
# Peak resident memory of one interpreter running a small program: the demo
# program stored in a throw-away installation, run with the user-number
# server in a private IPC namespace, measured by GNU time (%M, in KB).
# Usage: bench/footprint.sh [build directory]   (default: build)
set -eu
top=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$top/build}" && pwd)
[ -x /usr/bin/time ] || { echo "footprint: needs GNU time (/usr/bin/time)" >&2; exit 1; }
tmp=$(mktemp -d "${TMPDIR:-/tmp}/footprint.XXXXXX")
trap 'rm -rf "$tmp"' EXIT
mkdir -p "$tmp/kwe/tmp" "$tmp/kwe/log" "$tmp/kwe/pid" "$tmp/kwe/config" "$tmp/kwe/bin" \
  "$tmp/data/0.device/%sysvol" "$tmp/home"
cp "$top/tests/support/bin/"* "$tmp/kwe/bin/"
export KWE="$tmp/kwe" MOKALPATH="$tmp/data" HOME="$tmp/home" build top tmp
unshare --ipc sh -c '
  PATH="$KWE/bin:$build/tallyd:$PATH"
  tallyd -p 0 2>>"$tmp/tallyd.err" &
  tries=0
  until ipcs -s | grep -qi 0x01474747; do
    tries=$((tries + 1))
    [ $tries -le 100 ] || { echo "footprint: tallyd did not start" >&2; exit 1; }
    sleep 0.05
  done
  "$build/tools/ilasm/ilasm" --store 0 /SYSVOL "$top/scripts/demo.il" >/dev/null
  printf "opvol 0 /SYSVOL\ncreatel 0 0 0 /SCF 2 1 0x011714\n" | "$build/tools/vurncall/vurncall" >/dev/null
  status=0
  KWE_SERVER=1 /usr/bin/time -f "mokal peak RSS: %M KB" -o "$tmp/rss" \
    "$build/interp/mokal" -s -l DEMO -P HELLO </dev/null >/dev/null 2>&1 || status=$?
  tallyd -k >/dev/null 2>&1 || true
  cat "$tmp/rss"
  [ $status -eq 0 ] || { echo "footprint: mokal exit status $status" >&2; exit 1; }
'
