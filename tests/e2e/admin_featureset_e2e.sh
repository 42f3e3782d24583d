#!/usr/bin/env bash
# The administrator's FeatureSet.dat in the settings folder: it takes the place of the
# bundle's (the start-up log and --check name it), --bundle still wins, and one that fails the
# ownership rule gives no profiles rather than the bundle's.
#   admin_featureset_e2e.sh DONGLE_MONITOR FEATURESET DEMO_DIR
set -uo pipefail
MONITOR=$1 FEATURESET=$2 DEMO=$3
source "$(dirname "$0")/e2e_lib.sh"
e2e_init "$MONITOR" "$FEATURESET" "$DEMO"

# The monitor inside a bundle of its own (found without --bundle), whose feature set has
# the profile BUNDLED; the administrator's has ADMIN.
e2e_copy_profile_bundle BUNDLED
mkdir -p "$T/Monitor.app/Contents/MacOS"
cp "$MONITOR" "$T/Monitor.app/Contents/MacOS/dongle-monitor"
OWN=$T/Monitor.app/Contents/MacOS/dongle-monitor
S=$T/settings
mkdir -p "$S"
chmod 755 "$T" "$S"
printf '<QXFunConfig><PairingWizard1 Enabled="true" CopyFile="true" CheckUsbLabel="true" LabelName="ADMIN"/></QXFunConfig>' \
  >"$T/admin.xml"
"$FEATURESET" encode "$T/admin.xml" -o "$S/FeatureSet.dat" && chmod 644 "$S/FeatureSet.dat"
export DONGLE_MONITOR_SETTINGS_DIR=$S

"$OWN" --check >"$T/check.out" 2>&1
check "--check names the administrator's feature set" \
  grep -qF "Feature set: $S/FeatureSet.dat (the administrator's, in place of the bundle's)" "$T/check.out"
check "--check reads its profiles" grep -qP '^1\tPairingWizard1\t"ADMIN"' "$T/check.out"
"$OWN" --check --bundle "$T/Monitor.app" >"$T/check-bundle.out" 2>&1
check "--bundle wins" grep -qP '^1\tPairingWizard1\t"BUNDLED"' "$T/check-bundle.out"

: >>"$T/monitor.log"
"$OWN" 2>>"$T/monitor.log" &
PID=$!
check "start-up names the file" \
  wait_for log_has "Feature set: $S/FeatureSet.dat (the administrator's, in place of the bundle's)"
check "its profile is used" wait_for log_has "data.LabelName = ADMIN"
stop_monitor

chmod 664 "$S/FeatureSet.dat"
"$OWN" --check >"$T/check-unsafe.out" 2>&1
check "unsafe: --check says why" \
  grep -qF "Error: $S/FeatureSet.dat: writable by group or others: the administrator's settings are unsafe: no dongle profiles" \
  "$T/check-unsafe.out"
check "unsafe: no profiles, not the bundle's" grep -qF "Profiles: 0" "$T/check-unsafe.out"
: >>"$T/monitor.log"
"$OWN" 2>>"$T/monitor.log" &
PID=$!
check "unsafe: the start-up log says why" \
  wait_for log_has "Error: $S/FeatureSet.dat: writable by group or others: the administrator's settings are unsafe"
check "unsafe: no profiles" wait_for log_has "Ready: watching for dongles with 0 profile(s)"
stop_monitor
e2e_finish
