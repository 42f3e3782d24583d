#!/usr/bin/env bash
# End to end: dongle-monitor --check against a real loop-mounted dongle, a fake sysfs root
# that marks its loop device removable, and a real monitor holding the lock. The check must
# answer without launching or writing anything.
#   check_e2e.sh DONGLE_MONITOR FEATURESET DEMO_DIR
set -uo pipefail
source "$(dirname "$0")/e2e_lib.sh"
e2e_own_namespace "$@"
e2e_init "$1" "$2" "$3" findmnt lsblk python3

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
# NAME OUTFILE STATUS: the same check with --json, against the text report OUTFILE.
json_check() { check_json "$1" "$2" "$3" "$MONITOR" --check --bundle "$T/Monitor.app"; }
# OUTFILE EXPRESSION: a Python expression on the document `d` of OUTFILE's --json run.
json_is() { python3 -c 'import json, sys; d = json.load(open(sys.argv[1])); sys.exit(not eval(sys.argv[2]))' "$1.json" "$2"; }
# DIR: the loop device mounted on DIR is removable in the fake sysfs root.
mark_removable() {
  local loopdev majmin
  loopdev=$(findmnt -n -o SOURCE "$1")
  majmin=$(lsblk -n -d -o MAJ:MIN "$loopdev" | tr -d ' ')
  mkdir -p "$T/sys/devices/virtual/block/$(basename "$loopdev")" "$T/sys/dev/block"
  echo 1 >"$T/sys/devices/virtual/block/$(basename "$loopdev")/removable"
  ln -sfn "../../devices/virtual/block/$(basename "$loopdev")" "$T/sys/dev/block/$majmin"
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
json_check "not removable" "$T/fixed.out" 1
check "not removable --json: no-dongle, removability unknown" \
  json_is "$T/fixed.out" 'd["result"]["blockers"][0]["blocker"] == "no-dongle" and d["volumes"][-1]["removable"] is None'

# --- removable through the fake sysfs: a dongle would launch -------------------------------
mark_removable "$T/mnt/stick"
run_check "$T/removable.out"
check "removable dongle: exit status 0" test $? -eq 0
json_check "removable dongle" "$T/removable.out" 0
check "removable dongle --json: its label, from the file system, profile 1" json_is "$T/removable.out" \
  'd["volumes"][-1]["label"] == "E2EDONGLE" and d["volumes"][-1]["label_source"] == "file-system label" and d["volumes"][-1]["profile"] == 1'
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

# --- two dongles: the last one is taken, both are listed ----------------------------------
mkdir -p "$T/img2-src" && make_app "$T/img2-src" 2.0 && make_ext4 E2EDONGLE "$T/dongle2.img" "$T/img2-src" 8M
attach "$T/dongle2.img" "$T/mnt/stick2" && mark_removable "$T/mnt/stick2"
run_check "$T/two.out"
check "two dongles: exit status 0" test $? -eq 0
check "two dongles: the last one would launch" grep -qF "Result: a dongle would launch now: $T/mnt/stick2 with profile 1" "$T/two.out"
json_check "two dongles" "$T/two.out" 0
check "two dongles --json: both accepted by profile 1" \
  json_is "$T/two.out" '[v["profile"] for v in d["volumes"] if v["path"].startswith("'"$T"'/mnt/")] == [1, 1]'
detach "$T/mnt/stick2"

# --- a pinned key: the unsigned dongle is refused; a settings folder others may write is unsafe
mkdir -p "$T/settings/trusted-keys.d" "$T/keys" && chmod 755 "$T/settings" "$T/settings/trusted-keys.d"
"$FEATURESET" keygen "$T/keys/admin" >/dev/null && cp "$T/keys/admin.pub" "$T/settings/trusted-keys.d/"
export DONGLE_MONITOR_SETTINGS_DIR=$T/settings
run_check "$T/refused.out"
check "refused signature: exit status 1" test $? -eq 1
check "refused signature: says why" grep -qF "not signed" "$T/refused.out"
json_check "refused signature" "$T/refused.out" 1
check "refused signature --json: refused, not signed, not-approved" json_is "$T/refused.out" \
  'd["signatures"]["bundles"][0]["verdict"] == "refused" and d["signatures"]["bundles"][0]["reason"] == "not signed" and d["result"]["blockers"][0]["blocker"] == "not-approved" and len(d["signatures"]["pinned"]) == 1'
chmod 775 "$T/settings/trusted-keys.d"
run_check "$T/unsafe.out"
check "unsafe settings: exit status 1" test $? -eq 1
json_check "unsafe settings" "$T/unsafe.out" 1
check "unsafe settings --json: named, and signatures required" json_is "$T/unsafe.out" \
  'd["signatures"]["unsafe"].startswith("'"$T"'/settings/trusted-keys.d: ") and d["signatures"]["required"]'
unset DONGLE_MONITOR_SETTINGS_DIR

# --- a running monitor holds the lock; the check neither takes it nor launches -------------
wifi_off
start_monitor  # finds the dongle at start-up, but without Wi-Fi launches nothing
wait_for log_has "Ready: watching for dongles"
wifi_on
before=$(snapshot)
run_check "$T/held.out"
check "lock held: names the monitor's process" grep -qF "held by process $PID" "$T/held.out"
json_check "lock held" "$T/held.out" 0
check "lock held --json: held, by the monitor's process" json_is "$T/held.out" "d['lock']['held'] and d['lock']['pid'] == $PID"
check "the check launched nothing" test "$(count_lines "$T/launches.log")" -eq 0
check "the check wrote nothing" test "$(snapshot)" = "$before"
check "the running monitor kept its lock" bash -c "! flock -n '$T/run/dongle-monitor.lock' true"
stop_monitor

e2e_finish
