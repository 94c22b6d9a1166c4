#!/bin/sh
# The demo program listed by the interpreter under the name dmokal, on the
# installation the session (session.sh) set up, where the library DEMO is
# number 1. Its logon starts the user-number server when none runs (tallyd -k
# stops it).
set -eu
export KWE="${KWE:-$HOME/mokal}"
export MOKALPATH="$KWE/data"
export PATH="$KWE/bin:$PATH"

dmokal -d 0 -v /SYSVOL -l 1 -p 203          # the whole program
dmokal -d 0 -v /SYSVOL -l 1 -p 203 -s 1     # from segment 1 on
dmokal -d 0 -v /SYSVOL -l 1 -p 203 -b 3C    # the one statement at byte 0x3C
