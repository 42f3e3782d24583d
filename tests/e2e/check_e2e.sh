#!/usr/bin/env bash
# End to end: dongle-monitor --check against a real loop-mounted dongle, a fake sysfs root
# that marks its loop device removable, and a real monitor holding the lock. The check must
# answer without launching or writing anything.
#   check_e2e.sh DONGLE_MONITOR FEATURESET DEMO_DIR
set -uo pipefail
source "$(dirname "$0")/e2e_lib.sh"
e2e_own_namespace "$@"
e2e_init "$1" "$2" "$3" findmnt lsblk

e2e_copy_profile_bundle E2EDONGLE
mkdir -p "$T/img-src"
make_app "$T/img-src" 1.0
make_ext4 E2EDONGLE "$T/dongle.img" "$T/img-src" 8M
attach "$T/dongle.img" "$T/mnt/stick"

# A snapshot of every file the monitor could write, to compare after each check.
snapshot() { find "$T/config" "$T/data" "$T/run" "$T/home" -printf '%p %s %T@\n' | sort; }
run_check() {  # OUTFILE: runs the check, returns its exit status
  "$MONITOR" --check --bundle "$T/Monitor.app" >"$1" 2>"$1.err"
}

# --- the loop device is not known to be removable: nothing would launch ------------------------------
before=$(snapshot)
run_check "$T/fixed.out"
status=$?
check "not removable: the check wrote nothing" test "$(snapshot)" = "$before"
check "not removable: exit status 1" test $status -eq 1
# This sysfs root does not describe the loop device: removability unknown, so the volume is
# no dongle and its label is not read.
check "not removable: listed without a label" \
  grep -qF "$T/mnt/stick	label not read	removable: unknown	profile: none" "$T/fixed.out"
check "not removable: says why" grep -qF "  - no mounted removable volume is accepted by a profile" "$T/fixed.out"

# --- removable through the fake sysfs: a dongle would launch -------------------------------
loopdev=$(findmnt -n -o SOURCE "$T/mnt/stick")
majmin=$(lsblk -n -d -o MAJ:MIN "$loopdev" | tr -d ' ')
mkdir -p "$T/sys/devices/virtual/block/$(basename "$loopdev")" "$T/sys/dev/block"
echo 1 >"$T/sys/devices/virtual/block/$(basename "$loopdev")/removable"
ln -sfn "../../devices/virtual/block/$(basename "$loopdev")" "$T/sys/dev/block/$majmin"
run_check "$T/removable.out"
check "removable dongle: exit status 0" test $? -eq 0
check "removable dongle: label from the file system, profile 1" \
  grep -qF "$T/mnt/stick	label \"E2EDONGLE\" (file-system label)	removable: yes	profile: 1 PairingWizard1" "$T/removable.out"
check "removable dongle: would launch" grep -qF "Result: a dongle would launch now: $T/mnt/stick with profile 1" "$T/removable.out"
check "the profiles as featureset prints them" \
  grep -qF "$("$FEATURESET" profiles "$T/Monitor.app/Contents/Resources/UI/Default/FeatureSet.dat" | tail -n 1)" "$T/removable.out"
check "the folders in use" grep -qxF "Workspace: $T/data" "$T/removable.out"
check "no monitor holds the lock" grep -qF "Lock: $T/run/dongle-monitor.lock: free" "$T/removable.out"
# A report that cannot be written answers nothing, even when a dongle would launch.
"$MONITOR" --check --bundle "$T/Monitor.app" >/dev/full 2>"$T/full.err"
check "report to a full device: exit status 1" test $? -eq 1
check "report to a full device: says why" grep -qF "cannot write the report to standard output: No space left on device" "$T/full.err"

# --- a running monitor holds the lock; the check neither takes it nor launches -------------
wifi_off
start_monitor  # finds the dongle at start-up, but without Wi-Fi launches nothing
wait_for log_has "Ready: watching for dongles"
wifi_on
before=$(snapshot)
run_check "$T/held.out"
check "lock held: names the monitor's process" grep -qF "held by process $PID" "$T/held.out"
check "the check launched nothing" test "$(count_lines "$T/launches.log")" -eq 0
check "the check wrote nothing" test "$(snapshot)" = "$before"
check "the running monitor kept its lock" bash -c "! flock -n '$T/run/dongle-monitor.lock' true"
stop_monitor

e2e_finish
