#!/bin/sh
# Runs a build folder's tests with ctest, then ends with one line that
# counts the tests skipped here and says what each lacked (the reason its
# GTEST_SKIP gave), since ctest's own summary names them without one.
#
#   scripts/run-tests.sh BUILD JOBS [report|fail]
#
# With "fail" (CI, where everything is installed) a skipped test fails the
# run. The exit code is otherwise ctest's.
set -u
build=$1
jobs=$2
skips=${3:-report}

ctest --test-dir "$build" --output-on-failure -j "$jobs"
status=$?

log=$build/Testing/Temporary/LastTest.log
[ -f "$log" ] || exit "$status"
# Each skipped test, one line: the test, a tab, its reason. gtest prints
# "FILE:LINE: Skipped" and the reason on the lines after it.
found=$(awk '
  /^[0-9]+\/[0-9]+ Test: / {
    sub(/^[0-9]+\/[0-9]+ Test: /, ""); sub(/  # GetParam.*/, ""); name = $0; grab = 0; next
  }
  /: Skipped$/ { grab = 1; why = ""; next }
  grab && (/^$/ || /^\[  SKIPPED \]/) {
    print name "\t" (why == "" ? "no reason given" : why); grab = 0; next
  }
  grab { why = why (why == "" ? "" : " ") $0 }
' "$log")

if [ -z "$found" ]; then
  echo "skipped: none"
  exit "$status"
fi
count=$(printf '%s\n' "$found" | wc -l)
echo
echo "Skipped here, and why:"
printf '%s\n' "$found" | sort -t "$(printf '\t')" -k2 | sed 's/\t/: /; s/^/  /'
reasons=$(printf '%s\n' "$found" | cut -f2 | sort | uniq -c |
  awk '{ n = $1; $1 = ""; sub(/^ /, ""); printf "%s%s (%d)", sep, $0, n; sep = "; " }')
echo "skipped: $count tests, for want of: $reasons"
if [ "$skips" = fail ]; then
  echo "run-tests: everything is installed here, so no test may be skipped" >&2
  exit 1
fi
exit "$status"
