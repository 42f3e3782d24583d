#!/usr/bin/env bash
# End to end: the real dongle-monitor, a test bundle, temporary XDG folders and a fake
# sysfs root (for the Wi-Fi interface and a removable disk), and ext4 images made with
# mkfs.ext4 -L and loop-mounted for real.
#   monitor_e2e.sh DONGLE_MONITOR FEATURESET DEMO_DIR
set -uo pipefail
MONITOR=$1 FEATURESET=$2 DEMO=$3

if [ "$(id -u)" -ne 0 ]; then
  echo "SKIPPED: the end-to-end tests mount loop devices and must run as root"
  exit 77
fi
for tool in mkfs.ext4 losetup mount umount; do
  command -v "$tool" >/dev/null || { echo "SKIPPED: $tool is not installed"; exit 77; }
done

T=$(mktemp -d /tmp/dm-e2e.XXXXXX)
PID=""
MOUNTS=()
cleanup() {
  [ -n "$PID" ] && kill "$PID" 2>/dev/null && wait "$PID" 2>/dev/null
  for m in "${MOUNTS[@]}"; do umount "$m" 2>/dev/null; done
  rm -rf "$T"
}
trap cleanup EXIT

passed=0 failed=0
ok() { echo "ok - $*"; passed=$((passed + 1)); }
bad() { echo "FAIL - $*"; failed=$((failed + 1)); }
check() { local what=$1; shift; if "$@"; then ok "$what"; else bad "$what"; fi; }
# Waits (up to 10 s) until the command succeeds.
wait_for() { local i; for i in $(seq 100); do "$@" && return 0; sleep 0.1; done; return 1; }
log_has() { grep -qF -- "$1" "$T/monitor.log"; }
launches() { count_lines "$T/launches.log"; }
launches_are() { [ "$(launches)" -eq "$1" ]; }
launches_above() { [ "$(launches)" -gt "$1" ]; }
count_lines() { if [ -f "$1" ]; then wc -l <"$1"; else echo 0; fi; }

# Loop devices: some containers have /dev/loop-control but no nodes yet.
if ! losetup -f >/dev/null 2>&1; then
  [ -e /dev/loop-control ] || mknod -m 660 /dev/loop-control c 10 237
  for i in 0 1 2 3 4 5 6 7; do [ -e /dev/loop$i ] || mknod -m 660 /dev/loop$i b 7 $i; done
fi

# --- the monitor's bundle, folders and fake sysfs ----------------------------------------
mkdir -p "$T/Monitor.app/Contents/Resources/UI/Default" "$T/config" "$T/data" "$T/run" "$T/home" \
         "$T/sys/class/net/lo" "$T/mnt"
cat >"$T/Monitor.app/Contents/Info.plist" <<PLIST
<?xml version="1.0" encoding="UTF-8"?>
<plist version="1.0"><dict>
<key>CFBundleIdentifier</key><string>com.example.e2e</string>
<key>nDXBundleName</key><string>E2ETavelo.app</string>
<key>ApplicationsDirectory</key><string>$T/opt</string>
</dict></plist>
PLIST
cat >"$T/features.xml" <<'XML'
<?xml version="1.0" encoding="UTF-8"?>
<QXFunConfig>
  <PairingWizard1 Enabled="true" CopyFile="true" CheckUsbLabel="true" LabelName="E2EDONGLE"/>
  <PairingWizard2 Enabled="true" CopyFile="false" CheckUsbLabel="true" LabelName="E2ELITE"/>
</QXFunConfig>
XML
"$FEATURESET" encode "$T/features.xml" -o "$T/Monitor.app/Contents/Resources/UI/Default/FeatureSet.dat" ||
  { echo "FAIL - featureset encode"; exit 1; }
echo "INTERFACE=lo" >"$T/sys/class/net/lo/uevent"
wifi_on() { mkdir -p "$T/sys/class/net/wlan0/phy80211"; }
wifi_off() { rm -rf "$T/sys/class/net/wlan0"; }
wifi_on
# The bundle under a name of its own, so no other Tavelo running here counts as ours.
cp -a "$DEMO/Tavelo.app" "$T/E2ETavelo.app"
mkdir -p "$T/opt/E2ETavelo" && cp -a "$T/E2ETavelo.app" "$T/opt/E2ETavelo/"

# --- dongle images ------------------------------------------------------------------------
make_image() {  # LABEL FILE: an ext4 image holding the demo application at its root
  local src="$T/img-src-$1"
  mkdir -p "$src" && cp -a "$T/E2ETavelo.app" "$src/"
  truncate -s 8M "$2"
  mkfs.ext4 -q -F -L "$1" -d "$src" "$2" || { echo "FAIL - mkfs.ext4 $1"; exit 1; }
}
make_image E2EDONGLE "$T/dongle.img"
make_image OTHERSTICK "$T/other.img"
make_image E2ELITE "$T/lite.img"
attach() {  # IMAGE DIR
  mkdir -p "$2" && mount -o loop "$1" "$2" && MOUNTS+=("$2")
}
detach() { umount "$1"; }

export XDG_CONFIG_HOME="$T/config" XDG_DATA_HOME="$T/data" XDG_RUNTIME_DIR="$T/run" HOME="$T/home"
export DONGLE_MONITOR_SYSFS_ROOT="$T/sys" TAVELO_LOG="$T/launches.log"
unset DISPLAY WAYLAND_DISPLAY
DEFAULTS="$T/config/com.example.e2e.plist"

start_monitor() {
  "$MONITOR" --bundle "$T/Monitor.app" 2>>"$T/monitor.log" &
  PID=$!
  wait_for log_has "Found WIFI interface" || wait_for log_has "No WIFI interface"
}
stop_monitor() {
  kill -TERM "$PID"; wait "$PID"; local rc=$?; PID=""; return $rc
}
plist_value() {  # FILE KEY: the text of the element after <key>KEY</key>
  [ -f "$1" ] || return 0
  tr -d '\n\t' <"$1" | sed -n "s|.*<key>$2</key>[[:space:]]*<[a-z]*>\([^<]*\)</[a-z]*>.*|\1|p"
}

# --- first start: no dongle, Wi-Fi present: the start-up flag is set, nothing launches -----
start_monitor
check "first start sets MonitorActivation" wait_for grep -q "<key>MonitorActivation</key>" "$DEFAULTS"
check "first start launches nothing" test "$(count_lines "$T/launches.log")" -eq 0

# --- a second monitor for the same user refuses to start ---------------------------------
"$MONITOR" --bundle "$T/Monitor.app" >"$T/second.out" 2>&1
rc=$?
check "second monitor exits 1" test $rc -eq 1
check "second monitor says why" grep -q "already running" "$T/second.out"

# --- matching dongle: copied to the workspace and launched with LaunchByMonitor -----------
attach "$T/dongle.img" "$T/mnt/stick"
check "matching dongle launches the application" wait_for launches_are 1
check "launched exactly with LaunchByMonitor from the workspace" \
  grep -qxF "Tavelo started: $T/data/E2ETavelo/E2ETavelo.app/Contents/MacOS/Tavelo, pid $(sed -n 's/.*pid \([0-9]*\),.*/\1/p' "$T/launches.log" | head -1), 1 argument(s): [LaunchByMonitor]" "$T/launches.log"
check "workspace copy keeps the program executable" test -x "$T/data/E2ETavelo/E2ETavelo.app/Contents/MacOS/Tavelo"
check "label read from the file system (mount point is 'stick')" log_has "volumeName: E2EDONGLE, volumeURL: $T/mnt/stick"
check "launch record: ActivationDrive is the mount point" test "$(plist_value "$DEFAULTS" ActivationDrive)" = "$T/mnt/stick"
check "launch record: ActivationProfileNo is 0" test "$(plist_value "$DEFAULTS" ActivationProfileNo)" = "0"
check "MonitorActivation kept in the defaults" grep -q "<key>MonitorActivation</key>" "$DEFAULTS"
detach "$T/mnt/stick"
check "unmount carries the remembered label" wait_for log_has "Unmouted arrival- volumeName: E2EDONGLE"

# --- non-matching label: nothing launches -------------------------------------------------
attach "$T/other.img" "$T/mnt/other"
check "other volume is seen" wait_for log_has "volumeName: OTHERSTICK"
sleep 0.3
check "other volume launches nothing" test "$(count_lines "$T/launches.log")" -eq 1
detach "$T/mnt/other"
wait_for log_has "Unmouted arrival- volumeName: OTHERSTICK"

# --- second profile without copy: launched from the Applications folder -------------------
attach "$T/lite.img" "$T/mnt/lite"
check "no-copy profile launches the installed bundle" wait_for grep -qF "Tavelo started: $T/opt/E2ETavelo/E2ETavelo.app/Contents/MacOS/Tavelo" "$T/launches.log"
check "launch record: ActivationProfileNo is 1" test "$(plist_value "$DEFAULTS" ActivationProfileNo)" = "1"
detach "$T/mnt/lite"
wait_for log_has "Unmouted arrival- volumeName: E2ELITE"

# --- no Wi-Fi: the alert is logged, nothing launches ---------------------------------------
wifi_off
before=$(count_lines "$T/launches.log")
attach "$T/dongle.img" "$T/mnt/stick"
check "no Wi-Fi: alert logged" wait_for log_has "ALERT: No WIFI interface here, please check your device!"
check "no Wi-Fi: nothing launched" test "$(count_lines "$T/launches.log")" -eq "$before"
detach "$T/mnt/stick"
wifi_on
unmounts_of_dongle() { [ "$(grep -c "Unmouted arrival- volumeName: E2EDONGLE" "$T/monitor.log")" -eq "$1" ]; }
wait_for unmounts_of_dongle 2

no_zombies() { ! ps --ppid "$PID" -o stat= | grep -q Z; }
check "launched programs are reaped (no zombies)" wait_for no_zombies

# --- SIGTERM: clean exit, status 0 ----------------------------------------------------------
stop_monitor
check "SIGTERM exits with status 0" test $? -eq 0

# --- start-up scan: a removable dongle already mounted, MonitorActivation reset -----------
attach "$T/dongle.img" "$T/mnt/stick"
loopdev=$(findmnt -n -o SOURCE "$T/mnt/stick")
majmin=$(lsblk -n -d -o MAJ:MIN "$loopdev" | tr -d ' ')
mkdir -p "$T/sys/devices/virtual/block/$(basename "$loopdev")" "$T/sys/dev/block"
echo 1 >"$T/sys/devices/virtual/block/$(basename "$loopdev")/removable"
ln -sfn "../../devices/virtual/block/$(basename "$loopdev")" "$T/sys/dev/block/$majmin"
# Another program stores false: the next start looks at the mounted volumes again.
perl -0pi -e 's|<key>MonitorActivation</key>\s*<true/>|<key>MonitorActivation</key><false/>|' "$DEFAULTS"
check "MonitorActivation reset to false" grep -q "<key>MonitorActivation</key><false/>" "$DEFAULTS"
before=$(count_lines "$T/launches.log")
start_monitor
check "start-up scan launches for the mounted removable dongle" wait_for launches_above "$before"
STARTUP="$T/config/com.Morvik.ActivateData.plist"
check "start-up launch record names the mount point" test "$(plist_value "$STARTUP" ActivationDrive)" = "$T/mnt/stick"
check "start-up launch record names profile 0" test "$(plist_value "$STARTUP" ActivationProfileNo)" = "0"
stop_monitor
check "SIGTERM after start-up launch exits 0" test $? -eq 0
detach "$T/mnt/stick"

echo
echo "e2e: $passed passed, $failed failed"
if [ $failed -ne 0 ]; then
  echo "--- monitor log"; cat "$T/monitor.log"
  exit 1
fi
exit 0
