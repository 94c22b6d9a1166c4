#!/bin/bash
# Records what the tests do not look at: the call trace, the accounting
# counts and every answer line of each run of the call runner (and the
# trace of each interpreter run), so that a change meant to keep behaviour
# can be compared before and after on the same test scripts.
#
#   hidden_side.sh record BUILD_DIR OUT_DIR [CTEST_REGEX]
#       puts recording wrappers in place of the call runner and the
#       interpreter in BUILD_DIR, runs the tests (one at a time, so the runs
#       are numbered in the same order every time), and puts the programs
#       back. Each run gets a directory OUT_DIR/NNNN holding its command
#       line, script, answers, trace and accounting counts.
#   hidden_side.sh compare OLD_DIR NEW_DIR
#       compares two recordings with process ids, temporary directories and
#       times masked; exit 0 when they agree.
set -u

usage() {
  echo "usage: hidden_side.sh record BUILD_DIR OUT_DIR [CTEST_REGEX]" >&2
  echo "       hidden_side.sh compare OLD_DIR NEW_DIR" >&2
  exit 2
}

# The programs wrapped, relative to the build directory; the first one found
# of each pair is used (the call runner may live among the tools).
runner_paths=(tools/vurncall/vurncall tests/support/vurncall)
interp_paths=(interp/mokal)

find_program() {
  local build=$1
  shift
  for p in "$@"; do
    if [ -x "$build/$p" ] && [ ! -e "$build/$p.real" ]; then
      echo "$build/$p"
      return 0
    fi
  done
  return 1
}

# A directory for the next run: numbers are taken with mkdir, so runs that
# start together still get distinct ones.
write_wrapper() {
  local program=$1 out=$2 kind=$3
  mv "$program" "$program.real"
  {
    echo '#!/bin/bash'
    echo "out='$out'"
    echo 'n=1; while ! mkdir "$out/$(printf %04d $n)" 2>/dev/null; do n=$((n + 1)); done'
    echo 'd="$out/$(printf %04d $n)"'
    echo "echo '$kind' \"\$@\" > \"\$d/args\""
    # A run that asks for a trace or accounting itself keeps its own.
    echo '[ -n "${VURNTRACE+x}" ] || export VURNTRACE=1 TRACELOG="$d/trace"'
    echo '[ -n "${VURNACCT+x}" ] || export VURNACCT=1 ACCTLOG="$d/acct"'
    if [ "$kind" = runner ]; then
      echo "tee \"\$d/script\" | '$program.real' \"\$@\" | tee \"\$d/out\""
      echo 'exit "${PIPESTATUS[1]}"'
    else
      echo "exec -a \"\$0\" '$program.real' \"\$@\""
    fi
  } > "$program"
  chmod +x "$program"
}

restore() {
  local program=$1
  [ -e "$program.real" ] && mv -f "$program.real" "$program"
}

record() {
  [ $# -ge 2 ] || usage
  local build out regex
  build=$(cd "$1" && pwd) || exit 2
  mkdir -p "$2" && out=$(cd "$2" && pwd) || exit 2
  regex=${3:-.}
  runner=$(find_program "$build" "${runner_paths[@]}") ||
    runner=$(find "$build" -name vurncall -type f -perm -u+x 2>/dev/null | head -1)
  [ -n "$runner" ] || { echo "no call runner in $build" >&2; exit 2; }
  interp=$(find_program "$build" "${interp_paths[@]}") || interp=
  trap 'restore "$runner"; [ -n "$interp" ] && restore "$interp"' EXIT
  write_wrapper "$runner" "$out" runner
  [ -n "$interp" ] && write_wrapper "$interp" "$out" interp
  ctest --test-dir "$build" -R "$regex" -j1 > "$out/ctest.log" 2>&1
  local status=$?
  echo "$(ls -d "$out"/[0-9]* 2>/dev/null | wc -l) runs recorded in $out (ctest exit $status)"
}

# Masks what differs from one run to the next: process ids, the sandbox's
# temporary directory, times, and the time columns of the accounting report
# (its call counts stay).
normalise() {
  sed -E -e 's/pid \[[0-9]+\]/pid [P]/g' -e 's/pid = [0-9]+/pid = P/g' \
    -e 's#/tmp/mokal-test-[A-Za-z0-9]{6}#/tmp/SANDBOX#g' \
    -e 's/time = +[0-9.]+ secs/time = T secs/g' "$1" |
    if [[ $1 == */acct ]]; then awk '{ if (NF >= 4 && $(NF-2) ~ /^[0-9]+$/) print $1, $(NF-2); else print $1 }'; else cat; fi
}

compare() {
  [ $# -eq 2 ] || usage
  local old=$1 new=$2 differ=0 runs=0
  for d in "$old"/[0-9]*; do
    local n
    n=$(basename "$d")
    runs=$((runs + 1))
    if [ ! -d "$new/$n" ]; then
      echo "run $n: missing in $new"
      differ=1
      continue
    fi
    for f in args script out trace acct; do
      [ -e "$d/$f" ] || [ -e "$new/$n/$f" ] || continue
      if ! diff <(normalise "$d/$f" 2>/dev/null) <(normalise "$new/$n/$f" 2>/dev/null) > /dev/null; then
        echo "run $n: $f differs ($(head -c 60 "$d/args" | tr '\n' ' '))"
        diff <(normalise "$d/$f" 2>/dev/null) <(normalise "$new/$n/$f" 2>/dev/null) | head -20
        differ=1
      fi
    done
  done
  for d in "$new"/[0-9]*; do
    [ -d "$old/$(basename "$d")" ] || { echo "run $(basename "$d"): new in $new"; differ=1; }
  done
  echo "$runs runs compared: $([ $differ = 0 ] && echo "all agree" || echo "differences above")"
  return $differ
}

case "${1:-}" in
  record) shift; record "$@" ;;
  compare) shift; compare "$@" ;;
  *) usage ;;
esac
