#!/bin/sh
# The manual's example (share/mokal/doc/writing-programs.md) on an
# installation that the README's session set up: the data file and the text
# file area made with vurncall, the example program stored with ilasm and
# run twice, and a text imported into the area and printed again. The manual
# prints this file and the tests run it.
set -eu

export KWE="${KWE:-$HOME/mokal}"
export MOKALPATH="$KWE/data"
export PATH="$KWE/bin:$PATH"
example="$KWE/share/mokal/doc"

# The user-number server, unless one serves already; stopped again however
# the script ends.
if ! ipcs -s | grep -qi 0x01474747; then
  tallyd &
  server=$!
  trap 'tallyd -k; wait "$server" || [ $? -eq 4 ]' EXIT
  while ! ipcs -s | grep -qi 0x01474747; do
    kill -0 "$server" 2>/dev/null || { echo "tallyd did not start" >&2; exit 1; }
    sleep 0.1
  done
fi

# On the system volume /SYSVOL (opvol gives it the number 0 in c_vol): the
# data file VISITORS (type 2) of 2 tracks, with 2 index sectors a track,
# index entries of 23 bytes and keys of up to 20 characters (0x021714); and
# the text file area LETTERS (type 3). A second run finds them there
# (status 1).
vurncall <<'END'
opvol 0 /SYSVOL
createl 0 0 0 VISITORS 2 2 0x021714
createl 0 0 0 LETTERS 3 0 0
END

# The program, into the library GUESTS (number 5), which the store makes
# when it is missing.
ilasm --store 0 /SYSVOL "$example/guests.il"

# Two visits of ANN; -s: the screen is written as text, no key is read.
mokal -s -l GUESTS -P ANN </dev/null
mokal -s -l GUESTS -P ANN </dev/null

# A text file of the area LETTERS, imported from a host file (-r replaces
# the text of an earlier run) and printed again.
echo "Welcome to the guest book." >"$KWE/tmp/welcome.txt"
areaload -r -f 0%/SYSVOL%LETTERS%WELCOME -p "$KWE/tmp/welcome.txt"
areadump -f 0%/SYSVOL%LETTERS%WELCOME
echo "example done"
