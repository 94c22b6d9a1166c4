# Sourced by the benchmark scripts: a throw-away installation holding the
# stand-in programs, and the user-number server started inside the private
# IPC namespace the caller runs in.

# make_installation NAME: makes $tmp and exports KWE, MOKALPATH and HOME
# into it (the caller removes $tmp).
make_installation() {
  tmp=$(mktemp -d "${TMPDIR:-/tmp}/$1.XXXXXX")
  mkdir -p "$tmp/kwe/tmp" "$tmp/kwe/log" "$tmp/kwe/pid" "$tmp/kwe/config" "$tmp/kwe/bin" \
    "$tmp/data/0.device/%sysvol" "$tmp/home"
  cp "$top/tools/kwebin/"* "$top/tests/support/bin/"* "$tmp/kwe/bin/"
  export KWE="$tmp/kwe" MOKALPATH="$tmp/data" HOME="$tmp/home" tmp
}

# start_tallyd NAME: starts the server of $build and waits for its semaphore;
# the server is stopped when the calling shell exits, however it ends.
start_tallyd() {
  PATH="$KWE/bin:$build/tallyd:$PATH"
  tallyd -p 0 2>>"$tmp/tallyd.err" &
  trap 'tallyd -k >/dev/null 2>&1 || true' EXIT
  tries=0
  until ipcs -s | grep -qi 0x01474747; do
    tries=$((tries + 1))
    [ $tries -le 600 ] || { echo "$1: tallyd did not start" >&2; exit 1; }
    sleep 0.05
  done
}
