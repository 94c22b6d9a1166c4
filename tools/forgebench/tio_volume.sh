#!/bin/sh
# tio_volume.sh DIR BIN TALLYD_DIR JOBS: builds the volume "/TIO" of the
# screen-mask toolkit into DIR/volume with the forgebench tools in BIN, one
# job per line of JOBS ("kind|file|mask name|source"), then touches
# DIR/stamp. Each keyed file is made empty first (keys of 20 characters).
#
# The compilers log on to the file access library, which needs the shared
# tables of a user-number server: the work runs in a data tree of its own
# under DIR/work and in private IPC and process namespaces, so it never
# meets an installation's tables and the server it starts ends with it.
set -eu
dir=$1 bin=$2 tallyd_dir=$3 jobs=$4
work=$dir/work
rm -rf "$work"
mkdir -p "$work/kwe/tmp" "$work/kwe/log" "$work/kwe/pid" "$work/kwe/config" "$work/home" \
  "$work/data/0.device/%sysvol" "$work/data/0.device/%tio"
export KWE="$work/kwe" MOKALPATH="$work/data" HOME="$work/home"
for var in VURNTRACE TRACELOG VURNACCT ACCTLOG KWE_EXTEND KWE_ERRLOG KWE_MAXVOLS LOCAL REMOTE UNMOUNTED; do
  unset "$var"
done

ns=
for try in "unshare --ipc --pid --fork --kill-child" \
           "unshare --user --map-root-user --ipc --pid --fork --kill-child"; do
  if $try true 2>/dev/null; then
    ns=$try
    break
  fi
done
if [ -z "$ns" ]; then
  echo "tio_volume.sh: no private IPC namespace (unshare) to compile the toolkit files in" >&2
  exit 1
fi

export bin tallyd_dir jobs
$ns sh -ec '
  PATH="$tallyd_dir:$PATH"
  made=" "
  while IFS="|" read -r kind file name source; do
    case "$made" in
      *" $file "*) ;;
      *) "$bin/keyfilemint" "0:/TIO:$file" 3 20 32 >/dev/null
         made="$made$file " ;;
    esac
    case $kind in
      MESSAGES) "$bin/phrasepack" "0:/TIO:$file" "$source" >/dev/null ;;
      HELP) "$bin/helppress" "0:/TIO:$file" -f "$source" ;;
      MASK) "$bin/formstamp" "0:/TIO:$file" "$name" -f "$source" ;;
      *) echo "tio_volume.sh: unknown job kind $kind" >&2; exit 1 ;;
    esac
  done < "$jobs"
'
rm -rf "$dir/volume"
mv "$work/data/0.device/%tio" "$dir/volume"
rm -rf "$work"
touch "$dir/stamp"
