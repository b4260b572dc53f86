#!/bin/sh
# Runs a command with a private /dev of its own, so a pty can stand at
# /dev/ttyS0-3 without touching the machine's serial ports:
#
#   unshare -m --propagation private sh private-dev.sh [--line N PTY]... -- COMMAND...
#
# The new /dev holds null, zero, full, random, urandom, tty, the pty mount
# and, for each --line N PTY, the pty PTY bound at /dev/ttyS(N-1). Run it
# inside a fresh mount namespace (unshare -m): it mounts over /dev there.
set -eu
stage=$(mktemp -d /tmp/wardex-dev.XXXXXX)
mount -t tmpfs -o mode=755,nosuid wardex-dev "$stage"
for node in null zero full random urandom tty; do
  : >"$stage/$node"
  mount --bind "/dev/$node" "$stage/$node"
done
mkdir "$stage/pts"
mount --rbind /dev/pts "$stage/pts"
ln -s pts/ptmx "$stage/ptmx"
while [ $# -gt 0 ] && [ "$1" != "--" ]; do
  case "$1" in
    --line)
      [ $# -ge 3 ] || { echo "private-dev.sh: --line N PTY" >&2; exit 2; }
      : >"$stage/ttyS$(($2 - 1))"
      mount --bind "$3" "$stage/ttyS$(($2 - 1))"
      shift 3 ;;
    *) echo "private-dev.sh: unknown option $1" >&2; exit 2 ;;
  esac
done
[ "${1:-}" = "--" ] && shift
mount --move "$stage" /dev
rmdir "$stage" 2>/dev/null || true
exec "$@"
