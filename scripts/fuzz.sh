#!/bin/sh
# fuzz.sh BUILD SECONDS JOBS: runs every fuzz target of BUILD
# (BUILD/tests/fuzz/*_fuzz) for SECONDS on the corpus it grew before
# (BUILD/corpus/<name>), JOBS targets at a time. A fault fails the run: the
# end of the target's log is shown, and the input that found it is left as
# BUILD/crash-* (leak-*, timeout-*...).
set -eu
if [ "$1" = --one ]; then
  build=$2 seconds=$3 target=$4
  name=$(basename "$target")
  corpus=$build/corpus/$name
  mkdir -p "$corpus"
  if ! "$target" -max_total_time="$seconds" -max_len=16384 \
       -artifact_prefix="$build/" "$corpus" > "$build/$name.log" 2>&1; then
    tail -n 40 "$build/$name.log"
    echo "fuzz: $name found a fault (log: $build/$name.log)" >&2
    exit 1
  fi
  echo "fuzz: $name: $(grep DONE "$build/$name.log" | tail -n 1)"
  exit 0
fi
build=$1 seconds=$2 jobs=$3
targets=$(ls "$build"/tests/fuzz/*_fuzz)
echo "fuzz: $(echo "$targets" | wc -l) targets, $seconds s each, $jobs at a time"
# xargs exits non-zero when any run did.
echo "$targets" | xargs -n 1 -P "$jobs" sh "$0" --one "$build" "$seconds"
