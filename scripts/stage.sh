#!/bin/sh
# stage.sh LOG NAME COMMAND...: runs COMMAND as a stage of `make test`,
# prints at its end how long it took (wall clock, and processor time: user
# plus system time of everything it ran) and adds that line to LOG, so that
# the run can list every stage at its end. Exits with COMMAND's status.
set -u
log=$1 name=$2
shift 2
mkdir -p "$(dirname "$log")"
times=$(mktemp)
/usr/bin/time -o "$times" -f "%e %U %S" "$@"
status=$?
# A failed command puts a line of its own before the figures.
line=$(tail -n 1 "$times" | awk -v name="$name" -v status="$status" '{
  printf "%-26s %7.0f s wall, processor %7.0f s (%.0f user + %.0f system)%s\n",
    name ":", $1, $2 + $3, $2, $3, status == 0 ? "" : "  FAILED" }')
rm -f "$times"
echo "== $line"
echo "$line" >> "$log"
exit "$status"
