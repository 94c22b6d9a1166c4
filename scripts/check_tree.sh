#!/bin/sh
# The data tree of the installation the session (session.sh) set up, checked
# by mokalpath: on a tree the session made as root nothing is reported. Its
# logon starts the user-number server when none runs (tallyd -k stops it).
set -eu
export KWE="${KWE:-$HOME/mokal}"
export MOKALPATH="$KWE/data"
export PATH="$KWE/bin:$PATH"
umask 007

mokalpath                # report everything
mokalpath -p -o          # permissions and owners only
if [ "$(id -u)" -eq 0 ]; then
  mokalpath -f           # repair (root only)
fi
