#!/usr/bin/env bash
# Faults around the preferences and the launch record, with the real monitor:
#  - a corrupt (or empty) preferences file is moved aside, never destroyed, even when an
#    earlier corrupt file is already aside;
#  - a read-only Preferences folder (a read-only bind mount: root ignores file modes):
#    the write fails with a log line, the file is untouched, the launch still happens;
#  - the monitor killed with SIGKILL, many times, while it writes the user defaults or the
#    start-up launch record: every file in the Preferences folder is always a whole
#    property list.
#   prefs_faults_e2e.sh DONGLE_MONITOR FEATURESET DEMO_DIR [ITERATIONS]
set -uo pipefail
source "$(dirname "$0")/e2e_lib.sh"
e2e_own_namespace "$@"
e2e_init "$1" "$2" "$3" python3 mountpoint lsblk findmnt
ITERATIONS=${4:-60}

e2e_profiles_bundle "E2ELITE:launch"
make_app "$T/opt/E2ETavelo" 1.0
make_app "$T/src" 1.0
make_ext4 E2ELITE "$T/lite.img" "$T/src" 8M
RECORD="$T/config/com.Morvik.ActivateData.plist"

# Every file in the Preferences folder is a whole property list: quickly, its first line
# is the XML declaration, its last "</plist>", and it holds a dictionary; prints the ones
# that are not. (plists_parse checks the same with a real parser, once, at the end.)
plists_whole() {
  local f bad=0
  for f in "$T/config"/*; do
    [ -f "$f" ] || continue
    [ "$(basename "$f")" = dongle-monitor.lock ] && continue
    if [ ! -s "$f" ] || [ "$(head -c 5 "$f")" != "<?xml" ] || [ "$(tail -n 1 "$f")" != "</plist>" ] ||
       ! grep -q "<dict>" "$f"; then
      echo "  torn: $(basename "$f") ($(stat -c %s "$f") bytes)"
      bad=1
    fi
  done
  return $bad
}
plists_parse() {
  python3 - "$T/config" <<'PY'
import os, plistlib, sys
ok = True
for name in sorted(os.listdir(sys.argv[1])):
    path = os.path.join(sys.argv[1], name)
    try:
        with open(path, "rb") as f:
            value = plistlib.load(f)
        assert isinstance(value, dict) and value
    except Exception as e:
        print("  not a property list:", name, type(e).__name__)
        ok = False
sys.exit(0 if ok else 1)
PY
}
write_defaults() {  # MonitorActivation as true or false, and one key of another program
  cat >"$DEFAULTS" <<PLIST
<?xml version="1.0" encoding="UTF-8"?>
<plist version="1.0"><dict>
<key>MonitorActivation</key><$1/>
<key>KeepMe</key><string>yes</string>
</dict>
</plist>
PLIST
}

# --- 1. Corrupt preferences files are moved aside, never destroyed ----------------------
printf '<?xml version="1.0"?><plist><dict><key>MonitorActivation</key><tru' >"$DEFAULTS"
cp "$DEFAULTS" "$T/first-corrupt"
start_monitor
check "corrupt file: logged as moved aside" wait_for log_has "is not a property list; moved aside to $DEFAULTS.corrupt"
check "corrupt file: kept aside byte for byte" cmp -s "$T/first-corrupt" "$DEFAULTS.corrupt"
check "corrupt file: new defaults written" wait_for grep -q "<key>MonitorActivation</key>" "$DEFAULTS"
stop_monitor
: >"$DEFAULTS"  # an empty file is not a property list either
start_monitor
check "second corrupt file: logged" wait_for log_count_is "is not a property list; moved aside" 2
check "second corrupt file: the first one aside survives" cmp -s "$T/first-corrupt" "$DEFAULTS.corrupt"
check "second corrupt file: kept aside too" \
  test "$(find "$T/config" -name 'com.example.e2e.plist.corrupt*' -size 0 | wc -l)" -eq 1
check "second corrupt file: new defaults written" wait_for grep -q "<key>MonitorActivation</key>" "$DEFAULTS"
stop_monitor
rm -f "$DEFAULTS".corrupt*

# --- 2. Read-only Preferences folder ---------------------------------------------------
write_defaults true
cp "$DEFAULTS" "$T/defaults-before"
mount --bind "$T/config" "$T/config" && MOUNTS+=("$T/config")
mount -o remount,bind,ro "$T/config"
check "read-only folder: really read-only" bash -c "! touch '$T/config/probe' 2>/dev/null"
start_monitor
attach "$T/lite.img" "$T/mnt/lite"
check "read-only folder: the launch still happens" wait_for launches_are 1
check "read-only folder: the failed write is logged" log_has "Cannot write preferences"
check "read-only folder: the preferences file is untouched" cmp -s "$T/defaults-before" "$DEFAULTS"
check "read-only folder: the monitor keeps running" monitor_alive
detach "$T/mnt/lite"
wait_for log_has "Unmouted arrival- volumeName: E2ELITE"
stop_monitor
check "read-only folder: SIGTERM exits 0" test $? -eq 0
umount "$T/config"

# --- 3. SIGKILL while the launch record is written, many times ---------------------------
# Even iterations: the dongle is plugged in while the monitor runs (user-defaults record).
# Odd iterations: the dongle is already mounted and removable, MonitorActivation is false,
# so the start-up check writes com.Morvik.ActivateData.plist and the defaults.
attach "$T/lite.img" "$T/mnt/lite"
loopdev=$(findmnt -n -o SOURCE "$T/mnt/lite")
majmin=$(lsblk -n -d -o MAJ:MIN "$loopdev" | tr -d ' ')
mkdir -p "$T/sys/devices/virtual/block/$(basename "$loopdev")" "$T/sys/dev/block"
echo 1 >"$T/sys/devices/virtual/block/$(basename "$loopdev")/removable"
ln -sfn "../../devices/virtual/block/$(basename "$loopdev")" "$T/sys/dev/block/$majmin"
detach "$T/mnt/lite"

# Kills at random within the first BOUND ms of a start. On a loaded machine the writes come
# later: until one kill has come after the launch record was written, the bound grows.
torn=0 kills=0 bound=25
for ((i = 0; i < ITERATIONS; i++)); do
  delay=$(printf '0.%03d' $((RANDOM % bound)))
  if ((i % 2 == 0)); then
    start_monitor
    attach "$T/lite.img" "$T/mnt/lite"
  else
    # The same loop device is taken again only when it is free: set its removable flag anew.
    attach "$T/lite.img" "$T/mnt/lite"
    dev=$(basename "$(findmnt -n -o SOURCE "$T/mnt/lite")")
    mm=$(lsblk -n -d -o MAJ:MIN "/dev/$dev" | tr -d ' ')
    mkdir -p "$T/sys/devices/virtual/block/$dev" && echo 1 >"$T/sys/devices/virtual/block/$dev/removable"
    ln -sfn "../../devices/virtual/block/$dev" "$T/sys/dev/block/$mm"
    write_defaults false
    "$MONITOR" --bundle "$T/Monitor.app" 2>>"$T/monitor.log" &
    PID=$!
  fi
  sleep "$delay"
  kill -KILL "$PID" 2>/dev/null && kills=$((kills + 1))
  wait "$PID" 2>/dev/null
  PID=""
  if ! plists_whole; then torn=$((torn + 1)); fi
  detach "$T/mnt/lite"
  # Whatever the kill interrupted, the next start must find usable preferences.
  rm -f "$DEFAULTS".corrupt*
  [ -f "$RECORD" ] || bound=$((bound < 900 ? bound + 25 : 999))
done
ok "SIGKILL: $kills of $ITERATIONS monitors killed while running"
check "SIGKILL: no torn or empty property-list file in $ITERATIONS kills" test $torn -eq 0
check "SIGKILL: every file parses as a property list" plists_parse
check "SIGKILL: no temporary file left behind" \
  test "$(find "$T/config" -name '*.tmp*' | wc -l)" -eq 0
check "SIGKILL: the defaults still hold the other key" test "$(plist_value "$DEFAULTS" KeepMe)" = yes
check "SIGKILL: some kills came after the launch record was written" test -f "$RECORD"
check "every log line is one line" log_lines_whole

e2e_finish
