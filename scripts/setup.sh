#!/bin/sh
# Installs the packages the build and the tests need, when they are missing.
# Run as root on a fresh Debian machine; as another user it only reports.
set -eu

PACKAGES="bc cmake ninja-build g++ make pkg-config libncurses-dev libcrypt-dev googletest libgtest-dev
libbenchmark-dev libgdbm-dev liblua5.4-dev clang libclang-rt-14-dev util-linux procps time
ncurses-bin tmux cups-client sqlite3"

missing=""
for p in $PACKAGES; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing="$missing $p"
done
[ -z "$missing" ] && exit 0

if [ "$(id -u)" -ne 0 ]; then
  echo "setup: missing packages:$missing (run 'make setup' as root to install them)" >&2
  exit 1
fi
export DEBIAN_FRONTEND=noninteractive
apt-get update -q
# shellcheck disable=SC2086
apt-get install -y -q --no-install-recommends $missing
