#!/usr/bin/env bash
# What the application's own scope costs on the way from plug-in to launch (as root): the
# real dongle-monitor under a real user manager (systemd --user in a mount namespace of this
# script's own, with logind's files staged: this user active at seat0), a loop-mounted ext4
# dongle with the installed-application profile, plugged in COUNT times per mode:
#   scope  - the monitor on the user's bus: each launch in app-dongle\x2dmonitor-…scope,
#            through the launcher it prepared (and moved into its scope) while it waited
#   held   - the same with DONGLE_MONITOR_PREPARED_LAUNCHER=off: the fallback path, a child
#            forked at the plug-in and held before exec until the user manager's start job
#            has moved it
#   spawn  - the same monitor without a user bus: no scope (through its prepared launcher)
#   floor  - bench/launch/floor.c: poll on /proc/self/mountinfo + posix_spawn, nothing else
#   sudo bench/scope/run.sh [COUNT]        (default 200 plug-ins per mode)
# Environment: BUILD (default build-bench), ROUNDS (default 4: the modes take turns),
# EXTRA=N and EXTRA_KIND=tmpfs|bind: N extra mounts in the namespace before the user manager
# starts (see bench/launch/common.sh): the manager tracks every mount as a unit and handles
# each change of the table before its jobs, so the held path's wait grows with them.
# Latency: from mount(2) returning to the launched program's first CLOCK_MONOTONIC stamp.
set -euo pipefail
HERE=$(cd "$(dirname "$0")" && pwd)
ROOT=$(cd "$HERE/../.." && pwd)
COUNT=${1:-200}
ROUNDS=${ROUNDS:-4}
BUILD=${BUILD:-$ROOT/build-bench}
. "$ROOT/bench/launch/common.sh"
# The user manager and logind's files, as the session end-to-end test stages them.
. "$ROOT/tests/e2e/session_lib.sh"
require_root
own_mount_namespace "$@"
build_monitor "$BUILD"

T=$(mktemp -d /var/tmp/dm-bench-scope.XXXXXX)
MON_PID="" FLOOR_PID="" UM_PID="" LOOPS=()
cleanup() {
  stop_pid "$MON_PID"; stop_pid "$FLOOR_PID"
  if [ -n "$UM_PID" ]; then kill -TERM "$UM_PID" 2>/dev/null || true; wait "$UM_PID" 2>/dev/null || true; fi
  umount "$T/mnt/dongle" 2>/dev/null || true
  drop_extra_mounts "$T"
  for l in "${LOOPS[@]}"; do losetup -d "$l" 2>/dev/null || true; done
  rm -rf "$T"
}
trap cleanup EXIT

for p in stamp floor plug mounts; do cc -O2 -Wall -Wextra -Werror -o "$T/$p" "$ROOT/bench/launch/$p.c"; done
make_stamp_bundle "$T/$STAMP_APP" "$T/stamp" 1.0
make_monitor_bundle "$T/Monitor.app" "$T" <<'XML'
<?xml version="1.0" encoding="UTF-8"?>
<QXFunConfig>
  <PairingWizard1 Enabled="true" CopyFile="false" CheckUsbLabel="true" LabelName="BENCHLITE"/>
</QXFunConfig>
XML
mkdir -p "$T/opt/$STAMP_NAME" "$T/mnt/dongle" && cp -a "$T/$STAMP_APP" "$T/opt/$STAMP_NAME/"
make_fake_sysfs "$T/sys"
ensure_loop_nodes
mkdir -p "$T/img-src" && cp -a "$T/$STAMP_APP" "$T/img-src/"
truncate -s 16M "$T/lite.img"
mkfs.ext4 -q -F -L BENCHLITE -d "$T/img-src" "$T/lite.img"
LOOPS+=("$(losetup --find --show -r "$T/lite.img")")
make_extra_mounts "$T"

export XDG_CONFIG_HOME="$T/config" XDG_DATA_HOME="$T/data" XDG_RUNTIME_DIR="$T/xdg" HOME="$T/home"
export DONGLE_MONITOR_SYSFS_ROOT="$T/sys" BENCH_STAMP_FILE="$T/stamps"
mkdir -p "$XDG_CONFIG_HOME" "$XDG_DATA_HOME" "$HOME" "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
unset DISPLAY WAYLAND_DISPLAY

# The user manager, and logind's view: this user active on seat0.
user_manager_start
logind_stage "$(id -u)" active
USER_BUS=$DBUS_SESSION_BUS_ADDRESS

plug() { "$T/plug" "${LOOPS[0]}" "$T/mnt/dongle" ext4 "$T/stamps" "$1" >>"$2"; }

machine_facts
mount_table_facts
echo "systemd: $(systemctl --version | head -1)"
echo "plug-ins per mode: $COUNT in $ROUNDS rounds"
# Warm-up: the first scope makes the manager load app.slice.
start_monitor DBUS_SESSION_BUS_ADDRESS="$USER_BUS"; plug 3 "$T/warmup.txt"; stop_pid "$MON_PID"; MON_PID=""
per=$(( (COUNT + ROUNDS - 1) / ROUNDS ))
for r in $(seq "$ROUNDS"); do
  start_monitor DBUS_SESSION_BUS_ADDRESS="$USER_BUS"; plug "$per" "$T/scope.txt"; stop_pid "$MON_PID"; MON_PID=""
  start_monitor DBUS_SESSION_BUS_ADDRESS="$USER_BUS" DONGLE_MONITOR_PREPARED_LAUNCHER=off
  plug "$per" "$T/held.txt"; stop_pid "$MON_PID"; MON_PID=""
  start_monitor DBUS_SESSION_BUS_ADDRESS="unix:path=$T/no-bus"; plug "$per" "$T/spawn.txt"; stop_pid "$MON_PID"; MON_PID=""
  start_floor; plug "$per" "$T/floor.txt"; stop_pid "$FLOOR_PID"; FLOOR_PID=""
done
no_scope=$(grep -c "without a scope of their own" "$T/monitor.log" || true)
echo "monitor runs that said they had no scope: $no_scope (expected: $ROUNDS, the spawn runs)"
echo
printf "%-12s %6s %6s %9s %9s %9s %9s\n" mode n lost p50_ms p90_ms p99_ms max_ms
for mode in floor spawn scope held; do percentiles "$mode" "$T/$mode.txt"; done
fallbacks=$(grep -c "starts without the prepared launcher" "$T/monitor.log" || true)
echo "launches that did not use the prepared launcher: $fallbacks"
awk -v s="$(p50_of "$T/scope.txt")" -v p="$(p50_of "$T/spawn.txt")" -v f="$(p50_of "$T/floor.txt")" -v h="$(p50_of "$T/held.txt")" \
  'BEGIN { printf "scope cost at p50: %.3f ms (scope %.3f - spawn %.3f); scope / floor p50 = %.2f; held / floor p50 = %.2f; spawn / floor p50 = %.2f\n", (s - p) / 1000, s / 1000, p / 1000, s / f, h / f, p / f }'
p99_of() { grep -v lost "$1" | sort -n | awk '{ v[NR] = $1 } END { i = int(0.99 * NR + 0.999999); printf "%.2f", v[i] / 1000 }'; }
awk -v e="${EXTRA:-0}" -v k="${EXTRA_KIND:-tmpfs}" -v f="$(p50_of "$T/floor.txt")" -v s="$(p50_of "$T/scope.txt")" -v h="$(p50_of "$T/held.txt")" \
  -v p="$(p50_of "$T/spawn.txt")" -v s99="$(p99_of "$T/scope.txt")" -v h99="$(p99_of "$T/held.txt")" \
  -v lost="$(cat "$T"/{floor,spawn,scope,held}.txt | grep -c lost || true)" -v fb="$fallbacks" \
  'BEGIN { printf "summary: extra %s %s | floor %.2f | scope %.2f (%.2f) p99 %s | held %.2f (%.2f) p99 %s | spawn %.2f (%.2f) | lost %s | fallbacks %s\n",
           e, k, f / 1000, s / 1000, s / f, s99, h / 1000, h / f, h99, p / 1000, p / f, lost, fb }'
echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)"
