#!/bin/sh
# Checks the sample filter against the door's own log lines: each wrong try
# of a caller with an address (a socket line, an ssh session, a caller a
# balancer names) gives that address, whatever way its call ended, and
# nothing else matches.
#   contrib/fail2ban/check.sh              the sample lines below
#   contrib/fail2ban/check.sh LOG WANT     the lines of LOG, expecting the
#                                          addresses WANT (blank-separated)
# Needs fail2ban-regex (Debian's fail2ban).
set -eu
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# The filter beside the common definitions it includes, as it stands in
# /etc/fail2ban/filter.d once installed.
cp "$here/filter.d/wardex.conf" /etc/fail2ban/filter.d/common.conf "$work"/
if [ $# -ge 2 ]; then
  log=$1
  want="$2 "
else
  log=$work/auth.log
  # Two calls of three wrong tries from one address, a caller who hangs up
  # after two, an IPv6 telnet caller, a caller let in after one wrong try;
  # a field between the line and the peer; an ssh caller, a caller a
  # balancer named in its PROXY header; a COM line's tries (no address),
  # end lines (a balancer's refused header among them), and a user name
  # that tries to pass for a peer field match nothing.
  cat >"$log" <<'LOG'
Dec 22 16:30:00 bbs wardex[4711]: start: line fd 3 (tcp socket); peer 192.0.2.7:40112
Dec 22 16:30:10 bbs wardex[4711]: try: wrong; line fd 3 (tcp socket); peer 192.0.2.7:40112; try 1 of 3
Dec 22 16:30:20 bbs wardex[4711]: try: wrong; line fd 3 (tcp socket); peer 192.0.2.7:40112; try 2 of 3
Dec 22 16:30:30 bbs wardex[4711]: try: wrong; line fd 3 (tcp socket); peer 192.0.2.7:40112; try 3 of 3
Dec 22 16:30:41 bbs wardex[4711]: end: denied; line fd 3 (tcp socket); peer 192.0.2.7:40112; tries 3; duration 41.7 s
Dec 22 16:31:10 bbs wardex[4716]: try: wrong; line fd 3 (tcp socket); peer 192.0.2.7:40120; try 1 of 3
Dec 22 16:31:20 bbs wardex[4716]: try: wrong; line fd 3 (tcp socket); peer 192.0.2.7:40120; try 2 of 3
Dec 22 16:31:30 bbs wardex[4716]: try: wrong; line fd 3 (tcp socket); peer 192.0.2.7:40120; try 3 of 3
Dec 22 16:31:31 bbs wardex[4716]: end: denied; line fd 3 (tcp socket); peer 192.0.2.7:40120; tries 3; duration 21.0 s
Dec 22 16:32:05 bbs wardex[4717]: try: wrong; line stdin (tcp socket), telnet; peer 198.51.100.4:5000; try 1 of 3
Dec 22 16:32:09 bbs wardex[4717]: try: wrong; line stdin (tcp socket), telnet; peer 198.51.100.4:5000; try 2 of 3
Dec 22 16:32:12 bbs wardex[4717]: end: carrier lost; line stdin (tcp socket), telnet; peer 198.51.100.4:5000; tries 2; duration 7.0 s
Dec 22 16:33:00 bbs wardex[4712]: try: wrong; line fd 0 (tcp6 socket), telnet; peer [2001:db8::7]:40113; node 2; user Bob; charset utf8 (auto: answered); try 1 of 3
Dec 22 16:34:00 bbs wardex[4713]: try: wrong; line fd 3 (tcp socket); charset utf-8; peer 192.0.2.8:40114; try 1 of 3
Dec 22 16:34:05 bbs wardex[4713]: end: granted; line fd 3 (tcp socket); peer 192.0.2.8:40114; tries 2; duration 5.0 s
Dec 22 16:35:00 bbs wardex[4714]: try: wrong; line COM2 /dev/ttyS1; node 1; user x\x3B peer 10.0.0.1:1\x3B; try 1 of 3
Dec 22 16:35:30 bbs wardex[4714]: end: denied; line COM2 /dev/ttyS1; node 1; user x\x3B peer 10.0.0.1:1\x3B; tries 3; duration 30.0 s
Dec 22 16:36:00 bbs wardex[4718]: try: wrong; line stdin (ssh, tty /dev/pts/3); peer 198.51.100.9:51234; charset utf8 (auto: answered); try 1 of 3
Dec 22 16:37:00 bbs wardex[4719]: try: wrong; line stdin (tcp socket, PROXY v2), telnet; peer 203.0.113.5:40000; charset cp437; try 1 of 3
Dec 22 16:37:05 bbs wardex[4720]: end: start-up error: stdin: a PROXY protocol header from 192.0.2.10:5000, which --proxy-from does not name; line stdin; peer 192.0.2.10:5000; tries 0; duration 0.0 s
LOG
  want="192.0.2.7 192.0.2.7 192.0.2.7 192.0.2.7 192.0.2.7 192.0.2.7 198.51.100.4 198.51.100.4 2001:db8::7 192.0.2.8 198.51.100.9 203.0.113.5 "
fi
got=$(fail2ban-regex -o '<ip>' "$log" "$work/wardex.conf" | tr '\n' ' ')
if [ "$got" != "$want" ]; then
  echo "fail2ban filter: matched '$got', want '$want'" >&2
  exit 1
fi
echo "fail2ban filter: the wrong tries of callers with an address match by it, nothing else"
