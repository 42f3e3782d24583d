#!/usr/bin/env bash
# End to end: the real dongle-monitor, a test bundle, temporary XDG folders and a fake
# sysfs root (for the Wi-Fi interface and a removable disk), and ext4 images made with
# mkfs.ext4 -L and loop-mounted for real.
#   monitor_e2e.sh DONGLE_MONITOR FEATURESET DEMO_DIR
set -uo pipefail
MONITOR=$1 FEATURESET=$2 DEMO=$3

source "$(dirname "$0")/e2e_lib.sh"
e2e_own_namespace "$@"
e2e_init "$MONITOR" "$FEATURESET" "$DEMO"

# --- the monitor's bundle, folders and fake sysfs ----------------------------------------
e2e_profiles_bundle "E2EDONGLE:copy" "E2ELITE:launch"
# The demo application under a name of its own, so no other Tavelo running here counts as ours.
cp -a "$DEMO/Tavelo.app" "$T/E2ETavelo.app"
mkdir -p "$T/opt/E2ETavelo" && cp -a "$T/E2ETavelo.app" "$T/opt/E2ETavelo/"

# --- dongle images ------------------------------------------------------------------------
make_image() {  # LABEL FILE: an ext4 image holding the demo application at its root
  local src="$T/img-src-$1"
  mkdir -p "$src" && cp -a "$T/E2ETavelo.app" "$src/"
  make_ext4 "$1" "$2" "$src" 8M
}
make_image E2EDONGLE "$T/dongle.img"
make_image OTHERSTICK "$T/other.img"
make_image E2ELITE "$T/lite.img"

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

check "launched programs are reaped (no zombies)" wait_for no_zombies

# --- SIGTERM: clean exit, status 0 ----------------------------------------------------------
stop_monitor
check "SIGTERM exits with status 0" test $? -eq 0

# --- start-up scan: a matching volume whose disk is not removable launches nothing ----------
# removable 0 and no USB or FireWire parent in the redirected sysfs: a fixed disk.
attach "$T/dongle.img" "$T/mnt/stick"
loopdev=$(findmnt -n -o SOURCE "$T/mnt/stick")
majmin=$(lsblk -n -d -o MAJ:MIN "$loopdev" | tr -d ' ')
mkdir -p "$T/sys/devices/virtual/block/$(basename "$loopdev")" "$T/sys/dev/block"
echo 0 >"$T/sys/devices/virtual/block/$(basename "$loopdev")/removable"
ln -sfn "../../devices/virtual/block/$(basename "$loopdev")" "$T/sys/dev/block/$majmin"
perl -0pi -e 's|<key>MonitorActivation</key>\s*<true/>|<key>MonitorActivation</key><false/>|' "$DEFAULTS"
before=$(count_lines "$T/launches.log")
start_monitor
check "start-up with a fixed-disk volume is over" \
  wait_for grep -qa "dongle-monitor\[$PID\] Ready: watching for dongles" "$T/monitor.log"
sleep 0.3
check "start-up scan launches nothing for a volume whose disk is not removable" \
  test "$(count_lines "$T/launches.log")" -eq "$before"
stop_monitor
check "SIGTERM after a start-up without launch exits 0" test $? -eq 0
detach "$T/mnt/stick"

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

e2e_finish
