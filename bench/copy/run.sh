#!/usr/bin/env bash
# Workspace-copy benchmark (as root): a 200 MB bundle of 2,000 files on a loop-mounted ext4
# dongle, copied into a workspace folder on this machine's disk by the monitor's copy
# (LinuxFileManager::copyItemAtPath, the code behind the workspace copy) and by cp -a, in
# turns, with the page cache dropped before each copy (sync; echo 3 > drop_caches).
#   sudo bench/copy/run.sh [ROUNDS]      (default 3 rounds of each)
# Environment: BUILD (build folder, default build-bench), FILES (2000), FILE_KB (100).
set -euo pipefail
HERE=$(cd "$(dirname "$0")" && pwd)
ROOT=$(cd "$HERE/../.." && pwd)
ROUNDS=${1:-3}
FILES=${FILES:-2000}
FILE_KB=${FILE_KB:-100}
BUILD=${BUILD:-$ROOT/build-bench}
. "$ROOT/bench/launch/common.sh"
require_root
build_targets "$BUILD" copy_tree_bench
COPY=$BUILD/bench/copy/copy_tree_bench

T=$(mktemp -d /var/tmp/dm-bench-copy.XXXXXX)
LOOP=""
cleanup() {
  umount "$T/mnt" 2>/dev/null || true
  [ -n "$LOOP" ] && losetup -d "$LOOP" 2>/dev/null || true
  rm -rf "$T"
}
trap cleanup EXIT
ensure_loop_nodes

# The bundle: FILES files of FILE_KB kB of random data in 20 folders, plus Info.plist.
B="$T/src/Tavelo.app"
make_bulk_bundle "$B" "$FILES" "$FILE_KB"
ln -s Contents/MacOS/Tavelo "$B/Tavelo-link"
size_mb=$(du -sm "$B" | cut -f1)
nfiles=$(find "$B" -type f | wc -l)
truncate -s $((size_mb * 13 / 10 + 64))M "$T/dongle.img"
mkfs.ext4 -q -F -L BENCHCOPY -d "$T/src" "$T/dongle.img"
rm -rf "$T/src"
LOOP=$(losetup --find --show "$T/dongle.img")
mkdir -p "$T/mnt" "$T/work"
mount "$LOOP" "$T/mnt"

machine_facts
echo "tree: $nfiles files, $size_mb MB; dongle: ext4 on $LOOP; workspace: $(df --output=fstype "$T/work" | tail -1) at $T/work"
drop() { sync; echo 3 >/proc/sys/vm/drop_caches; }
for r in $(seq "$ROUNDS"); do
  drop
  "$COPY" "$T/mnt/Tavelo.app" "$T/work/monitor.app" >>"$T/monitor.txt"
  drop
  s=$(date +%s.%N); cp -a "$T/mnt/Tavelo.app" "$T/work/cp.app"; e=$(date +%s.%N)
  echo "$e - $s" | bc -l | xargs printf "%.3f\n" >>"$T/cp.txt"
  diff -r "$T/mnt/Tavelo.app" "$T/work/monitor.app" >/dev/null || { echo "the monitor's copy differs"; exit 1; }
  rm -rf "$T/work/monitor.app" "$T/work/cp.app"
done
med() { sort -n "$1" | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
echo "monitor copy (s): $(tr '\n' ' ' <"$T/monitor.txt")  median $(med "$T/monitor.txt")"
echo "cp -a (s):        $(tr '\n' ' ' <"$T/cp.txt")  median $(med "$T/cp.txt")"
awk -v a="$(med "$T/monitor.txt")" -v b="$(med "$T/cp.txt")" 'BEGIN { printf "ratio monitor / cp -a: %.2f\n", a / b }'
