#!/bin/sh
# A journal of the test's own: systemd-journald in a private mount
# namespace, its sockets and files in folders of WORK, so that nothing of
# the machine's own journal (if it has one) is touched and the machine's
# /run is left as it is:
#
#   sh journal.sh WORK     (in the background; stopped by SIGTERM)
#
# WORK/journal holds its sockets (dev-log, the syslog socket a door's
# /dev/log is bound to), WORK/log/journal its files, for journalctl -D and
# fail2ban's backend = systemd[journalpath=...]. The trusted fields (_PID,
# _EXE, _COMM, _UID) are journald's own, read from the sender's
# credentials as on any systemd machine.
set -eu
work=$1
mkdir -p "$work/journal" "$work/log"
cat >"$work/journald.conf" <<'CONF'
[Journal]
Storage=volatile
ReadKMsg=no
ForwardToSyslog=no
ForwardToWall=no
ForwardToConsole=no
RateLimitIntervalSec=0
CONF
exec unshare -m --propagation private sh -c '
  set -eu
  mount -t tmpfs -o mode=755 wardex-run /run/systemd
  mkdir /run/systemd/journal
  mount --bind "$1/journal" /run/systemd/journal
  mount --bind "$1/log" /run/log
  mount --bind "$1/journald.conf" /etc/systemd/journald.conf
  exec /lib/systemd/systemd-journald' journal "$work"
