#!/bin/sh
# What the build, the tests, the benchmarks, the package and CI need from
# Debian, in one list: finds what is missing for the targets named and
# installs it with apt-get, as root, or through sudo where sudo needs no
# password. Where neither can, prints the one apt-get line to run and
# exits 2. Exits 0 once everything asked for is there.
#
#   scripts/install-deps.sh TARGET...
#
# TARGET: build (the door alone), all (the door and its tests compiled, in
# the build folder make and make install use), demo, demo-call, test,
# fuzz, bench, deb, ci (everything CI runs). The Makefile asks for its own
# target's needs.
set -eu

# One row a package: the package, how to see that it is there (a command
# on PATH, a file, or a file pattern), and the targets that need it. Every
# target needs the build's rows as well, test and bench all's, and ci
# every row.
list='
cmake             cmd  cmake                          build
g++               cmd  g++                            build
make              cmd  make                           build
libtelnet-dev     file /usr/include/libtelnet.h       build
libcrypt-dev      file /usr/include/crypt.h           build
dpkg-dev          cmd  dpkg-buildflags                build
libgtest-dev      file /usr/include/gtest/gtest.h     all
tmux              cmd  tmux                           test demo-call bench
socat             cmd  socat                          test demo-call
util-linux        cmd  unshare                        test demo-call
python3           cmd  python3                        demo-call
inetutils-telnet  cmd  inetutils-telnet               test
openssh-server    file /usr/sbin/sshd                 test
openssh-client    cmd  ssh-keygen                     test
faketime          cmd  faketime                       test
fail2ban          cmd  fail2ban-regex                 test
python3-systemd   file /usr/lib/python3/dist-packages/systemd/journal.py test
ansilove          file /usr/share/doc/ansilove        test
clang             cmd  clang++                        fuzz
libclang-rt-14-dev glob /usr/lib/llvm-14/lib/clang/*/lib/linux/libclang_rt.fuzzer-x86_64.a fuzz
libbenchmark-dev  file /usr/include/benchmark/benchmark.h bench
libvterm-dev      file /usr/include/vterm.h           bench
strace            cmd  strace                         bench
valgrind          cmd  valgrind                       bench
systemd           cmd  systemd-socket-activate        test bench deb
haproxy           file /usr/sbin/haproxy              test bench
lintian           cmd  lintian                        deb
file              cmd  file                           deb
devscripts        cmd  hardening-check                deb
clang-format      cmd  clang-format                   ci
git               cmd  git                            ci
'

[ $# -ge 1 ] || {
  echo "usage: $0 TARGET... (build all demo demo-call test fuzz bench deb ci)" >&2
  exit 2
}
# The tests and the benchmarks are built in the folder of all.
wanted=" build $* "
case "$wanted" in *" ci "*) wanted="$wanted test demo-call fuzz bench deb " ;; esac
case "$wanted" in *" test "* | *" bench "*) wanted="$wanted all " ;; esac

present() {
  case $1 in
    cmd) command -v "$2" >/dev/null 2>&1 ;;
    file) [ -e "$2" ] ;;
    glob) for f in $2; do [ -e "$f" ] && return 0; done; return 1 ;;
  esac
}

missing=
rows=$(printf '%s\n' "$list" | grep -v '^$')
while read -r package kind what targets; do
  for t in $targets; do
    case "$wanted" in
      *" $t "*)
        present "$kind" "$what" || missing="$missing $package"
        break
        ;;
    esac
  done
done <<EOF
$rows
EOF
[ -z "$missing" ] && exit 0

install="apt-get install -y --no-install-recommends$missing"
if [ "$(id -u)" = 0 ]; then
  as=
elif command -v sudo >/dev/null 2>&1 && sudo -n true 2>/dev/null; then
  as="sudo -n"
else
  echo "install-deps: missing for '$*':$missing" >&2
  echo "install-deps: run this as root, then make again:" >&2
  echo "  apt-get update && $install" >&2
  exit 2
fi
echo "install-deps: installing for '$*':$missing"
# shellcheck disable=SC2086 # $as and $missing are word lists
$as env DEBIAN_FRONTEND=noninteractive apt-get update -q
$as env DEBIAN_FRONTEND=noninteractive $install -q </dev/null
