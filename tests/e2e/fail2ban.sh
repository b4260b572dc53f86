#!/bin/sh
# fail2ban with the package's jail and filter, in a configuration of the
# test's own (nothing of /etc/fail2ban is read, no firewall touched), its
# server in the foreground:
#
#   sh fail2ban.sh start WORK SOURCE STATE MODULE DOOR JOURNAL
#   sh fail2ban.sh client WORK ARG...     (fail2ban-client on it)
#   sh fail2ban.sh stop WORK
#
# STATE is the package's: shipped (its jail and filter as installed, and
# as a removed package leaves them), enabled (README's step taken on the
# shipped jail) or purged (neither). MODULE: with or without the journal's
# Python module (python3-systemd), which fail2ban's systemd backend
# imports; "without" hides it. DOOR is the door's executable, which the
# filter's journal match names (/usr/bin/wardex once installed); JOURNAL
# the journal's folder the backend reads. Beside the wardex jail stands
# another, as sshd's would: no state of the package may stop it.
# start prints "started" once the server answers, or "failed" and its log.
set -eu
cmd=$1
work=$2
conf=$work/conf
client() {
  fail2ban-client -c "$conf" -s "$work/fail2ban.sock" "$@"
}
case $cmd in
  client)
    shift 2
    client "$@"
    exit
    ;;
  stop)
    [ -f "$work/server.pid" ] || exit 0
    pid=$(cat "$work/server.pid")
    client stop >/dev/null 2>&1 || kill "$pid" 2>/dev/null || true
    i=0
    while kill -0 "$pid" 2>/dev/null && [ $i -lt 100 ]; do
      sleep 0.1
      i=$((i + 1))
    done
    if kill -0 "$pid" 2>/dev/null; then kill -9 "$pid"; fi
    rm -f "$work/server.pid"
    exit 0
    ;;
esac
source=$3 state=$4 module=$5 door=$6 journal=$7
mkdir -p "$conf/filter.d" "$conf/jail.d" "$conf/action.d" "$work/stub/systemd"
cat >"$conf/fail2ban.conf" <<CONF
[Definition]
loglevel = INFO
logtarget = $work/fail2ban.log
socket = $work/fail2ban.sock
pidfile = $work/fail2ban.pid
dbfile = :memory:
syslogsocket = auto
CONF
: >"$work/other.log"
cat >"$conf/jail.conf" <<CONF
[DEFAULT]
ignoreself = false
ignoreip =
banaction = record
action = record
backend = auto

[other]
enabled = true
filter = other
logpath = $work/other.log
backend = polling
CONF
printf '[Definition]\nfailregex = ^fail <HOST>$\n' >"$conf/filter.d/other.conf"
printf '[Definition]\nactionban = echo <ip> >>%s/banned\nactionunban =\n' "$work" \
  >"$conf/action.d/record.conf"
cp /etc/fail2ban/filter.d/common.conf "$conf/filter.d/"
if [ "$state" != purged ]; then
  sed "s|_EXE=/usr/bin/wardex|_EXE=$door|" "$source/contrib/fail2ban/filter.d/wardex.conf" \
    >"$conf/filter.d/wardex.conf"
  sed "s|^backend  = systemd\$|backend  = systemd[journalpath=$journal]|" \
    "$source/contrib/fail2ban/jail.d/wardex.conf" >"$conf/jail.d/wardex.conf"
  grep -q "journalpath=$journal" "$conf/jail.d/wardex.conf" || {
    echo "failed: the jail has no line 'backend  = systemd'"
    exit 1
  }
fi
if [ "$state" = enabled ]; then
  # README's step, word for word.
  sed -i 's/^enabled  = false$/enabled  = true/' "$conf/jail.d/wardex.conf"
fi
stub=
if [ "$module" = without ]; then
  echo 'raise ImportError("No module named '"'systemd'"'")' >"$work/stub/systemd/__init__.py"
  stub=$work/stub
fi
PYTHONPATH=$stub fail2ban-server -f -x -c "$conf" -s "$work/fail2ban.sock" -p "$work/fail2ban.pid" \
  >"$work/server.out" 2>&1 </dev/null &
echo $! >"$work/server.pid"
pid=$!
i=0
while [ $i -lt 300 ]; do
  if client ping >/dev/null 2>&1; then
    echo started
    exit 0
  fi
  if ! kill -0 "$pid" 2>/dev/null; then
    wait "$pid" || echo "failed: exit $?"
    rm -f "$work/server.pid"
    cat "$work/server.out" "$work/fail2ban.log" 2>/dev/null | tail -5
    exit 1
  fi
  sleep 0.1
  i=$((i + 1))
done
echo "failed: no answer in 30 s"
exit 1
