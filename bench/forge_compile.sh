#!/bin/sh
# The toolkit's compilers beside the sqlite3 shell loading the same records
# in one transaction, in the same run: phrasepack compiles a message source
# of `messages` messages into a fresh keyed data file, helppress a help
# source of messages / 4 topics of about 1000 characters (four records
# each); sqlite3 loads the same keys and record bytes into a fresh
# database, one INSERT a record between BEGIN and COMMIT. Each command is
# run in turn, `reps` rounds, with a fresh file each time (made outside
# the timing); the median time of each is printed with the ratio of each
# compiler to its sqlite3 load. The installation is a throw-away one with
# its user-number server in a private IPC namespace.
# Usage: bench/forge_compile.sh [build directory] [repetitions] [messages]   (default: build 5 20000)
set -eu
top=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$top/build}" && pwd)
reps=${2:-5}
messages=${3:-20000}
[ -x "$build/tools/forgebench/forgebench" ] || { echo "forge_compile: build first ($build)" >&2; exit 1; }
command -v sqlite3 >/dev/null || { echo "forge_compile: sqlite3 is missing (make setup)" >&2; exit 1; }
. "$top/bench/installation.sh"
make_installation forge_compile
trap 'rm -rf "$tmp"' EXIT
export build top reps messages
unshare --ipc sh -c '
  set -eu
  . "$top/bench/installation.sh"
  start_tallyd forge_compile
  mkdir "$tmp/tools"
  for tool in phrasepack helppress keyfilemint; do ln -s "$build/tools/forgebench/forgebench" "$tmp/tools/$tool"; done
  topics=$((messages / 4))
  # The sources, and the same records as SQL. A message is its key and 60
  # characters; a topic its key and 1000 characters, cut into records of
  # 255 bytes by helppress and here alike.
  awk -v n="$messages" -v topics="$topics" -v dir="$tmp" "BEGIN {
    msg = dir \"/messages.src\"; msql = dir \"/messages.sql\"; help = dir \"/help.src\"; hsql = dir \"/help.sql\"
    print \"BEGIN; CREATE TABLE m(k TEXT, v TEXT);\" > msql
    for (i = 0; i < n; i++) {
      text = sprintf(\"message %06d: the quick brown fox jumps over the lazy dog.\", i)
      printf \"M%06d = %s\\n\", i, text > msg
      printf \"INSERT INTO m VALUES(%cM%06d%c,%c%s%c);\\n\", 39, i, 39, 39, text, 39 > msql
    }
    print \"COMMIT;\" > msql
    print \"BEGIN; CREATE TABLE h(k TEXT, n INTEGER, v TEXT);\" > hsql
    for (t = 0; t < topics; t++) {
      text = \"\"
      while (length(text) < 1000) text = text sprintf(\"topic %06d tells what the field does and how to fill it. \", t)
      text = substr(text, 1, 1000)
      printf \"H%06d\\n%s\\f\\n\", t, text > help
      for (r = 0; r * 255 < 1000; r++)
        printf \"INSERT INTO h VALUES(%cH%06d%c,%d,%c%s%c);\\n\", 39, t, 39, r, 39, substr(text, r * 255 + 1, 255), 39 > hsql
    }
    print \"COMMIT;\" > hsql
  }"
  now() { date +%s.%N; }
  for r in $(seq "$reps"); do
    # Fresh files: messages of 8-character keys, 4 index sectors a track;
    # help records of 7-character keys, 2 index sectors a track.
    "$tmp/tools/keyfilemint" "0:/SYSVOL:/MSG$r" 4 8 $((messages / 80 + 20)) >/dev/null
    "$tmp/tools/keyfilemint" "0:/SYSVOL:/HELP$r" 2 7 $((topics * 4 / 28 + 20)) >/dev/null
    rm -f "$tmp/m.db" "$tmp/h.db"
    t0=$(now); "$tmp/tools/phrasepack" "0:/SYSVOL:/MSG$r" "$tmp/messages.src" >/dev/null; t1=$(now)
    sqlite3 "$tmp/m.db" <"$tmp/messages.sql"; t2=$(now)
    "$tmp/tools/helppress" "0:/SYSVOL:/HELP$r" -f "$tmp/help.src" >/dev/null; t3=$(now)
    sqlite3 "$tmp/h.db" <"$tmp/help.sql"; t4=$(now)
    echo "phrasepack $(echo "$t1 - $t0" | bc)"
    echo "sqlite3-messages $(echo "$t2 - $t1" | bc)"
    echo "helppress $(echo "$t3 - $t2" | bc)"
    echo "sqlite3-help $(echo "$t4 - $t3" | bc)"
  done >"$tmp/times"
  median() {
    grep "^$1 " "$tmp/times" | cut -d" " -f2 | sort -n |
      awk "{ t[NR] = \$1 } END { print NR % 2 ? t[(NR + 1) / 2] : (t[NR / 2] + t[NR / 2 + 1]) / 2 }"
  }
  pm=$(median phrasepack); sm=$(median sqlite3-messages); hp=$(median helppress); sh=$(median sqlite3-help)
  printf "%-18s %8.3f s  %6.2f times sqlite3 (%d messages, median of %d)\n" phrasepack "$pm" "$(echo "$pm / $sm" | bc -l)" "$messages" "$reps"
  printf "%-18s %8.3f s\n" "sqlite3, messages" "$sm"
  printf "%-18s %8.3f s  %6.2f times sqlite3 (%d topics, %d records)\n" helppress "$hp" "$(echo "$hp / $sh" | bc -l)" "$topics" $((topics * 4))
  printf "%-18s %8.3f s\n" "sqlite3, help" "$sh"
'
