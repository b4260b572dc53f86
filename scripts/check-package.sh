#!/bin/sh
# The Debian package as a sysop installs it: its files in Debian's places,
# every file in /etc a conffile and every conffile shipped, lintian clean,
# the door hardened, the units valid against the unpacked package and
# sandboxed. Any miss fails.
#   scripts/check-package.sh BUILD_DIR      (make deb runs it)
set -eu
build=$1
deb=$(ls "$build"/wardex_*.deb)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() {
  echo "check-package: $*" >&2
  exit 1
}
root=$work/root
dpkg-deb -x "$deb" "$root"
dpkg-deb -e "$deb" "$work/control"

# The files where the package puts them.
for f in usr/bin/wardex lib/systemd/system/wardex.socket lib/systemd/system/wardex@.service \
  usr/lib/sysusers.d/wardex.conf etc/wardex/WARDEX.CFG etc/wardex/intro.ans \
  etc/wardex/failure.ans etc/wardex/success.ans etc/fail2ban/filter.d/wardex.conf \
  etc/fail2ban/jail.d/wardex.conf usr/share/man/man1/wardex.1.gz usr/share/doc/wardex/copyright \
  usr/share/doc/wardex/contrib/front-gate/wardex-gate.socket \
  usr/share/doc/wardex/contrib/front-gate/wardex-gate@.service; do
  [ -f "$root/$f" ] || fail "/$f is not in the package"
done
[ -x "$root/usr/bin/wardex" ] || fail "/usr/bin/wardex is not executable"
unit=$root/lib/systemd/system/wardex@.service
grep -qx 'ExecStart=/usr/bin/wardex --stdio --telnet --charset=auto --nodes=[0-9]*' "$unit" ||
  fail "the service does not run /usr/bin/wardex"
# As many nodes as the socket lets doors run at once.
nodes=$(sed -n 's/^ExecStart=.* --nodes=\([0-9]*\)$/\1/p' "$unit")
limit=$(sed -n 's/^MaxConnections=//p' "$root/lib/systemd/system/wardex.socket")
[ "$nodes" = "$limit" ] || fail "the service's --nodes=$nodes is not wardex.socket's MaxConnections=$limit"
grep -qx 'WorkingDirectory=/etc/wardex' "$unit" || fail "the service does not run in /etc/wardex"
grep -qx 'User=wardex' "$unit" || fail "the service does not run as wardex"
grep -q '^u wardex ' "$root/usr/lib/sysusers.d/wardex.conf" || fail "sysusers.d makes no user wardex"
# The screens the example WARDEX.CFG names stand beside it.
for line in 2 4 6; do
  screen=$(sed -n "${line}p" "$root/etc/wardex/WARDEX.CFG" | tr -d '\r')
  [ -f "$root/etc/wardex/$screen" ] || fail "WARDEX.CFG line $line names $screen, not in /etc/wardex"
done
# Nothing outside Debian's places, and no sample copy of a plain install.
stray=$(cd "$root" && find . -path ./usr/local -o -path ./usr/etc -o \
  -path ./usr/share/doc/wardex/contrib/wardex@.service)
[ -z "$stray" ] || fail "stray files: $stray"

# Every file in /etc is a conffile, every conffile is in /etc, and the
# maintainer scripts are there.
(cd "$root" && find etc -type f | sed 's|^|/|' | sort) >"$work/in-etc"
sort "$work/control/conffiles" >"$work/listed"
diff -u "$work/listed" "$work/in-etc" || fail "conffiles differ from the files in /etc"
for s in postinst prerm postrm; do
  [ -x "$work/control/$s" ] || fail "no $s"
done
grep -q 'dpkg-statoverride --update --add root wardex 0640 /etc/wardex/WARDEX.CFG' \
  "$work/control/postinst" || fail "the postinst does not give WARDEX.CFG to root:wardex 0640"
# fail2ban keeps running whatever is installed: the jail is off as shipped
# (its backend needs python3-systemd, which nothing here brings), matches
# only the door's own lines, and fail2ban is reloaded when it comes or goes.
grep -qx 'enabled  = false' "$root/etc/fail2ban/jail.d/wardex.conf" ||
  fail "the fail2ban jail is not off as shipped"
grep -qx 'journalmatch = _EXE=/usr/bin/wardex + _EXE=/usr/local/bin/wardex' \
  "$root/etc/fail2ban/filter.d/wardex.conf" || fail "the filter does not match by the door's _EXE"
for s in postinst postrm; do
  grep -q 'invoke-rc.d fail2ban reload' "$work/control/$s" || fail "the $s does not reload fail2ban"
done
grep -q '^MaxConnectionsPerSource=' "$root/lib/systemd/system/wardex.socket" ||
  fail "wardex.socket has no per-source limit"
echo "package: files in place; conffiles: $(wc -l <"$work/listed"), all of /etc"

# README's links lead somewhere where it is installed.
doc=$root/usr/share/doc/wardex
links=$(grep -oE '\]\([^)#]+' "$doc/README.md" | sed 's/^](//' | grep -v '://') ||
  fail "README.md links nothing"
for link in $links; do
  [ -f "$doc/$link" ] || fail "README.md links $link, not in /usr/share/doc/wardex"
done
echo "package: README's $(printf '%s\n' "$links" | wc -l) links all in /usr/share/doc/wardex"

# One version: the package's, the changelog's top entry's and the manual
# page's.
version=$(dpkg-deb -f "$deb" Version)
zcat "$doc/changelog.gz" | head -1 | grep -q "^wardex ($version) " ||
  fail "the changelog's top entry is not $version"
zcat "$root/usr/share/man/man1/wardex.1.gz" | grep -q "^\.TH WARDEX 1 .*\"wardex $version\"" ||
  fail "the manual page's .TH line is not of wardex $version"
echo "package: version $version in the changelog and the manual page"

# lintian on the package and its maintainer scripts: no error, no warning,
# and no tag at all down to the informational and pedantic ones.
lintian -I -E --pedantic --tag-display-limit 0 --fail-on error,warning "$deb" >"$work/lintian" ||
  {
    cat "$work/lintian"
    fail "lintian"
  }
if [ -s "$work/lintian" ]; then
  cat "$work/lintian"
  fail "lintian has tags"
fi
echo "lintian: no tags (-I -E --pedantic)"

# The door hardened, the packaged binary and the build's alike. Two lines
# of hardening-check cannot say yes on bookworm, and are checked here as
# the tool cannot: its stack clash test knows only the probe loop of a
# variable-sized allocation, which the door has none of, so every unit of
# the door's own must be compiled with -fstack-clash-protection; and its
# control-flow test wants the IBT and SHSTK marks, which the linker gives
# only when every object has them, and glibc's start files (Scrt1.o, crti.o,
# crtn.o) have not: the door's own objects must all have them.
for bin in "$root/usr/bin/wardex" "$build/wardex"; do
  hardening-check "$bin" >"$work/hardening" || true
  cat "$work/hardening"
  for line in 'Position Independent Executable' 'Stack protected' 'Fortify Source functions' \
    'Read-only relocations' 'Immediate binding'; do
    grep -q "^ $line: yes" "$work/hardening" || fail "$bin: $line is not yes"
  done
  grep -q '^ Stack clash protection: \(yes\|unknown\)' "$work/hardening" ||
    fail "$bin: stack clash protection"
done
readelf --debug-dump=info "$build/wardex" 2>/dev/null |
  awk '/DW_AT_producer/ { producer = $0 } /DW_AT_name.*src\// { print producer }' >"$work/producers"
[ -s "$work/producers" ] || fail "$build/wardex has no debug information to check"
for flag in -fstack-clash-protection -fcf-protection=full -fstack-protector-strong; do
  if grep -v -e "$flag" "$work/producers" >/dev/null; then fail "a unit is compiled without $flag"; fi
done
(cd "$build" && sh -c "$(cat CMakeFiles/wardex.dir/link.txt) -Wl,-z,cet-report=warning \
  -o $work/wardex-cet" 2>&1) | sed -n 's/^.*: \([^ :]*\): warning: missing IBT and SHSTK properties$/\1/p' |
  xargs -n 1 basename | sort | tr '\n' ' ' >"$work/unmarked"
[ "$(cat "$work/unmarked")" = "Scrt1.o crti.o crtn.o " ] ||
  fail "objects without IBT and SHSTK marks: $(cat "$work/unmarked")"
echo "hardening: $(wc -l <"$work/producers") units with stack clash and control-flow protection;" \
  "unmarked objects only glibc's $(cat "$work/unmarked")"

# The units against the unpacked package: systemd's own units beside them,
# the manual page found for Documentation= where man is installed, and the
# front gate's example units installed as a sysop copies them. verify exits
# 0 on an unknown key, so any output fails.
cp -rn /lib/systemd/system/. "$root/lib/systemd/system/"
mkdir -p "$root/etc/systemd/system"
cp "$root/usr/share/doc/wardex/contrib/front-gate/wardex-gate.socket" \
  "$root/usr/share/doc/wardex/contrib/front-gate/wardex-gate@.service" "$root/etc/systemd/system/"
man=--man=yes
command -v man >/dev/null || man=--man=no
out=$(MANPATH="$root/usr/share/man" systemd-analyze verify "$man" --root="$root" \
  wardex.socket wardex@.service wardex-gate.socket wardex-gate@.service 2>&1) || fail "verify: $out"
[ -z "$out" ] || fail "verify: $out"
echo "verify: wardex.socket, wardex@.service, wardex-gate.socket, wardex-gate@.service clean"

# The sandbox: at most 1.5, the service as packaged and the front gate's,
# whose forward reaches the BBS on loopback.
score() {
  systemd-analyze security --offline=true --root="$root" --threshold=15 "$1" >"$work/score" || {
    grep -v '^✓' "$work/score"
    fail "$1: exposure above 1.5"
  }
  echo "security: $1: $(grep 'Overall exposure' "$work/score" | sed 's/.*: //')"
}
score wardex@.service
score wardex-gate@.service
echo "check-package: $(basename "$deb") is as Debian ships a network service"
