#!/bin/sh
# Builds the demo installation under ./demo (KWE and MOKALPATH point there)
# and shows it.
set -eu
top=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD:-$top/build}
demo=$top/demo
mkdir -p "$demo/kwe/tmp" "$demo/kwe/log" "$demo/kwe/pid" "$demo/kwe/config" "$demo/data" "$demo/home"
export KWE="$demo/kwe" MOKALPATH="$demo/data" HOME="$demo/home"
echo "demo installation: KWE=$KWE MOKALPATH=$MOKALPATH"
