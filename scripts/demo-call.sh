#!/bin/sh
# A whole call without a modem, both sides at once, in tmux: the door on
# COM2 in the left pane (the operator's view), the caller's terminal in the
# right pane. The caller's line is a pty that socat links at /dev/ttyS1 and
# bridges to loopback TCP; the door and socat run in a private mount
# namespace with a /dev of their own, so the machine's serial ports are
# never touched. Needs root (for that namespace), tmux, socat and unshare.
#
#   scripts/demo-call.sh [--no-attach] WARDEX [PORT]
#
# PORT is the loopback TCP port of the bridge (2323). With --no-attach the
# tmux session (socket "wardex-demo") is left running detached.
set -eu
attach=yes
if [ "${1:-}" = "--no-attach" ]; then attach=no; shift; fi
[ $# -ge 1 ] || { echo "usage: $0 [--no-attach] WARDEX [PORT]" >&2; exit 2; }
wardex=$(realpath "$1")
port=${2:-2323}
here=$(cd "$(dirname "$0")/.." && pwd)

for tool in tmux socat unshare; do
  command -v "$tool" >/dev/null || { echo "demo-call: $tool is not installed" >&2; exit 1; }
done
if [ "$(id -u)" != 0 ]; then
  echo "demo-call: needs root for the private /dev where the caller's pty stands at" >&2
  echo "/dev/ttyS1 (the machine's own ports stay untouched): run 'sudo make demo-call'." >&2
  exit 1
fi

work=$(mktemp -d /tmp/wardex-demo.XXXXXX)
cp "$here"/examples/* "$work"/
cat >"$work/bbs.sh" <<BBS
# The BBS side: wait for a caller on TCP, put it on COM2, run the door.
echo "Waiting for the caller on 127.0.0.1:$port ..."
socat TCP-LISTEN:$port,bind=127.0.0.1,reuseaddr PTY,link=/dev/ttyS1,rawer,echo=0 &
bridge=\$!
while [ ! -e /dev/ttyS1 ]; do sleep 0.05; done
'$wardex' 2
code=\$?
sleep 0.3
# The bridge outlives the door's end of the pty: stopping it ends the
# caller's connection, as a BBS that is done with the call would.
kill "\$bridge"
printf '\033[0m\033[2J\033[Hwardex exit code: %s\nPress Enter (in either pane) to end the demo.\n' "\$code"
read _
tmux -L wardex-demo kill-session -t demo
BBS
cat >"$work/caller.sh" <<CALLER
# The caller's side: a raw terminal on the TCP connection, CP437 shown as UTF-8.
printf 'Calling 127.0.0.1:$port ...\n'
sleep 0.3
if command -v python3 >/dev/null; then
  python3 '$here/scripts/demo-caller.py' $port
else
  until socat -,rawer TCP:127.0.0.1:$port 2>/dev/null; do sleep 0.2; done
fi
printf '\033[0m\nThe call has ended. Press Enter (in either pane) to end the demo.\n'
read _
tmux -L wardex-demo kill-session -t demo
CALLER

# No status line: it would take a row from both panes, and the door's
# screen and the caller's are 25 rows each.
printf 'set-option -g status off\n' >"$work/tmux.conf"

tmux -L wardex-demo kill-session -t demo 2>/dev/null || true
tmux -L wardex-demo -f "$work/tmux.conf" new-session -d -s demo -x 161 -y 25 -c "$work" \
  "unshare -m --propagation private sh '$here/tests/e2e/private-dev.sh' -- sh bbs.sh"
tmux -L wardex-demo split-window -h -l 80 -t demo -c "$work" "sh caller.sh"
tmux -L wardex-demo select-pane -t demo:0.1
echo "demo-call: door left, caller right (type the password on the right: see $work/WARDEX.CFG)"
if [ "$attach" = yes ]; then
  tmux -L wardex-demo attach -t demo || true
  rm -rf "$work"
fi
