#!/bin/sh
# slowest_tests.sh BUILD_DIR [COUNT]: lists the COUNT (default 10) slowest
# tests of the last ctest run in BUILD_DIR, each with its time and the share
# of its time limit it took. A test that takes more than a sixth of its
# limit is marked: on a machine six times slower (a loaded one) it would
# overrun the limit. Run at the end of every ctest stage of `make test`, so
# that the next test at risk is seen before it fails.
set -u
build=$1 count=${2:-10}
log=$build/Testing/Temporary/LastTest.log
[ -f "$log" ] || exit 0
times=$(mktemp)
limits=$(mktemp)
trap 'rm -f "$times" "$limits"' EXIT
tab=$(printf '\t')

# The run, read before ctest is asked anything (every ctest call writes the
# log anew): "N/M Test: NAME" opens a test, "Test time = T sec" after its
# output closes it.
awk '
  /^[0-9]+\/[0-9]+ Test: / { name = $0; sub(/^[0-9]+\/[0-9]+ Test: /, "", name); output_done = 0; next }
  /^<end of output>$/ { output_done = 1; next }
  output_done && /^Test time = / { t = $0; gsub(/[^0-9.]/, "", t); print t "\t" name; output_done = 0 }
' "$log" | sort -t "$tab" -k1,1 -rn | head -n "$count" > "$times"
[ -s "$times" ] || exit 0

# The time limit of every test, from ctest's description of the tests (one
# key a line): a test's "name" is followed by its properties, among them
# {"name" : "TIMEOUT", "value" : N}.
ctest --test-dir "$build" --show-only=json-v1 2>/dev/null | awk '
  /^ *"name" : "/ {
    value = $0
    sub(/^ *"name" : "/, "", value)
    sub(/",? *$/, "", value)
    if (value == "TIMEOUT") want = 1
    else if (value !~ /^[A-Z_]+$/) test = value
    next
  }
  want && /^ *"value" : / { sub(/^ *"value" : /, ""); sub(/,? *$/, ""); print test "\t" $0; want = 0 }
' > "$limits"

awk -F "$tab" '
  FNR == NR { limit[$1] = $2; next }
  FNR == 1 { print "== slowest tests (time; share of the limit, \"!\" above a sixth):" }
  {
    if ($2 in limit && limit[$2] > 0) {
      share = 100 * $1 / limit[$2]
      printf "%9.1f s %4.0f%% of %4d s %s %s\n", $1, share, limit[$2], (share > 100 / 6 ? "!" : " "), $2
    } else {
      printf "%9.1f s   no limit        %s\n", $1, $2
    }
  }
' "$limits" "$times"
