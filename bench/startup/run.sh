#!/usr/bin/env bash
# Start-up scaling benchmark: time from process start (posix_spawn) to the monitor's
# "Ready: " log line (profiles loaded, observers registered, start-up check done), with
# feature sets of 1, 100 and 1,000 enabled profiles (made with `featureset encode`).
#   bench/startup/run.sh [RUNS]      (default 30 starts per size; root is not needed)
# Environment: BUILD (build folder, default build-bench), SIZES (default "1 100 1000"),
# EXTRA=N and EXTRA_KIND=tmpfs|bind: N extra mounts (as root, in a private mount namespace of
# the benchmark's own; see bench/launch/common.sh), for the start-up scan of a large table.
set -euo pipefail
HERE=$(cd "$(dirname "$0")" && pwd)
ROOT=$(cd "$HERE/../.." && pwd)
RUNS=${1:-30}
SIZES=${SIZES:-1 100 1000}
BUILD=${BUILD:-$ROOT/build-bench}
. "$ROOT/bench/launch/common.sh"
if [ "${EXTRA:-0}" -gt 0 ]; then
  require_root
  own_mount_namespace "$@"
fi
build_monitor "$BUILD"

T=$(mktemp -d /var/tmp/dm-bench-startup.XXXXXX)
trap 'drop_extra_mounts "$T"; rm -rf "$T"' EXIT
cc -O2 -Wall -Wextra -Werror -o "$T/probe" "$HERE/probe.c"
cc -O2 -Wall -Wextra -Werror -o "$T/mounts" "$ROOT/bench/launch/mounts.c"
make_extra_mounts "$T"
make_fake_sysfs "$T/sys"
export DONGLE_MONITOR_SYSFS_ROOT="$T/sys"
unset DISPLAY WAYLAND_DISPLAY

machine_facts
mount_table_facts
printf "%-9s %5s %9s %9s %9s %12s\n" profiles runs p50_ms p90_ms min_ms us/profile
first_p50=""
for n in $SIZES; do
  {
    echo '<?xml version="1.0" encoding="UTF-8"?>'
    echo '<QXFunConfig>'
    for i in $(seq "$n"); do
      printf '  <PairingWizard%d Enabled="true" CopyFile="true" CheckUsbLabel="true" LabelName="DONGLE%d" ScreenShareMode="1" UsbVid="0x1234" UsbPid="0x%04x" MAC="00:11:22:33:44:55"/>\n' "$i" "$i" "$i"
    done
    echo '</QXFunConfig>'
  } | make_monitor_bundle "$T/Monitor$n.app" "$T"
  for r in $(seq "$RUNS"); do
    # Every start as the same user with the same folders: as after a login.
    XDG_CONFIG_HOME="$T/config" XDG_DATA_HOME="$T/data" XDG_RUNTIME_DIR="$T/run" HOME="$T" \
      "$T/probe" "Ready: watching for dongles with $n profile(s)" "$MONITOR" --bundle "$T/Monitor$n.app" >>"$T/s$n.txt"
  done
  sort -n "$T/s$n.txt" | awk -v n="$n" -v runs="$RUNS" -v base="${first_p50:-}" '
    { v[NR] = $1 }
    function rank(p) { i = int(p * NR + 0.999999); if (i < 1) i = 1; return v[i] }
    END { p50 = rank(0.5); per = (n > 1 && base != "") ? sprintf("%.1f", (p50 - base) / (n - 1)) : "-";
          printf "%-9d %5d %9.2f %9.2f %9.2f %12s\n", n, NR, p50 / 1000, rank(0.9) / 1000, v[1] / 1000, per }'
  [ -n "$first_p50" ] || first_p50=$(sort -n "$T/s$n.txt" | awk '{ v[NR] = $1 } END { print v[int(0.5 * NR + 0.999999)] }')
done
echo "(us/profile: (p50 - p50 of the first size) / (profiles - 1): flat when start-up grows linearly)"
