#!/bin/sh
# Checks the sample filter against the door's own end lines: the turned-away
# calls on socket lines give their addresses, nothing else matches.
#   contrib/fail2ban/check.sh   (needs fail2ban-regex)
set -eu
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# The filter beside the common definitions it includes, as it stands in
# /etc/fail2ban/filter.d once installed.
cp "$here/filter.d/wardex.conf" /etc/fail2ban/filter.d/common.conf "$work"/
log=$work/auth.log
cat >"$log" <<'LOG'
Dec 22 16:30:00 bbs wardex[4711]: start: line fd 3 (tcp socket); peer 192.0.2.7:40112
Dec 22 16:30:41 bbs wardex[4711]: end: denied; line fd 3 (tcp socket); peer 192.0.2.7:40112; tries 3; duration 41.7 s
Dec 22 16:31:00 bbs wardex[4712]: end: denied; line fd 0 (tcp6 socket), telnet; peer [2001:db8::7]:40113; node 2; charset utf8 (auto: answered); tries 3; duration 9.0 s
Dec 22 16:32:00 bbs wardex[4713]: end: granted; line fd 3 (tcp socket); peer 192.0.2.8:40114; tries 1; duration 5.0 s
Dec 22 16:33:00 bbs wardex[4714]: end: denied; line COM2 /dev/ttyS1; tries 3; duration 30.0 s
Dec 22 16:34:00 bbs wardex[4715]: end: carrier lost; line fd 3 (tcp socket); peer 192.0.2.9:40115; tries 0; duration 2.0 s
LOG
got=$(fail2ban-regex -o '<ip>' "$log" "$work/wardex.conf" | tr '\n' ' ')
want="192.0.2.7 2001:db8::7 "
if [ "$got" != "$want" ]; then
  echo "fail2ban filter: matched '$got', want '$want'" >&2
  exit 1
fi
echo "fail2ban filter: the two turned-away socket calls match, nothing else"
