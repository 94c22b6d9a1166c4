#!/bin/sh
# Builds the demo installation under ./demo (KWE and MOKALPATH point there)
# and shows what the file access library makes of it, driven through the
# vurncall runner: names and host names, then a logged-on session on the
# demo tree with its own user-number server in a private IPC namespace.
set -eu
top=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD:-$top/build}
demo=${DEMO_DIR:-$top/demo}
vurncall=$build/tools/vurncall/vurncall
tallyd_dir=$build/tallyd

mkdir -p "$demo/kwe/tmp" "$demo/kwe/log" "$demo/kwe/pid" "$demo/kwe/config" "$demo/kwe/bin" \
  "$demo/data" "$demo/home"
export KWE="$demo/kwe" MOKALPATH="$demo/data" HOME="$demo/home"
# Auxiliary programs the system starts but does not deliver: the stand-ins.
for aux in pidprobe signaltallyd lineseat; do
  cp "$top/tests/support/bin/$aux" "$KWE/bin/$aux"
done
echo "demo installation: KWE=$KWE MOKALPATH=$MOKALPATH"

# Device 0 and the system volume "/SYSVOL", its directory named by the
# host-name rule of the library itself.
sysvol=$(echo 'hostname /SYSVOL' | "$vurncall" -n | sed -n 's/^hostname: "\(.*\)"$/\1/p')
[ -n "$sysvol" ] || { echo "demo: no host name for /SYSVOL" >&2; exit 1; }
mkdir -p "$MOKALPATH/0.device/$sysvol"
# The screen-mask toolkit's files (/TIO), as the build compiled them.
if [ -d "$build/tio_files/volume" ]; then
  mkdir -p "$MOKALPATH/0.device/%tio"
  cp "$build/tio_files/volume/"* "$MOKALPATH/0.device/%tio/"
fi

echo
echo "== names, host names and checks"
"$vurncall" -n <<'EOF'
paths
hostname /SYSVOL
mokalname %sysvol
hostname Cust/01
valid "PAY ROLL"
valid "a%b"
valid ..
prefix5 a.b_c-d
suffix cust.dat
errtext 51
EOF

# The shared tables need the user-number server; it runs in an IPC namespace
# of its own so the demo never meets another installation's tables.
if unshare --ipc true 2>/dev/null; then
  ipc="unshare --ipc"
elif unshare --user --map-root-user --ipc true 2>/dev/null; then
  ipc="unshare --user --map-root-user --ipc"
else
  echo
  echo "demo: no private IPC namespace here; the logged-on part is left out"
  exit 0
fi

echo
echo "== a logged-on session (the logon starts tallyd, which makes the shared tables)"
trace=$demo/kwe/log/vurntrace
rm -f "$trace"
# The server inherits the runner's standard error: keep it in the log.
server_log=$demo/kwe/log/demo.stderr
export vurncall tallyd_dir trace server_log sysvol
$ipc sh -c '
  PATH="$tallyd_dir:$PATH"
  status=0
  VURNTRACE=1 TRACELOG="$trace" "$vurncall" -u 1 2>>"$server_log" <<EOF || status=$?
show c_vol c_volslot
elempath 1 0
mkvol 0 0 /DEMO
opvol 0 /DEMO
elempath 1 1
systvol 1
mkdev 1
opdev 1
elempath 1 7
EOF
  tallyd -k >>"$server_log" 2>&1 || true
  exit $status
' || { echo "demo: FAILED: the logged-on session failed (see $server_log)" >&2; exit 1; }
echo
echo "== the data tree"
(cd "$MOKALPATH" && find . | sort)
echo
echo "== the call trace of one elempath call (from $trace)"
awk '/^CMD\| cif_elempath/ { n++ } n == 2 { print } n == 2 && /^-+$/ && length($0) == 78 { exit }' "$trace"

echo
echo "== the interpreter on the demo program, beside the user-number server"
mokal=$build/interp/mokal
ilasm=$build/tools/ilasm/ilasm
demo_il=$top/scripts/demo.il
run_out=$demo/kwe/log/demo-mokal.out
export mokal ilasm demo_il run_out
$ipc sh -c '
  PATH="$KWE/bin:$tallyd_dir:$PATH"
  errlog="$KWE/log/kwe_errlog"
  logged=$(cat "$errlog" 2>/dev/null | wc -c)
  server=
  # Start tallyd unless one already serves this IPC namespace.
  if ! ipcs -q | grep -qi 0x03333537; then
    tallyd -p 0 2>>"$server_log" &
    server=$!
    tries=0
    until ipcs -s | grep -qi 0x01474747; do
      tries=$((tries + 1))
      [ $tries -le 100 ] || { echo "demo: tallyd did not start" >&2; exit 1; }
      sleep 0.05
    done
    echo "tallyd started (pid $server)"
  fi
  # The demo program (assembled at build time) into its library DEMO on
  # "/SYSVOL", and the system control file that every start opens.
  status=0
  if "$ilasm" --store 0 /SYSVOL "$demo_il"; then
    # The system control file, and the data file whose record VISITS the
    # demo program counts its runs in.
    printf "opvol 0 /SYSVOL\ncreatel 0 0 0 /SCF 2 1 0x011714\ncreatel 0 0 0 DEMODATA 2 1 0x011714\n" |
      "$vurncall" >/dev/null
    if [ -t 0 ] && [ -t 1 ]; then
      # On a terminal the program asks for a name and a number.
      echo "mokal -l DEMO -P HELLO -N 1 (ESC ends it):"
      "$mokal" -l DEMO -P HELLO -N 1 || status=$?
      echo
      echo "mokal -l DEMO -P HELLO -N 1: exit status $status"
    else
      # Without one it asks nothing; its screen, written in the t630
      # protocol (bit 7 on every byte), is shown as plain text.
      TERM=t630 KWE_SERVER=1 "$mokal" -s -l DEMO -P HELLO </dev/null >"$run_out" 2>&1 || status=$?
      echo "mokal -s -l DEMO -P HELLO: exit status $status; what it showed:"
      LC_ALL=C tr "\200-\377" "\000-\177" <"$run_out" |
        LC_ALL=C sed -e "s/\x1b[XY!]./ /g" -e "s/\x1b.//g" -e "s/\r//g" -e "s/^/  | /"
    fi
    # VISITS is the only record of DEMODATA, so its 8 bytes (big-endian)
    # start the data area of track 0, behind the one index sector.
    visits=$(od -An -tu1 -j256 -N8 "$MOKALPATH/0.device/$sysvol/demodata.dat" |
      awk "{ v = 0; for (i = 1; i <= NF; i++) v = v * 256 + \$i; print v }")
    echo "runs of the demo program counted in its data file DEMODATA: $visits"
    [ $status -eq 0 ] || echo "demo: the interpreter failed (exit status $status); its output is in $run_out" >&2
  else
    status=1
    echo "demo: the demo program could not be stored" >&2
  fi
  if [ "$(cat "$errlog" 2>/dev/null | wc -c)" -gt "$logged" ]; then
    echo "its reports in the error log:"
    tail -c +"$((logged + 1))" "$errlog" | tr -d "\r" | sed "/^$/d; s/^/  /"
  fi
  if [ -n "$server" ]; then
    tallyd -k
    # Stopped by -k, the server ends with status 4: that is its way out.
    wait "$server" || true
    echo "tallyd stopped"
    ipcs -q | grep -qi 0x03333537 && echo "demo: the message queue is still there" >&2
  fi
  exit $status
' || { echo "demo: FAILED: the demo program did not run to its end" >&2; exit 1; }
echo "demo: done"

