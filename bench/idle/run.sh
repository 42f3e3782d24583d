#!/usr/bin/env bash
# Idle-cost benchmark: the monitor started with a one-profile feature set, then left alone
# for SECONDS (default 30): voluntary context switches (wake-ups) and CPU time (utime +
# stime) over that time, and resident memory (VmRSS, with its anonymous and file-backed
# parts, the proportional set size Pss, and the largest mappings). The floor program of
# bench/launch is measured alike, and so is bench/idle/libfloor.c: a program that only loads
# the shared libraries the monitor waits with and watches the mount table.
#   bench/idle/run.sh [SECONDS]      (root is not needed)
# Environment: BUILD (build folder, default build-bench).
set -euo pipefail
HERE=$(cd "$(dirname "$0")" && pwd)
ROOT=$(cd "$HERE/../.." && pwd)
SECS=${1:-30}
BUILD=${BUILD:-$ROOT/build-bench}
. "$ROOT/bench/launch/common.sh"
build_monitor "$BUILD"
# A mount namespace of our own (as root): mounts made by other programs on this machine
# would wake both programs. Without root, the shared namespace is used; say so.
if [ "$(id -u)" -eq 0 ]; then own_mount_namespace "$@"; fi

T=$(mktemp -d /var/tmp/dm-bench-idle.XXXXXX)
MON_PID="" FLOOR_PID="" LIBFLOOR_PID=""
trap 'stop_pid "$MON_PID"; stop_pid "$FLOOR_PID"; stop_pid "$LIBFLOOR_PID"; rm -rf "$T"' EXIT
cc -O2 -Wall -Wextra -Werror -o "$T/floor" "$ROOT/bench/launch/floor.c"
cc -O2 -Wall -Wextra -Werror -o "$T/stamp" "$ROOT/bench/launch/stamp.c"
# shellcheck disable=SC2046
cc -O2 -Wall -Wextra -Werror -o "$T/libfloor" "$HERE/libfloor.c" \
  $(pkg-config --cflags --libs mount blkid libudev libplist-2.0)
make_fake_sysfs "$T/sys"
make_monitor_bundle "$T/Monitor.app" "$T" <<'XML'
<?xml version="1.0" encoding="UTF-8"?>
<QXFunConfig>
  <PairingWizard1 Enabled="true" CopyFile="true" CheckUsbLabel="true" LabelName="BENCHCOPY"/>
</QXFunConfig>
XML
export XDG_CONFIG_HOME="$T/config" XDG_DATA_HOME="$T/data" XDG_RUNTIME_DIR="$T/run" HOME="$T"
export DONGLE_MONITOR_SYSFS_ROOT="$T/sys"
unset DISPLAY WAYLAND_DISPLAY

field() { awk -v k="$2:" '$1 == k { print $2 }' "/proc/$1/status"; }
# Wake-ups of every thread of the process (the monitor keeps one waiting for its checks).
switches() { cat /proc/"$1"/task/*/status | awk '$1 == "voluntary_ctxt_switches:" { s += $2 } END { print s }'; }
cpu_ticks() { awk '{ print $14 + $15 }' "/proc/$1/stat"; }
measure() {  # NAME PID
  local pid=$2 v0 c0 v1 c1
  v0=$(switches "$pid"); c0=$(cpu_ticks "$pid")
  sleep "$SECS"
  v1=$(switches "$pid"); c1=$(cpu_ticks "$pid")
  printf "%-8s %10d %12d %9s %9s %9s %9s\n" "$1" $((v1 - v0)) $((c1 - c0)) \
    "$(field "$pid" VmRSS)" "$(field "$pid" RssAnon)" "$(field "$pid" RssFile)" \
    "$(awk '$1 == "Pss:" { print $2 }' "/proc/$pid/smaps_rollup")"
}

machine_facts
[ -n "${DM_E2E_NAMESPACE:-}" ] && echo "mount namespace: private" || echo "mount namespace: shared (not root): other programs' mounts count as wake-ups"
echo "idle time: ${SECS} s; CPU in clock ticks of $(getconf CLK_TCK) Hz; memory in kB"
"$MONITOR" --bundle "$T/Monitor.app" 2>"$T/monitor.log" &
MON_PID=$!
for _ in $(seq 200); do grep -q "Ready: " "$T/monitor.log" && break; sleep 0.05; done
grep -q "Ready: " "$T/monitor.log" || { echo "the monitor did not get ready"; cat "$T/monitor.log"; exit 1; }
"$T/floor" "$T/stamp" 2>"$T/floor.log" &
FLOOR_PID=$!
"$T/libfloor" 2>"$T/libfloor.log" &
LIBFLOOR_PID=$!
sleep 1  # start-up done, deferred flushes written
# The launcher the monitor keeps ready for its next launch: what it costs besides the monitor.
LAUNCHER_PID=$(ps --ppid "$MON_PID" -o pid=,comm= | awk '$2 == "dongle-launcher" { print $1 }')
printf "%-8s %10s %12s %9s %9s %9s %9s\n" program wakeups cpu_ticks VmRSS RssAnon RssFile Pss
measure monitor "$MON_PID" >"$T/m.txt" &
m=$!
if [ -n "$LAUNCHER_PID" ]; then measure launcher "$LAUNCHER_PID" >"$T/p.txt" & p=$!; else echo "launcher: none" >"$T/p.txt"; p=""; fi
measure floor "$FLOOR_PID" >"$T/f.txt" &
f=$!
measure libfloor "$LIBFLOOR_PID" >"$T/l.txt" &
l=$!
wait "$m" "$f" "$l" $p
cat "$T/m.txt" "$T/p.txt" "$T/f.txt" "$T/l.txt"
echo
echo "largest mappings of the monitor (kB resident):"
pmap -x "$MON_PID" | awk 'NR > 2 && $3 > 0 && $NF !~ /^[0-9]+$/ { print $3, $NF }' | sort -k2 | awk '{ s[$2] += $1 } END { for (k in s) print s[k], k }' | sort -rn | head -12
