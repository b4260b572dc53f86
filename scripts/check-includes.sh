#!/bin/sh
# The include rules of src/, checked on the sources:
#  - the floors: each folder includes only itself and the folders the
#    table gives it (the build enforces the same table: each library sees
#    only these folders);
#  - the system: a <...> include outside src/linux and src/main.cpp is a
#    header of the C++ standard library, other than <csignal>, or one the
#    table of extras allows its folder. Every other system header (POSIX,
#    the C library's own, libtelnet) stands in src/linux, with the OS calls.
# Prints the includes that break them, file and line, and exits 1; exits 0
# when none do.
#
#   scripts/check-includes.sh [ROOT]   the tree at ROOT (the source tree)
#   scripts/check-includes.sh --self-test
#       plants a wrong include of each kind in a copy of src/ and fails
#       unless the check names each of them (CI and ctest run it)
here=$(cd "$(dirname "$0")/.." && pwd) || exit 2

if [ "${1:-}" = --self-test ]; then
  work=$(mktemp -d) || exit 2
  trap 'rm -rf "$work"' EXIT
  cp -R "$here/src" "$work/src" || exit 2
  sh "$0" "$work" >"$work/clean" || { echo "check-includes: the tree fails as it is:"; cat "$work/clean"; exit 1; }
  printf '#include <unistd.h>\n' >>"$work/src/door/startup.cpp"
  printf '#include <sys/socket.h>\n' >>"$work/src/text/text.h"
  printf '#include <csignal>\n' >>"$work/src/run/exit.cpp"
  printf '#include "door/startup.h"\n' >>"$work/src/screen/ansi.cpp"
  sh "$0" "$work" >"$work/planted" && { echo "check-includes: a planted include passed"; exit 1; }
  status=0
  for planted in 'src/door/startup.cpp:.*<unistd.h>' 'src/text/text.h:.*<sys/socket.h>' \
    'src/run/exit.cpp:.*<csignal>' 'src/screen/ansi.cpp:.*"door/startup.h"'; do
    grep -q "$planted" "$work/planted" || { echo "check-includes: not named: $planted"; status=1; }
  done
  [ $status = 0 ] && echo "check-includes: each planted include is named ($(wc -l <"$work/planted") lines)"
  exit $status
fi

root=${1:-$here}
cd "$root" || exit 2
table='
run:
text: run
timing: run
line: timing text run
screen: timing text run
terminal: screen timing text run
sides: screen line timing text run
input: sides screen line timing text run
door: input sides screen line timing text run
linux: terminal screen line timing text run
'
# The C++ standard library's headers, less <csignal> (signals are the
# operating system's, and src/linux handles them).
standard=' algorithm any array atomic barrier bit bitset cassert cctype cerrno cfenv cfloat
charconv chrono cinttypes climits clocale cmath compare complex concepts condition_variable
coroutine cstdarg cstddef cstdint cstdio cstdlib cstring ctime cuchar cwchar cwctype deque
exception execution filesystem format forward_list fstream functional future
initializer_list iomanip ios iosfwd iostream istream iterator latch limits list locale map
memory memory_resource mutex new numbers numeric optional ostream queue random ranges ratio
regex scoped_allocator semaphore set shared_mutex source_location span sstream stack
stdexcept stop_token streambuf string string_view syncstream system_error thread tuple
type_traits typeindex typeinfo unordered_map unordered_set utility valarray variant vector
version '
# Beside them, per folder: libxcrypt's crypt.h, a library the door links
# (no OS call: the simulated PC checks real hashes with it too).
extras='
door: crypt.h
'
status=0
for dir in src/*/; do
  folder=$(basename "$dir")
  row=$(printf '%s\n' "$table" | grep "^$folder:") || {
    echo "src/$folder: a folder the include table does not name"
    status=1
    continue
  }
  allowed="$folder${row#*:}"
  grep -nE '^[[:space:]]*#[[:space:]]*include[[:space:]]*"' "$dir"*.h "$dir"*.cpp 2>/dev/null |
    while IFS= read -r hit; do
      target=$(printf '%s\n' "$hit" | sed -E 's/.*#[[:space:]]*include[[:space:]]*"([^"/]*)\/.*/\1/')
      case " $allowed " in
        *" $target "*) ;;
        *) echo "$hit: src/$folder may include only: $allowed" ;;
      esac
    done
  [ "$folder" = linux ] && continue
  extra=$(printf '%s\n' "$extras" | grep "^$folder:" | cut -d: -f2)
  grep -nE '^[[:space:]]*#[[:space:]]*include[[:space:]]*<' "$dir"*.h "$dir"*.cpp 2>/dev/null |
    while IFS= read -r hit; do
      header=$(printf '%s\n' "$hit" | sed -E 's/.*#[[:space:]]*include[[:space:]]*<([^>]*)>.*/\1/')
      case " $(echo $standard) $extra " in
        *" $header "*) ;;
        *) echo "$hit: a system header outside src/linux: the OS's calls and headers stand there" ;;
      esac
    done
done | grep . && status=1
exit $status
