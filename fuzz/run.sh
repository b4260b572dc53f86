#!/bin/sh
# Runs every fuzz target of a fuzz build for a bounded time:
#   fuzz/run.sh BUILD_DIR SECONDS
# The seeds are made anew in BUILD_DIR/fuzz-seeds from examples/ and the
# ANSI art collection (WARDEX_ANSI_ART_DIR, by default ../shared/ansi-art
# beside the source tree); what each target finds is kept in
# BUILD_DIR/fuzz-corpus, inputs that break it in BUILD_DIR/fuzz-crashes.
# Fails when any target crashes, breaks an invariant, or hangs on one input.
set -eu

build=$(cd "$1" && pwd)  # the door target runs in a folder of its own
seconds=$2
src=$(cd "$(dirname "$0")/.." && pwd)
art=${WARDEX_ANSI_ART_DIR:-$src/../shared/ansi-art}
seeds=$build/fuzz-seeds
corpus=$build/fuzz-corpus
crashes=$build/fuzz-crashes

rm -rf "$seeds"
mkdir -p "$seeds/config" "$seeds/drop_file" "$seeds/ansi_mirror" "$seeds/terminal_keys" \
  "$seeds/door" "$seeds/telnet_codec" "$seeds/proxy_header" "$crashes"

cp "$src/examples/WARDEX.CFG" "$seeds/config/example"

# Drop files, behind the byte that names them: DOOR32.SYS (0), DOOR.SYS
# (1, 3) and DORINFO4.DEF (2); with 4 set the command line names the line.
printf '\000' >"$seeds/drop_file/door32"
printf '2\r\n7\r\n38400\r\nBBS\r\n1\r\nJane Doe\r\njane\r\n20\r\n42\r\n1\r\n3\r\n' \
  >>"$seeds/drop_file/door32"
{ printf '\001COM2:\r\n0\r\n8\r\n3\r\n'; i=5; while [ $i -le 52 ]; do
    case $i in 10) printf 'JANE DOE\r\n' ;; 14) printf 'Pa55-w0rd!\r\n' ;; 19) printf '42\r\n' ;;
      36) printf 'Jazz\r\n' ;; *) printf '0\r\n' ;; esac; i=$((i + 1)); done; } >"$seeds/drop_file/doorsys"
printf '\006BBS\nSYS\nOP\nCOM1\n2400 BAUD,N,8,1\n0\nJANE\nDOE\nTown\n1\n20\n42\n-1\n' \
  >"$seeds/drop_file/dorinfo"

# Screens: the examples and the collection, each behind the emulator
# target's 7-byte header: the door's window, an 80x25 terminal, every
# eighth frame mirrored.
# Their escape sequences seed the key decoder too.
if [ ! -d "$art" ]; then
  echo "fuzz/run.sh: no ANSI art at $art: its screens are left out of the seeds" >&2
  art=
fi
n=0
find "$src/examples" ${art:+"$art"} -type f -iname '*.ans' 2>/dev/null | sort | while IFS= read -r file; do
  n=$((n + 1))
  { printf '\070\000\000\000\000\000\000'; head -c 4096 "$file"; } >"$seeds/ansi_mirror/$n"
  head -c 512 "$file" >"$seeds/terminal_keys/$n"
done
printf '\033[A\033[1;5B\033OP\033[11~\033[[A\033Ox\033a\033\033[3~\177\000\303\251\342\224\200x' \
  >"$seeds/terminal_keys/keys"

# Whole calls: settings 0x6c (3 tries, 4 minutes, a caller on line), '*'
# echoed, the field at 36,16 in colour 3, the messages at 31,14 in colour
# 2; then events: the caller (kind 0) or the keyboard (kind 1) 1 s or 25 ms
# after the one before, pauses (kind 2) of 2 s, a carrier drop (kind 3).
call() { { printf "$2"; printf '*\044\020\037\016\003\002'; printf "$3"; } >"$seeds/door/$1"; }
call right '\154' '\050w\001a\001r\001d\001e\001n\001\r\200\310\001k'
call wrong '\154' '\050g\001u\001e\001s\001s\001\r\050x\001\r\050y\001\r'
call local '\155' '\150w\101a\101r\101d\101e\101n\101\r\200\310\101 '
call break '\154' '\150\003'
call dropped '\154' '\050w\310\000'
call silent '\154' ''
# Near misses (one letter more, one fewer), then the password in mixed
# case; and the password typed half by the caller, half at the keyboard.
call near '\154' '\050w\001a\001r\001d\001e\001n\001x\001\r\050w\001a\001r\001d\001e\001\r\050W\001a\001R\001d\001E\001n\001\r\200\310\001k'
call utf8 '\174' '\050c\001a\001f\001\303\001\251\001\177\001\r\050w\001a\001r\001d\001e\001n\001\r\000\n\200\310\001k'
call mixed '\154' '\050w\001a\001r\101d\101e\101n\001\r\200\310\101 '
# A flood (settings bit 7: each byte the caller types comes 64 times), and
# a caller with one minute who types one byte every 40 s after a full field.
call flood '\354' '\050x\001y\001\r\050w\001a\001r\001d\001e\001n\001\r'
call trickle '\140' '\050a\001b\001c\001d\001e\001f\001g\001h\001i\001j\217\240\000x\217\240\000x\217\240\000x\217\240\000x'

# What telnet callers send, behind the target's byte of piece sizes: a
# client's negotiation and its answers, a subnegotiation (the terminal
# type), CR LF and CR NUL, a doubled 0xFF; MCCP's IAC SB COMPRESS2 IAC SE
# followed by a zlib stream that inflates to 200,000 zeros; a subnegotiation
# cut short by a command.
tn() { printf "$2" >"$seeds/telnet_codec/$1"; }
tn client '\003\377\375\001\377\375\003\377\373\030\377\373\037abc\r\n\r\000\377\377'
tn offered '\203\377\375\001\377\375\003\377\372\030\000xterm\377\360k'
tn compress2 '\005\377\372\126\377\360\170\332\355\301\061\001\000\000\000\302\240\365\117\155\006\177\240\000\000\000\000\000\000\000\000\200\327\000\015\155\000\001'
tn cut '\011\377\372\037\000\120\377\361e\377\375\126\377\373\125'

# What balancers send first, behind the target's byte of piece sizes:
# HAProxy's send-proxy line (TCP4, TCP6, UNKNOWN) and send-proxy-v2 header
# (IPv4 with TLVs, IPv6, a health check's LOCAL), each followed by a
# caller's telnet; a line cut short of its CR LF.
pp() { printf "$2" >"$seeds/proxy_header/$1"; }
v2='\r\n\r\n\000\r\nQUIT\n'
pp v1_tcp4 '\003PROXY TCP4 192.0.2.7 10.0.0.1 40112 23\r\n\377\375\001'
pp v1_tcp6 '\021PROXY TCP6 2001:db8::7 ::ffff:10.0.0.1 40113 2323\r\nk'
pp v1_unknown '\377PROXY UNKNOWN ffff::1 ::1 65535 0\r\n'
pp v1_cut '\001PROXY TCP4 192.0.2.7 10.0.0.1 401'
pp v2_tcp4 '\005'"$v2"'\041\021\000\030\300\000\002\007\012\000\000\001\234\260\000\027\004\000\002xx\005\000\004uid!k'
pp v2_tcp6 '\042'"$v2"'\041\041\000\044\040\001\015\270\000\000\000\000\000\000\000\000\000\000\000\007\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\001\234\261\011\023'
pp v2_local '\377'"$v2"'\040\000\000\000'

status=0
for target in config drop_file ansi_mirror terminal_keys door telnet_codec proxy_header; do
  case $target in
    ansi_mirror) max_len=2048 ;;
    terminal_keys) max_len=512 ;;
    *) max_len=1024 ;;
  esac
  mkdir -p "$corpus/$target"
  log=$build/fuzz-$target.log
  echo "== fuzz_$target for ${seconds}s"
  if "$build/fuzz/fuzz_$target" -max_total_time="$seconds" -max_len="$max_len" -timeout=20 \
    -print_final_stats=1 -artifact_prefix="$crashes/$target-" \
    "$corpus/$target" "$seeds/$target" >"$log" 2>&1; then
    grep -E '^#[0-9]+.*DONE' "$log" | tail -n 1
    grep -E '^stat::(number_of_executed_units|average_exec_per_sec)' "$log"
  else
    status=1
    tail -n 40 "$log"
    echo "fuzz_$target FAILED: see $log and $crashes"
  fi
done
exit $status
