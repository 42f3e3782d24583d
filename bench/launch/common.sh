# Shared by the benchmark scripts in bench/*/run.sh (sourced, not run). The set-up they share
# with the end-to-end tests (own mount namespace, loop nodes, monitor bundle, fake sysfs)
# comes from tests/e2e/e2e_lib.sh.
. "$(dirname "${BASH_SOURCE[0]}")/../../tests/e2e/e2e_lib.sh"

require_root() {
  if [ "$(id -u)" -ne 0 ]; then echo "run as root (loop mounts, drop_caches): sudo $0"; exit 1; fi
}

# A mount namespace of the benchmark's own (as root): mounts made by other programs on this
# machine do not reach the programs measured, and the benchmark's do not reach them. Call
# with the script's arguments: the script starts again inside it.
own_mount_namespace() { e2e_own_namespace "$@"; }

# build_targets BUILD TARGET...: builds TARGETs in BUILD (configured with the project's
# default build type when new; configured again otherwise, so that a build folder made
# before a benchmark folder existed picks it up, from whichever checkout it was made).
build_targets() {
  local build=$1; shift
  if [ -f "$build/CMakeCache.txt" ]; then cmake "$build" >/dev/null
  else cmake -S "$ROOT" -B "$build" -G Ninja >/dev/null; fi
  cmake --build "$build" -j2 --target "$@" >/dev/null
}

# Builds dongle-monitor and featureset in BUILD and sets MONITOR and FEATURESET.
build_monitor() {
  build_targets "$1" dongle-monitor featureset
  MONITOR=$1/app/dongle-monitor
  FEATURESET=$1/tools/featureset/featureset
}

machine_facts() {
  echo "date: $(date -u '+%Y-%m-%d %H:%M UTC')"
  echo "machine: $(nproc) CPUs, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2- | sed 's/^ *//'), kernel $(uname -r)"
  # The monitor's source: the folder BUILD was configured from (may be another checkout).
  local src; src=$(sed -n 's/^CMAKE_HOME_DIRECTORY:INTERNAL=//p' "${BUILD:-}/CMakeCache.txt" 2>/dev/null)
  src=${src:-$ROOT}
  echo "monitor: $(git -C "$src" rev-parse --short HEAD 2>/dev/null)$(git -C "$src" diff --quiet 2>/dev/null || echo '+changes') ($src), load before: $(cut -d' ' -f1-3 /proc/loadavg)"
}

# The application's bundle name, one per run (this shell's pid): the monitor rightly skips a
# launch while a process of its user runs a program inside a folder named like the bundle,
# and a benchmark run beside another one on the same machine (another developer's) would
# otherwise find the other's application running and launch nothing. Its folder in the
# Applications and workspace folders is STAMP_NAME.
STAMP_NAME=BenchStamp-$$
STAMP_APP=$STAMP_NAME.app

# make_stamp_bundle BUNDLE PROGRAM VERSION: an application bundle whose program is PROGRAM.
make_stamp_bundle() {
  mkdir -p "$1/Contents/MacOS"
  cp "$2" "$1/Contents/MacOS/stamp"
  cat >"$1/Contents/Info.plist" <<PLIST
<?xml version="1.0" encoding="UTF-8"?>
<plist version="1.0"><dict>
<key>CFBundleIdentifier</key><string>com.example.benchstamp</string>
<key>CFBundleExecutable</key><string>stamp</string>
<key>CFBundleVersion</key><string>$3</string>
</dict></plist>
PLIST
}

# make_monitor_bundle BUNDLE WORKDIR < FEATURESET_XML: the monitor's bundle for
# nDXBundleName $STAMP_APP, Applications folder WORKDIR/opt.
make_monitor_bundle() {
  write_monitor_bundle "$1" com.example.bench "$STAMP_APP" "$2/opt" "$2/features.xml" >/dev/null
}

# A sysfs tree with one Wi-Fi interface.
make_fake_sysfs() {
  fake_sysfs "$1"
  printf 'INTERFACE=wlan0\nDEVTYPE=wlan\n' >"$1/class/net/wlan0/uevent"
}

ensure_loop_nodes() { e2e_loop_nodes; }

stop_pid() {
  [ -n "${1:-}" ] || return 0
  kill -TERM "$1" 2>/dev/null || true
  wait "$1" 2>/dev/null || true
}

# start_monitor [VAR=VALUE...]: $MONITOR (under ${WRAP:-}, with VAR=VALUE in its
# environment) with the bundle T/Monitor.app, its log appended to T/monitor.log; sets
# MON_PID and returns once the monitor has said it is ready.
start_monitor() {
  : >>"$T/monitor.log"
  local before; before=$(grep -c "Ready: " "$T/monitor.log" || true)
  # shellcheck disable=SC2086
  env "$@" ${WRAP:-} "$MONITOR" --bundle "$T/Monitor.app" 2>>"$T/monitor.log" &
  MON_PID=$!
  for _ in $(seq 200); do
    [ "$(grep -c "Ready: " "$T/monitor.log" || true)" -gt "${before:-0}" ] && return 0
    sleep 0.05
  done
  echo "the monitor did not get ready"; exit 1
}

# start_floor: the floor program (floor.c, built as T/floor) on the installed stamp bundle;
# sets FLOOR_PID and returns once it watches.
start_floor() {
  "$T/floor" "$T/opt/$STAMP_NAME/$STAMP_APP/Contents/MacOS/stamp" 2>"$T/floor.log" &
  FLOOR_PID=$!
  for _ in $(seq 100); do grep -q ready "$T/floor.log" && return 0; sleep 0.05; done
  echo "the floor program did not start"; exit 1
}

# make_bulk_bundle BUNDLE FILES FILE_KB: Tavelo.app version 2.0 with FILES files of FILE_KB
# kB of random data in 20 folders, each file a different slice of one pool (none alike).
make_bulk_bundle() {
  local b=$1 files=$2 kb=$3 pool=$1.pool d f
  mkdir -p "$b/Contents/MacOS"
  printf '<?xml version="1.0" encoding="UTF-8"?>\n<plist version="1.0"><dict><key>CFBundleExecutable</key><string>Tavelo</string><key>CFBundleVersion</key><string>2.0</string></dict></plist>\n' >"$b/Contents/Info.plist"
  head -c 4096 /dev/urandom >"$b/Contents/MacOS/Tavelo" && chmod 755 "$b/Contents/MacOS/Tavelo"
  head -c $((kb * 1024 * 64)) /dev/urandom >"$pool"
  for d in $(seq 0 19); do
    mkdir -p "$b/Contents/Resources/part$d"
    for f in $(seq 0 $((files / 20 - 1))); do
      dd if="$pool" of="$b/Contents/Resources/part$d/file$f.dat" bs=1024 count="$kb" \
         skip=$(( ((d * 131 + f * 7) % 63) * kb )) status=none
    done
  done
  rm -f "$pool"
}

# percentiles NAME FILE: one line: n, lost, p50/p90/p99/max in ms (nearest rank) of the
# microsecond figures in FILE.
percentiles() {
  local lost; lost=$(grep -c lost "$2" || true)
  grep -v lost "$2" | sort -n | awk -v name="$1" -v lost="$lost" '
    { v[NR] = $1 }
    function rank(p) { i = int(p * NR + 0.999999); if (i < 1) i = 1; return v[i] / 1000 }
    END { printf "%-12s %6d %6d %9.2f %9.2f %9.2f %9.2f\n", name, NR, lost, rank(0.5), rank(0.9), rank(0.99), v[NR] / 1000 }'
}
p50_of() { grep -v lost "$1" | sort -n | awk '{ v[NR] = $1 } END { i = int(0.5 * NR + 0.999999); print v[i] }'; }

# Extra mounts, for machines whose mount table is large (snaps, flatpaks, containers,
# automounted shares). Settings: EXTRA (how many, default 0), EXTRA_KIND (tmpfs: small tmpfs
# mounts; bind: bind mounts of one folder on this machine's disk, so every entry names a
# block device). Call inside a private mount namespace, after `mounts` (mounts.c) is built
# in WORKDIR: make_extra_mounts WORKDIR. They sit under one more tmpfs (WORKDIR/extra), so
# drop_extra_mounts can detach them all at once.
make_extra_mounts() {
  local t=$1
  EXTRA=${EXTRA:-0} EXTRA_KIND=${EXTRA_KIND:-tmpfs}
  [ "$EXTRA" -gt 0 ] || return 0
  case $EXTRA_KIND in tmpfs | bind) ;; *) echo "EXTRA_KIND must be tmpfs or bind, not '$EXTRA_KIND'"; exit 2 ;; esac
  mkdir -p "$t/extra" "$t/extra-source"
  mount -t tmpfs -o size=16m bench-extras "$t/extra"
  "$t/mounts" make "$EXTRA" "$EXTRA_KIND" "$t/extra" "$t/extra-source"
}
drop_extra_mounts() {
  if mountpoint -q "$1/extra" 2>/dev/null; then umount -l "$1/extra"; fi
}
mount_table_facts() {
  echo "mount table: $(wc -l </proc/self/mountinfo) entries (extra: ${EXTRA:-0} ${EXTRA_KIND:-tmpfs})"
}
