#!/bin/sh
# Prints each script the README shows into it again: the lines between
#   <!-- scripts/NAME -->  and  <!-- end of scripts/NAME -->
# become scripts/NAME, each line indented as a code block. Run it after a
# change to one of them; the tests (tests/tools/readme_test.cc) fail until
# the two agree.
set -eu
cd "$(dirname "$0")/.."
awk '
  /^<!-- end of scripts\/.* -->$/ { inside = 0 }
  !inside { print }
  /^<!-- scripts\/.* -->$/ {
    name = $0
    sub(/^<!-- scripts\//, "", name)
    sub(/ -->$/, "", name)
    while ((getline line < ("scripts/" name)) > 0) print (line == "" ? "" : "    " line)
    close("scripts/" name)
    inside = 1
  }
' README.md >README.md.new
mv README.md.new README.md
