#!/bin/sh
# Runs a command where the system has the door's user and group, wardex,
# as the package makes them, without touching the machine's own files:
#
#   unshare -m --propagation private sh door-user.sh COMMAND...
#
# Inside a fresh mount namespace (unshare -m) it binds copies of
# /etc/passwd and /etc/group over them, with the user and group wardex
# added (at the first id from 64000 up that neither file has) where they
# are missing. COMMAND may then chgrp to wardex and run a command as it
# (setpriv --reuid=wardex --regid=wardex --init-groups).
set -eu
etc=$(mktemp -d /tmp/wardex-etc.XXXXXX)
trap 'umount /etc/passwd /etc/group 2>/dev/null || true; rm -rf "$etc"' EXIT
cp /etc/passwd /etc/group "$etc/"
if ! getent group wardex >/dev/null || ! getent passwd wardex >/dev/null; then
  id=$(cat /etc/passwd /etc/group | awk -F: '{ used[$3] = 1 } END { i = 64000; while (i in used) i++; print i }')
  getent group wardex >/dev/null || echo "wardex:x:$id:" >>"$etc/group"
  gid=$(awk -F: '$1 == "wardex" { print $3 }' "$etc/group" /etc/group | head -1)
  getent passwd wardex >/dev/null ||
    echo "wardex:x:$id:$gid:WARDEX password door:/nonexistent:/usr/sbin/nologin" >>"$etc/passwd"
fi
mount --bind "$etc/passwd" /etc/passwd
mount --bind "$etc/group" /etc/group
"$@"
