#!/usr/bin/env bash
# Times LogLister on a 200 MB trace log made by the fixture writer, beside
# cat of the same file, and prints MB/s and the ratio.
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

cat >"$work/records" <<'SCRIPT'
enter time=36000000 thread=0x1a2b ctx=0x33 depth=1 name=QkVolumeOpen
text time=36000001 thread=0x1a2b ctx=0x33 depth=2 s="checking the allocation map of the volume\n"
applet time=36000002 thread=0x1a2b ctx=0x33 depth=2 fn=12 pos=340 index=13
invoke time=36000003 thread=0x1a2b depth=2 name=Qk.Allocate
printf time=36000004 thread=0x1a2b depth=2 format="%d extents, first at %s" i32:17 str:0x00041000
fork time=36000005 thread=0x1a2c kind=1 name=Sweeper
leave time=36000006 thread=0x1a2b ctx=0x33 depth=1 name=QkVolumeOpen ret=0
SCRIPT
python3 "$top/tools/qkogwrite/qkogwrite.py" --out "$work/one.log" --script "$work/records"
chunk=$(( $(stat -c %s "$work/one.log") - 12 ))
repeat=$(( megabytes * 1048576 / chunk ))
python3 "$top/tools/qkogwrite/qkogwrite.py" --out "$work/trace.log" --script "$work/records" --repeat "$repeat"
size=$(stat -c %s "$work/trace.log")

seconds() { local s e; s=$(date +%s.%N); "$@" >/dev/null 2>&1; e=$(date +%s.%N); echo "$e - $s" | bc -l; }
cat "$work/trace.log" >/dev/null  # warm the page cache
cat_s=$(seconds cat "$work/trace.log")
list_s=$(seconds "$lister" -s -o "$work/trace.txt" "$work/trace.log")
mb=$(echo "$size / 1048576" | bc -l)
printf 'input: %.1f MB, listing: %.1f MB\n' "$mb" "$(echo "$(stat -c %s "$work/trace.txt") / 1048576" | bc -l)"
printf 'cat:       %8.1f MB/s (%.3f s)\n' "$(echo "$mb / $cat_s" | bc -l)" "$cat_s"
printf 'LogLister: %8.1f MB/s (%.3f s)\n' "$(echo "$mb / $list_s" | bc -l)" "$list_s"
printf 'ratio LogLister/cat time: %.1f\n' "$(echo "$list_s / $cat_s" | bc -l)"
