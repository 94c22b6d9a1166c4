#!/bin/sh
# The demo program kept once more, by libstow from the object file that the
# assembler writes, on the installation the session (session.sh) set up. Its
# logon starts the user-number server when none runs (tallyd -k stops it).
set -eu
export KWE="${KWE:-$HOME/mokal}"
export MOKALPATH="$KWE/data"
export PATH="$KWE/bin:$PATH"
umask 007

objects=$(mktemp -d)                                  # a folder of one's own
ilasm --objects "$objects" "$KWE/share/mokal/demo.il"  # writes $objects/203.j
libstow -k 0:/SYSVOL:DEMO -o "$objects/203.j"
rm -r "$objects"
