#!/bin/sh
# The include table of src/: each folder and the folders it may include
# (itself always). The build enforces the same table (each library sees
# only these folders); this check names the file and the line.
# Prints the includes that break it and exits 1; exits 0 when none do.
cd "$(dirname "$0")/.." || exit 2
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
done | grep . && status=1
exit $status
