#!/bin/sh
# Builds the demo installation under ./demo (KWE and MOKALPATH point there)
# and shows what the file access library makes of it, driven through the
# vurncall runner: names and host names, then a logged-on session on the
# demo tree with its own user-number server in a private IPC namespace; then
# the interpreter on the demo program. Each step says in plain words what
# its lines show; a failure the demo does not expect ends it with "demo:
# FAILED".
set -eu
top=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD:-$top/build}
demo=${DEMO_DIR:-$top/demo}
vurncall=$build/tools/vurncall/vurncall
tallyd_dir=$build/tallyd

mkdir -p "$demo/kwe/tmp" "$demo/kwe/log" "$demo/kwe/pid" "$demo/kwe/config" "$demo/kwe/bin" \
  "$demo/data" "$demo/home"
export KWE="$demo/kwe" MOKALPATH="$demo/data" HOME="$demo/home"
# The helpers the system starts from KWE/bin.
for aux in pidprobe signaltallyd lineseat; do
  cp "$top/tools/kwebin/$aux" "$KWE/bin/$aux"
done
echo "demo installation: KWE=$KWE MOKALPATH=$MOKALPATH"

# vurncall's answers indented below the script's "echo" lines, which say in
# plain words what the answers show.
explain() {
  sed -e 's/^echo: //' -e t -e 's/^/    /'
}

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
echo "== names and host names: calls of the file access library without a logon (vurncall -n)"
"$vurncall" -n <<'EOF' | explain
echo The data tree and the installation root, as the library reads them from MOKALPATH and KWE:
paths
echo A name and its host name: the system volume /SYSVOL is the folder %sysvol (letter case swapped, a leading / as %), and back:
hostname /SYSVOL
mokalname %sysvol
echo A / inside an element name becomes % too:
hostname Cust/01
echo Whether PAY ROLL, a%b and .. are valid (1 yes, 0 no) as names of volumes and elements (valid8), as text names that are host names (valid14), as text names at all (printable):
valid "PAY ROLL"
valid "a%b"
valid ..
echo The first five letters, digits, dots and underscores of a name:
prefix5 a.b_c-d
echo The element type a host file name's suffix gives (2, a data file):
suffix cust.dat
echo The text of VURN error 51:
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
echo "== a logged-on session: the logon starts the user-number server tallyd, which makes the shared tables"
echo "Each call answers \"result 1\" when it was done, \"result 0\" and a status when not."
echo "The logon (init) opens the system volume as this process's volume 0:"
trace=$demo/kwe/log/vurntrace
rm -f "$trace"
# The server inherits the runner's standard error: keep it in the log.
server_log=$demo/kwe/log/demo.stderr
session_out=$demo/kwe/log/demo-session.out
export vurncall tallyd_dir trace server_log sysvol session_out
$ipc sh -c '
  PATH="$tallyd_dir:$PATH"
  status=0
  VURNTRACE=1 TRACELOG="$trace" "$vurncall" -u 1 2>>"$server_log" <<EOF >"$session_out" || status=$?
echo The volume and its slot in the shared volume table:
show c_vol c_volslot
echo The host folder of volume 0:
elempath 1 0
echo A new volume /DEMO on device 0, opened as volume 1, its folder, and its entry in the shared table:
mkvol 0 0 /DEMO
opvol 0 /DEMO
elempath 1 1
systvol 1
echo A new device 1, checked:
mkdev 1
opdev 1
echo The folder of volume 7, which is not open: this call fails with status 1, as it should:
elempath 1 7
echo The logoff:
EOF
  tallyd -k >>"$server_log" 2>&1 || true
  exit $status
' || { echo "demo: FAILED: the logged-on session failed (see $server_log)" >&2; exit 1; }
explain <"$session_out"
# Every call but the last one is done.
[ "$(grep -c ": result 0 " "$session_out")" -eq 1 ] && grep -q "^elempath: result 0 status 1 " "$session_out" ||
  { echo "demo: FAILED: a call of the logged-on session did not answer as expected" >&2; exit 1; }
echo
echo "== the data tree: device 0 with the volumes /SYSVOL, /DEMO and the toolkit's /TIO, and the new device 1"
(cd "$MOKALPATH" && find . | sort)
echo
echo "== what the call trace (VURNTRACE) wrote for the second elempath call (from $trace)"
awk '/^CMD\| cif_elempath/ { n++ } n == 2 { print } n == 2 && /^-+$/ && length($0) == 78 { exit }' "$trace"

echo
echo "== the interpreter on the demo program, beside the user-number server"
mokal=$build/interp/mokal
ilasm=$build/tools/ilasm/ilasm
demo_il=$top/scripts/demo.il
restart_il=$top/scripts/restart.il
run_out=$demo/kwe/log/demo-mokal.out
export mokal ilasm demo_il restart_il run_out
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
    echo "The user-number server tallyd runs (pid $server): every interpreter asks it for its user number."
  fi
  # The demo program into its library DEMO on "/SYSVOL", program 0 of DEMO
  # and of /SYSLIB beside it, and the system control file that every start
  # opens.
  status=0
  echo "The demo program (library DEMO, program 203) and the programs 0 where a run restarts (of DEMO and /SYSLIB), stored:"
  if "$ilasm" --store 0 /SYSVOL "$demo_il" && "$ilasm" --store 0 /SYSVOL "$restart_il"; then
    # The system control file, and the data file whose record VISITS the
    # demo program counts its runs in.
    printf "opvol 0 /SYSVOL\ncreatel 0 0 0 /SCF 2 1 0x011714\ncreatel 0 0 0 DEMODATA 2 1 0x011714\n" |
      "$vurncall" >/dev/null
    if [ -t 0 ] && [ -t 1 ]; then
      # On a terminal the program asks for a name and a number.
      echo "mokal -l DEMO -P HELLO -N 1 (ESC ends it):"
      "$mokal" -l DEMO -P HELLO -N 1 || status=$?
      echo
      echo "mokal -l DEMO -P HELLO -N 1 ended with exit status $status (0: as it should)"
    else
      # Without one it asks nothing; its screen, written in the t630
      # protocol (bit 7 on every byte), is shown as plain text.
      TERM=t630 KWE_SERVER=1 "$mokal" -s -l DEMO -P HELLO </dev/null >"$run_out" 2>&1 || status=$?
      echo "The demo program without a terminal (mokal -s -l DEMO -P HELLO): it asks nothing, and its screen is"
      echo "shown as text; it ended with exit status $status (0: as it should):"
      LC_ALL=C tr "\200-\377" "\000-\177" <"$run_out" |
        LC_ALL=C sed -e "s/\x1b[XY!]./ /g" -e "s/\x1b.//g" -e "s/\r//g" -e "s/^/  | /"
    fi
    # Started by its number instead of -P, the program ends with an ESC
    # that restarts at program 0 of its library, which ends the session.
    if [ $status -eq 0 ]; then
      TERM=t630 KWE_SERVER=1 "$mokal" -s -l DEMO -p 203 </dev/null >"$run_out" 2>&1 || status=$?
      echo "The same program started by its number (mokal -s -l DEMO -p 203): its ESC at the end restarts"
      echo "at program 0 of DEMO, which ends the session; exit status $status (0: as it should)"
    fi
    # VISITS is the only record of DEMODATA, so its 8 bytes (big-endian)
    # start the data area of track 0, behind the one index sector.
    visits=$(od -An -tu1 -j256 -N8 "$MOKALPATH/0.device/$sysvol/demodata.dat" |
      awk "{ v = 0; for (i = 1; i <= NF; i++) v = v * 256 + \$i; print v }")
    echo "The runs of the demo program, counted in the record VISITS of its data file DEMODATA: $visits"
    [ $status -eq 0 ] || echo "demo: the interpreter failed (exit status $status); its output is in $run_out" >&2
  else
    status=1
    echo "demo: the demo program could not be stored" >&2
  fi
  if [ "$(cat "$errlog" 2>/dev/null | wc -c)" -gt "$logged" ]; then
    echo "demo: the interpreter reported errors; the error log holds:"
    tail -c +"$((logged + 1))" "$errlog" | tr -d "\r" | sed "/^$/d; s/^/  /"
    [ $status -ne 0 ] || status=1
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
echo "demo: done; every step showed what it should"
