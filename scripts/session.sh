#!/bin/sh
# A session by hand on an installation that `make install PREFIX=$HOME/mokal`
# made: its set-up, the user-number server, the system control file, the
# demo program stored, run and listed, and the server stopped. The README
# prints this file and the tests run it, so the two never differ.
set -eu

# The installation: its root KWE is the folder make install filled (bin/
# holds the programs and the helpers the system starts), MOKALPATH the data
# tree. Every process of the installation must see the same two, and makes
# its files under the umask 007: the installation's group shares them and
# nobody else reaches them.
export KWE="${KWE:-$HOME/mokal}"
export MOKALPATH="$KWE/data"
export PATH="$KWE/bin:$PATH"
umask 007
mkdir -p "$KWE/tmp" "$KWE/log" "$KWE/pid" "$KWE/config" "$MOKALPATH/0.device/%sysvol" "$MOKALPATH/0.device/%tio"

# As root, the installation gets its account and group mokal, which own the
# data tree and the folders the system writes in (the programs stay root's),
# and the rest of the session runs as that account: the checker mokalpath
# then finds nothing to report. The account must reach KWE (/root does not
# let it: install under /pelvorn, say). Typed by hand, `su -s /bin/sh mokal`
# takes the place of the exec line.
if [ "$(id -u)" -eq 0 ]; then
  getent group mokal >/dev/null || groupadd --system mokal
  getent passwd mokal >/dev/null ||
    useradd --system --gid mokal --home-dir /nonexistent --no-create-home --no-log-init --shell /usr/sbin/nologin mokal
  chown -R mokal:mokal "$KWE/tmp" "$KWE/log" "$KWE/pid" "$KWE/config" "$MOKALPATH"
  exec setpriv --reuid=mokal --regid=mokal --init-groups sh "$0"
fi
# Anyone else keeps the installation as their own: only root can make the
# account. mokalpath then reports every entry of the data tree as
# "Non-Mokal Owner" (compared with the account mokal, or without it with the
# ids 500/100), and nothing else.
if [ "$(id -un)" != mokal ]; then
  echo "session: the data tree is $(id -un)'s, not the account mokal's: mokalpath reports each entry as Non-Mokal Owner"
fi

# The screen-mask toolkit's files, the volume /TIO that areafix and tapeload
# read their masks, help and messages from, with the mode of element files.
install -m 2660 "$KWE"/share/mokal/tio/* "$MOKALPATH/0.device/%tio/"

# The user-number server, in the background. It serves once it has made
# its G-register semaphore (key 0x01474747), the last of its shared objects:
# the session waits for that, so no command runs before it.
tallyd &
server=$!
while ! ipcs -s | grep -qi 0x01474747; do
  kill -0 "$server" 2>/dev/null || { echo "tallyd did not start" >&2; exit 1; }
  sleep 0.1
done

# The system control file /SCF that every interpreter opens at its start,
# then the demo program from its assembler text: library DEMO (number 1),
# program 203 named HELLO, on the system volume /SYSVOL; and the programs 0
# of /SYSLIB and DEMO, where a program ended by ESC starts again: they end
# the session quietly.
printf 'opvol 0 /SYSVOL\ncreatel 0 0 0 /SCF 2 1 0x011714\n' | vurncall
ilasm --store 0 /SYSVOL "$KWE/share/mokal/demo.il"
ilasm --store 0 /SYSVOL "$KWE/share/mokal/restart.il"

# The demo: on a terminal it asks for a name and a number (-N 1; ESC ends
# it); without one (-s) it asks nothing and writes its screen as text.
if [ -t 0 ] && [ -t 1 ]; then
  mokal -l DEMO -P HELLO -N 1
else
  mokal -s -l DEMO -P HELLO </dev/null
fi

# The same program listed: the interpreter under the name dmokal lists
# (device 0, volume /SYSVOL, library number 1, program 203).
dmokal -d 0 -v /SYSVOL -l 1 -p 203

# Stop the server; killed, it ends with status 4.
tallyd -k
wait "$server" || [ $? -eq 4 ]
echo "session done"
