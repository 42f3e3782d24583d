#!/usr/bin/env bash
# The event-to-launch and start-up benchmarks over mount tables of several sizes (as root):
# for each kind of extra mount (tmpfs, bind mounts of a disk folder) and each count, one run
# of bench/launch/run.sh (floor, no copy and cached copy side by side, CPU per unrelated
# change, memory) and one of bench/startup/run.sh with a one-profile feature set.
#   sudo bench/launch/sweep.sh [COUNT]     (default 160 plug-ins per mode and run)
# Then one launch run with 1,000 idle processes of the monitor's user (PROCS=1000) at each
# count, and one without them at 30 mounts beside it (skip with PROC_ROWS=0).
# Environment: COUNTS (default "30 500 2000"), KINDS (default "tmpfs bind"), STARTS (start-ups
# per size, default 20), CHURN (default 100 pairs), OUT (folder for the full outputs, default
# a new one under /var/tmp, kept), BUILD as for run.sh.
set -euo pipefail
HERE=$(cd "$(dirname "$0")" && pwd)
ROOT=$(cd "$HERE/../.." && pwd)
COUNT=${1:-160}
COUNTS=${COUNTS:-30 500 2000}
KINDS=${KINDS:-tmpfs bind}
STARTS=${STARTS:-20}
. "$ROOT/bench/launch/common.sh"
require_root
OUT=${OUT:-$(mktemp -d /var/tmp/dm-bench-sweep.XXXXXX)}
mkdir -p "$OUT"
echo "full outputs in $OUT"
for kind in $KINDS; do
  for n in $COUNTS; do
    echo "== $n extra mounts, $kind: load $(cut -d' ' -f1-3 /proc/loadavg)"
    EXTRA=$n EXTRA_KIND=$kind "$HERE/run.sh" "$COUNT" >"$OUT/launch-$kind-$n.txt" 2>&1 ||
      { echo "launch run failed, see $OUT/launch-$kind-$n.txt"; exit 1; }
    grep '^summary:' "$OUT/launch-$kind-$n.txt"
    EXTRA=$n EXTRA_KIND=$kind SIZES=1 "$ROOT/bench/startup/run.sh" "$STARTS" >"$OUT/startup-$kind-$n.txt" 2>&1 ||
      { echo "start-up run failed, see $OUT/startup-$kind-$n.txt"; exit 1; }
    awk '$1 == "1" { printf "start-up p50 %s ms, p90 %s ms, min %s ms\n", $3, $4, $5 }' "$OUT/startup-$kind-$n.txt"
  done
done
if [ "${PROC_ROWS:-1}" != 0 ]; then
  for procs in 0 1000; do
    for n in $COUNTS; do
      [ "$procs" = 0 ] && [ "$n" != 30 ] && continue
      echo "== $n extra mounts, tmpfs, $procs idle processes: load $(cut -d' ' -f1-3 /proc/loadavg)"
      PROCS=$procs EXTRA=$n EXTRA_KIND=tmpfs "$HERE/run.sh" "$COUNT" >"$OUT/launch-procs$procs-$n.txt" 2>&1 ||
        { echo "launch run failed, see $OUT/launch-procs$procs-$n.txt"; exit 1; }
      grep -E '^summary:|^monitor CPU per plug-in' "$OUT/launch-procs$procs-$n.txt"
    done
  done
fi
echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)"
