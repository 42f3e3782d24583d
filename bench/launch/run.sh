#!/usr/bin/env bash
# Event-to-launch benchmark (as root): the real dongle-monitor against a loop-mounted ext4
# dongle, plugged in COUNT times per mode, next to the floor program in the same run.
#   sudo bench/launch/run.sh [COUNT]        (default 200 plug-ins per mode)
# Environment: BUILD (build folder, default build-bench), ROUNDS (default 4: the modes take
# turns in rounds so that a change of machine load hits them alike), KEEP=1 keeps the work
# folder, WRAP runs the monitor under a tool (e.g. WRAP="strace -f -ttt -o /tmp/m.trace"),
# EXTRA=N and EXTRA_KIND=tmpfs|bind: N extra mounts in the namespace before any program
# starts (see common.sh), PROCS=N: N idle processes of the monitor's user (sleep) alive
# during the whole run, as on a desktop with many programs open, CHURN=PAIRS (default 100, 0 skips): after the plug-ins, the CPU
# time the monitor spends per unrelated mount change (PAIRS mount/unmount pairs of a tmpfs)
# next to a bare read of the mount table, and the monitor's memory.
# BUILD_B=dir adds the modes "nocopy_b" and "cached_b": the same plug-ins with the monitor
# built in dir (another commit, say), taking its turn in each round after the first monitor,
# so that a before/after comparison shares the run's machine load.
# PREPARED=off runs the monitor with DONGLE_MONITOR_PREPARED_LAUNCHER=off: no launcher made
# ready while it waits, every launch forks a held child on the way (the fallback path).
# SIGNED=1 adds the mode "signed cached" (the same cached copy with a key pinned: the dongle's
# signed list is checked on every plug-in) and makes the bundle 50 files.
# Modes: "no copy" (profile with CopyFile=false: launched from the Applications folder),
# "cached copy" (CopyFile=true, the workspace copy is already there with the same version),
# "floor" (bench/launch/floor.c: poll on /proc/self/mountinfo + posix_spawn, nothing else).
# Latency: from mount(2) returning to the launched program's first CLOCK_MONOTONIC stamp.
# Each plug-in waits until the launched program has ended (plug.c) and names the bundle
# after the run (common.sh): the monitor launches nothing while the application runs, be it
# the last plug-in's or another benchmark's beside this one. A plug-in with no launch within
# 5 s counts as lost; the monitor's log is then kept and its lines that say why are shown.
# On a machine busy with other work, `chrt -f 20 bench/launch/run.sh` runs every program of
# the benchmark with a real-time priority: the figures then show what the programs cost, not
# how long they waited for a CPU (and not how long an idle CPU takes to wake up).
set -euo pipefail
HERE=$(cd "$(dirname "$0")" && pwd)
ROOT=$(cd "$HERE/../.." && pwd)
COUNT=${1:-200}
ROUNDS=${ROUNDS:-4}
BUILD=${BUILD:-$ROOT/build-bench}
. "$ROOT/bench/launch/common.sh"
require_root
own_mount_namespace "$@"
build_monitor "$BUILD"
MONITOR_A=$MONITOR MONITOR_B=""
if [ -n "${BUILD_B:-}" ]; then
  build_targets "$BUILD_B" dongle-monitor
  MONITOR_B=$BUILD_B/app/dongle-monitor
fi

T=$(mktemp -d /var/tmp/dm-bench-launch.XXXXXX)
MON_PID="" FLOOR_PID="" LOOPS=() IDLE_PIDS=()
cleanup() {
  stop_pid "$MON_PID"; stop_pid "$FLOOR_PID"
  [ ${#IDLE_PIDS[@]} -eq 0 ] || kill "${IDLE_PIDS[@]}" 2>/dev/null || true
  umount "$T/mnt/dongle" 2>/dev/null || true
  umount "$T/churn" 2>/dev/null || true
  drop_extra_mounts "$T"
  for l in "${LOOPS[@]}"; do losetup -d "$l" 2>/dev/null || true; done
  [ "${KEEP:-0}" = 1 ] && echo "work folder kept: $T" || rm -rf "$T"
}
trap cleanup EXIT

for p in stamp floor plug mounts; do cc -O2 -Wall -Wextra -Werror -o "$T/$p" "$HERE/$p.c"; done

# The application: a bundle whose program is the stamp program.
make_stamp_bundle "$T/$STAMP_APP" "$T/stamp" 1.0
make_monitor_bundle "$T/Monitor.app" "$T" <<'XML'
<?xml version="1.0" encoding="UTF-8"?>
<QXFunConfig>
  <PairingWizard1 Enabled="true" CopyFile="true" CheckUsbLabel="true" LabelName="BENCHCOPY"/>
  <PairingWizard2 Enabled="true" CopyFile="false" CheckUsbLabel="true" LabelName="BENCHLITE"/>
</QXFunConfig>
XML
mkdir -p "$T/opt/$STAMP_NAME" "$T/mnt/dongle" && cp -a "$T/$STAMP_APP" "$T/opt/$STAMP_NAME/"
make_fake_sysfs "$T/sys"
ensure_loop_nodes
mkdir -p "$T/img-src" && cp -a "$T/$STAMP_APP" "$T/img-src/"
if [ "${SIGNED:-0}" = 1 ]; then
  # 50 files, signed with a key pinned in a settings folder of root's.
  mkdir -p "$T/img-src/$STAMP_APP/Contents/Resources"
  for i in $(seq 1 48); do head -c 2048 /dev/urandom >"$T/img-src/$STAMP_APP/Contents/Resources/r$i"; done
  mkdir -p "$T/settings/trusted-keys.d" && chmod 755 "$T" "$T/settings" "$T/settings/trusted-keys.d"
  "$FEATURESET" keygen "$T/bench" >/dev/null && cp "$T/bench.pub" "$T/settings/trusted-keys.d/"
  "$FEATURESET" sign "$T/img-src/$STAMP_APP" --key "$T/bench.sec" >/dev/null
fi
for label in BENCHCOPY BENCHLITE; do
  truncate -s 16M "$T/$label.img"
  mkfs.ext4 -q -F -L "$label" -d "$T/img-src" "$T/$label.img"
  LOOPS+=("$(losetup --find --show -r "$T/$label.img")")
done
LOOP_COPY=${LOOPS[0]} LOOP_LITE=${LOOPS[1]}
make_extra_mounts "$T"
mkdir -p "$T/churn"
for _ in $(seq 1 "${PROCS:-0}"); do sleep 86400 </dev/null >/dev/null 2>&1 & IDLE_PIDS+=($!); done

export XDG_CONFIG_HOME="$T/config" XDG_DATA_HOME="$T/data" XDG_RUNTIME_DIR="$T/run" HOME="$T/home"
export DONGLE_MONITOR_SYSFS_ROOT="$T/sys" BENCH_STAMP_FILE="$T/stamps"
mkdir -p "$XDG_CONFIG_HOME" "$XDG_DATA_HOME" "$XDG_RUNTIME_DIR" "$HOME"
unset DISPLAY WAYLAND_DISPLAY DONGLE_MONITOR_SETTINGS_DIR DONGLE_MONITOR_PREPARED_LAUNCHER
[ "${PREPARED:-on}" = off ] && export DONGLE_MONITOR_PREPARED_LAUNCHER=off

plug() { "$T/plug" "$1" "$T/mnt/dongle" ext4 "$T/stamps" "$2" >>"$3" 2>>"${3%.txt}.plug" || { cat "${3%.txt}.plug"; exit 1; }; }
# The CPU time (ns) all threads of a process have used so far.
cpu_ns() { cat /proc/"$1"/task/*/schedstat | awk '{ s += $1 } END { print s }'; }
# The monitor's anonymous and whole resident memory (kB), one line per call.
monitor_memory() { awk '$1 == "RssAnon:" { a = $2 } $1 == "VmRSS:" { r = $2 } END { print a, r }' "/proc/$MON_PID/status" >>"$T/$1"; }

machine_facts
mount_table_facts
echo "processes: $(find /proc -maxdepth 1 -name '[0-9]*' 2>/dev/null | wc -l) in /proc (extra idle: ${PROCS:-0})"
echo "plug-ins per mode: $COUNT in $ROUNDS rounds"
# Warm-up: the first plug-in of the copy profile makes the workspace copy (and pauses 1 s).
start_monitor
plug "$LOOP_COPY" 2 "$T/warmup.txt"
plug "$LOOP_LITE" 2 "$T/warmup.txt"
stop_pid "$MON_PID"; MON_PID=""
if [ "${SIGNED:-0}" = 1 ]; then
  # The signed monitor's first plug-in copies again, checked, and records the list.
  start_monitor DONGLE_MONITOR_SETTINGS_DIR="$T/settings"
  plug "$LOOP_COPY" 2 "$T/warmup.txt"
  stop_pid "$MON_PID"; MON_PID=""
fi
WS="$XDG_DATA_HOME/$STAMP_NAME/$STAMP_APP"
[ -x "$WS/Contents/MacOS/stamp" ] || { echo "the warm-up did not make the workspace copy"; cat "$T/monitor.log"; exit 1; }
ws_inode=$(stat -c %i "$WS")

per=$(( (COUNT + ROUNDS - 1) / ROUNDS ))
for r in $(seq "$ROUNDS"); do
  start_monitor
  c0=$(cpu_ns "$MON_PID")
  plug "$LOOP_LITE" "$per" "$T/nocopy.txt"
  c1=$(cpu_ns "$MON_PID")
  plug "$LOOP_COPY" "$per" "$T/cached.txt"
  echo $(( (c1 - c0) / per / 1000 )) >>"$T/cpu-nocopy.txt"
  monitor_memory mem-plug.txt
  stop_pid "$MON_PID"; MON_PID=""
  if [ -n "$MONITOR_B" ]; then
    MONITOR=$MONITOR_B; start_monitor
    plug "$LOOP_LITE" "$per" "$T/nocopy_b.txt"
    plug "$LOOP_COPY" "$per" "$T/cached_b.txt"
    stop_pid "$MON_PID"; MON_PID=""; MONITOR=$MONITOR_A
  fi
  if [ "${SIGNED:-0}" = 1 ]; then
    start_monitor DONGLE_MONITOR_SETTINGS_DIR="$T/settings"
    plug "$LOOP_COPY" "$per" "$T/signed.txt"
    stop_pid "$MON_PID"; MON_PID=""
  fi
  start_floor
  plug "$LOOP_LITE" "$per" "$T/floor.txt"
  stop_pid "$FLOOR_PID"; FLOOR_PID=""
done
[ "$(stat -c %i "$WS")" = "$ws_inode" ] && reused=yes || reused="NO (copied again)"
echo "workspace copy reused by every cached plug-in: $reused; alerts: $(grep -c ALERT "$T/monitor.log" || true)"
echo
printf "%-12s %6s %6s %9s %9s %9s %9s\n" mode n lost p50_ms p90_ms p99_ms max_ms
modes="floor nocopy cached"
[ -n "$MONITOR_B" ] && modes="$modes nocopy_b cached_b"
[ "${SIGNED:-0}" = 1 ] && modes="$modes signed"
for mode in $modes; do
  percentiles "$mode" "$T/$mode.txt"
done
# A plug-in that got no launch: what the monitor said about it, and its whole log kept.
if grep -q lost $(for m in $modes; do echo "$T/$m.txt"; done); then
  kept=$(mktemp /var/tmp/dm-bench-launch-lost.XXXXXX)
  cp "$T/monitor.log" "$kept"
  echo "plug-ins without a launch (the monitor's log is kept as $kept):"
  for m in $modes; do grep lost "$T/$m.txt" | sed "s/^/  $m: /" || true; done
  grep -E "already running|Cannot launch|ALERT" "$T/monitor.log" | sed 's/^/  monitor: /' | head -20 || true
fi
if [ "${SIGNED:-0}" = 1 ]; then
  awk -v s="$(p50_of "$T/signed.txt")" -v c="$(p50_of "$T/cached.txt")" \
    'BEGIN { printf "signed cached p50 - cached p50 = %.3f ms\n", (s - c) / 1000 }'
fi
f50=$(p50_of "$T/floor.txt")
for mode in nocopy cached ${MONITOR_B:+nocopy_b cached_b}; do
  awk -v a="$(p50_of "$T/$mode.txt")" -v b="$f50" -v m="$mode" 'BEGIN { printf "%s p50 / floor p50 = %.2f\n", m, a / b }'
done
for mode in $modes; do
  awk -v mode="$mode" '$1 == "plug:" && $2 == "waited" { n += $9; m += $11; if ($14 > w) w = $14 }
    END { printf "%s: the launched program still ran after its stamp (the plug-in waited for its end) %d of %d times, longest %.1f ms\n", mode, n, m, w }' "$T/$mode.plug"
done
echo "monitor CPU per plug-in without copy, each round (us; the first plug-in of a round included): $(paste -sd' ' "$T/cpu-nocopy.txt")"
echo "monitor memory after each round's plug-ins (RssAnon kB, VmRSS kB): $(paste -sd, "$T/mem-plug.txt" | sed 's/,/; /g')"

CHURN=${CHURN:-100}
cpu=- reread=-
if [ "$CHURN" -gt 0 ]; then
  start_monitor
  monitor_memory mem-churn.txt
  cpu=$("$T/mounts" churn "$T/churn" "$CHURN" "$MON_PID")
  monitor_memory mem-churn.txt
  stop_pid "$MON_PID"; MON_PID=""
  reread=$("$T/mounts" reread 200)
  echo "CPU per unrelated mount change ($CHURN mount/unmount pairs): monitor $cpu us; a bare read of the table: $reread us"
  echo "monitor memory before and after the changes (RssAnon kB, VmRSS kB): $(paste -sd, "$T/mem-churn.txt" | sed 's/,/; /g')"
fi
# One line for collecting runs: extra mounts, kind, p50 of floor / no copy / cached (ms),
# ratios, p99 of no copy / cached (ms), CPU per change (us), bare read (us), largest RssAnon (kB).
p99_of() { grep -v lost "$1" | sort -n | awk '{ v[NR] = $1 } END { i = int(0.99 * NR + 0.999999); printf "%.2f", v[i] / 1000 }'; }
awk -v e="${EXTRA:-0}" -v k="${EXTRA_KIND:-tmpfs}" -v p="${PROCS:-0}${PREPARED:+, prepared $PREPARED}" -v f="$f50" -v n="$(p50_of "$T/nocopy.txt")" -v c="$(p50_of "$T/cached.txt")" \
  -v n99="$(p99_of "$T/nocopy.txt")" -v c99="$(p99_of "$T/cached.txt")" -v cpu="$cpu" -v rr="$reread" \
  -v anon="$(cat "$T"/mem-*.txt | sort -n | tail -1 | cut -d' ' -f1)" -v lost="$(cat "$T"/{floor,nocopy,cached}.txt | grep -c lost || true)" \
  'BEGIN { printf "summary: extra %s %s, procs %s | floor %.2f | nocopy %.2f (%.2f) p99 %s | cached %.2f (%.2f) p99 %s | cpu/change %s us, bare read %s us | RssAnon max %s kB | lost %s\n",
           e, k, p, f / 1000, n / 1000, n / f, n99, c / 1000, c / f, c99, cpu, rr, anon, lost }'
if [ -n "$MONITOR_B" ]; then
  awk -v n="$(p50_of "$T/nocopy_b.txt")" -v c="$(p50_of "$T/cached_b.txt")" -v f="$f50" \
    -v n99="$(p99_of "$T/nocopy_b.txt")" -v c99="$(p99_of "$T/cached_b.txt")" -v b="$BUILD_B" \
    'BEGIN { printf "summary B (%s): nocopy %.2f (%.2f) p99 %s | cached %.2f (%.2f) p99 %s\n", b, n / 1000, n / f, n99, c / 1000, c / f, c99 }'
fi
echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)"
