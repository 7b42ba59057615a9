#!/usr/bin/env bash
# Times LogLister on a 200 MB trace log made by the fixture writer, beside
# cat of the same file, and prints MB/s and the ratio. The main log mixes
# every record kind, printf and RingTrace records included; the same size
# of printf records only and of RingTrace records only follows, to show
# where the time goes.
# Usage: bench/loglister/run.sh [LogLister binary] [megabytes]
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
lister=${1:-}
megabytes=${2:-200}
if [ -z "$lister" ]; then
  cmake -S "$top" -B "$top/build-bench" -G Ninja -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF >/dev/null
  ninja -C "$top/build-bench" LogLister >/dev/null
  lister="$top/build-bench/bin/LogLister"
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export QK_MACHINE="$work/machine" TZ=UTC

cat >"$work/plain" <<'SCRIPT'
enter time=36000000 thread=0x1a2b ctx=0x33 depth=1 name=QkVolumeOpen
text time=36000001 thread=0x1a2b ctx=0x33 depth=2 s="checking the allocation map of the volume\n"
applet time=36000002 thread=0x1a2b ctx=0x33 depth=2 fn=12 pos=340 index=13
invoke time=36000003 thread=0x1a2b depth=2 name=Qk.Allocate
fork time=36000005 thread=0x1a2c kind=1 name=Sweeper
leave time=36000006 thread=0x1a2b ctx=0x33 depth=1 name=QkVolumeOpen ret=0
SCRIPT
cat >"$work/printf" <<'SCRIPT'
printf time=36000004 thread=0x1a2b depth=2 format="%d extents, first at %s\n" i32:17 str:0x00041000
printf time=36000010 thread=0x1a2b depth=2 format="page %DA locked by %DC for %u ms\n" qkaddr:00000001000000020000000300041000 qkid:40000105 u32:250
printf time=36000011 thread=0x1a2b depth=2 format="%-12s|%08x|%5d|%I64u|%c\n" str:allocator u32:0xbeef i32:-17 u64:123456789012 char:Q
printfenter time=36000012 thread=0x1a2b depth=2 format="Open(%S, %#x)\n" wstr:"P:\\\\Varko System\\\\proxyfile.txt" u32:0x80
printfleave time=36000013 thread=0x1a2b depth=2 format="Open -> %d (%s) after %.*d tries\n" i32:0 str:ok i32:3 i32:2
printf time=36000014 thread=0x1a2c depth=1 format="member %DN of pool %DG\n" scoped:0a090807060504030201.40000105 id80g:0a090807060504030201
SCRIPT
cat >"$work/ringtrace" <<'SCRIPT'
ringtrace time=36000020 thread=0x1a2b ctx=0x33 depth=2 op=0x5420 u32:0xc12a4f00 qkaddr:0000000100000002000000030000abcd u32:0x1000 u8:0x15 u32:7 u32:0x2000 u32:3
ringtrace time=36000021 thread=0x1a2b ctx=0x33 depth=2 prefix=80 op=0x5425 u32:0xc12a4f00 u32:0
ringtrace time=36000022 thread=0x1a2b ctx=0x33 depth=2 prefix=C001 op=0x540F u32:0xc12a4f00 u32:0xc1f00010 u32:0xc2f00020 u8:0x21 u8:3 u8:0x12 u8:0x8d u8:1
ringtrace time=36000023 thread=0x1a2b depth=2 op=0x543E u32:0xc2f00020 u8:5 qkid:40000105 u8:3 u16:0 u64:0x1234 u8:2 qkid:40000106 u8:1 u32:7 qkid:40000107 u32:0x55 u8:2 u8:1 qkid:40000108
ringtrace time=36000024 thread=0x1a2c depth=1 op=0x5601 u32:0xc3000000 u32:2 u32:3 qkid:40000105 u32:2 u32:2 u32:1 qkid:40000105 u32:2 qkid:40000106
ringtrace time=36000025 thread=0x1a2c depth=1 prefix=E0000001 op=0x573C u32:0xc4000000 raw:24000c005600610072006b006f001400700072006f00780079002e007400780074000000 u32:1 u32:3 u32:0x80 u32:0x120089 u32:3 u32:0
ringtrace time=36000026 thread=0x1a2c depth=1 op=0x5738 u32:0xc4000000 u32:0x88 qkaddr:0000000100000002000000030000abcd u64:0x10000 u64:0x200 u32:0 u32:2
SCRIPT
cat "$work/plain" "$work/printf" "$work/ringtrace" >"$work/mix"

# The best wall time of three runs: other work on the machine only adds.
seconds() {
  local s e t best=
  for _ in 1 2 3; do
    s=$(date +%s.%N); "$@" >/dev/null 2>&1; e=$(date +%s.%N)
    t=$(echo "$e - $s" | bc -l)
    if [ -z "$best" ] || [ "$(echo "$t < $best" | bc -l)" = 1 ]; then best=$t; fi
  done
  echo "$best"
}

# Writes a log of about the size asked from one script, lists it, and prints
# the figures under a title.
bench() {
  local title=$1 script=$2 chunk repeat size cat_s list_s mb
  python3 "$top/tools/qkogwrite/qkogwrite.py" --out "$work/one.log" --script "$script"
  chunk=$(( $(stat -c %s "$work/one.log") - 12 ))
  repeat=$(( megabytes * 1048576 / chunk ))
  python3 "$top/tools/qkogwrite/qkogwrite.py" --out "$work/trace.log" --script "$script" --repeat "$repeat"
  size=$(stat -c %s "$work/trace.log")
  cat "$work/trace.log" >/dev/null  # warm the page cache
  cat_s=$(seconds cat "$work/trace.log")
  list_s=$(seconds "$lister" -s -o "$work/trace.txt" "$work/trace.log")
  if grep -q "^Error processing\|Unexpected RingTrace\|BAD '%" "$work/trace.txt"; then
    echo "$title: the listing reports errors" >&2
    exit 1
  fi
  mb=$(echo "$size / 1048576" | bc -l)
  printf '%s\n' "$title"
  printf '  input: %.1f MB, listing: %.1f MB\n' "$mb" "$(echo "$(stat -c %s "$work/trace.txt") / 1048576" | bc -l)"
  printf '  cat:       %8.1f MB/s (%.3f s)\n' "$(echo "$mb / $cat_s" | bc -l)" "$cat_s"
  printf '  LogLister: %8.1f MB/s (%.3f s)\n' "$(echo "$mb / $list_s" | bc -l)" "$list_s"
  printf '  ratio LogLister/cat time: %.1f\n' "$(echo "$list_s / $cat_s" | bc -l)"
  rm -f "$work/trace.log" "$work/trace.txt"
}

bench "mix of every record kind" "$work/mix"
bench "printf records only" "$work/printf"
bench "RingTrace records only" "$work/ringtrace"
