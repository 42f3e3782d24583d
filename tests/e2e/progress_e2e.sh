#!/usr/bin/env bash
# End to end: a long copy shows its progress as a desktop notification. A private session
# bus with a real notification server (dunst on an Xvfb display), dbus-monitor recording the
# calls, and a FAT stick served by its FUSE driver from a loop device whose reads are
# throttled to 1.5 MB/s (the driver runs in a blkio group of its own), carrying a 10 MB
# application: the copy takes several seconds.
#   progress_e2e.sh DONGLE_MONITOR FEATURESET DEMO_DIR
# With DM_NOTIFY_SCREENSHOT=FILE.png (xwd and ImageMagick's convert installed) the screen
# is saved while the notification shows.
set -uo pipefail
HERE=$(cd "$(dirname "$0")" && pwd)
source "$HERE/e2e_lib.sh"
source "$HERE/session_lib.sh"
session_init "$1" "$2" "$3" fusefat mkfs.vfat mcopy lsblk

e2e_copy_profile_bundle SLOWDONGLE
make_app "$T/src" 2.0
head -c 10000000 /dev/urandom >"$T/src/E2ETavelo.app/Contents/Resources.bin"
make_fat SLOWDONGLE "$T/slow.img" "$T/src"

session_bus_start
desktop_start
export DISPLAY  # alerts would show on it; there should be none

# The stick: its FUSE driver reads the loop device at 1.5 MB/s.
DEV=$(losetup -f --show "$T/slow.img") || { echo "FAIL - losetup"; exit 1; }
LOOPS+=("$DEV")
throttle_reads "$DEV" 1500000 || { echo "SKIPPED: no cgroup v1 blkio throttling here"; exit 77; }

# One line per Notify call: seconds|replaces_id|summary|body|category|value.
notify_calls() {
  awk '
    function flush() { if (t != "") print t "|" r "|" s "|" b "|" c "|" v; t = "" }
    /^method call / { flush(); match($0, /time=[0-9.]+/); t = substr($0, RSTART + 5, RLENGTH - 5); n = 0; c = ""; v = ""; key = ""; next }
    t == "" { next }
    /^   string "/ && n < 4 { n++; x = $0; sub(/^   string "/, "", x); sub(/"$/, "", x); if (n == 3) s = x; if (n == 4) b = x; next }
    /^   uint32 / && n == 1 { r = $2; next }
    /^         string "/ { key = $2; gsub(/"/, "", key); next }
    /variant/ && key == "category" { x = $0; sub(/.*string "/, "", x); sub(/"$/, "", x); c = x; next }
    /variant/ && key == "value" { v = $NF; next }
    END { flush() }' "$T/notify.log"
}

start_monitor
attach_started=$SECONDS
# The driver's own mount, not attach_fuse: it must start inside the throttled group.
mkdir -p "$T/mnt/SLOWDONGLE"
sh -c 'echo $$ >"$1/cgroup.procs" && exec fusefat -o "ro,fsname=$2,subtype=vfat" "$2" "$3"' throttle \
  "$THROTTLE_GROUP" "$DEV" "$T/mnt/SLOWDONGLE" >/dev/null 2>&1 || { echo "FAIL - fusefat"; exit 1; }
MOUNTS+=("$T/mnt/SLOWDONGLE")
mount_seen() { log_has "Device arrival- volumeName: SLOWDONGLE"; }
check "the stick is seen" wait_for mount_seen
first_shown() { notify_calls | grep -q .; }
WAIT_SECONDS=30 check "a notification appears during the copy" wait_for first_shown
if [ -n "${DM_NOTIFY_SCREENSHOT:-}" ] && command -v xwd >/dev/null && command -v convert >/dev/null; then
  sleep 1.2  # an update or two in place
  xwd -root -silent | convert xwd:- -crop 340x100+460+40 +repage "$DM_NOTIFY_SCREENSHOT" && echo "# screenshot: $DM_NOTIFY_SCREENSHOT"
fi
WAIT_SECONDS=60 check "the application is launched after the copy" \
  wait_for grep -qF "Tavelo 2.0 started: $WORKSPACE/E2ETavelo.app/Contents/MacOS/Tavelo," "$T/launches.log"
ended() { notify_calls | tail -1 | grep -q '|transfer.complete|'; }
check "the notification ends as complete" wait_for ended
notify_calls >"$T/calls.txt"
echo "# Notify calls (seconds|replaces|summary|body|category|value):"; sed 's/^/#   /' "$T/calls.txt"
check "the copy took more than a second" [ $((SECONDS - attach_started)) -ge 2 ]
check "the first one is new, in the category transfer" \
  bash -c "head -1 '$T/calls.txt' | grep -q '^[0-9.]*|0|Copying E2ETavelo from the dongle|[0-9]*% ([0-9.]* [kM]B of 10.0 MB)|transfer|[0-9]*\$'"
check "the others replace it" bash -c "tail -n +2 '$T/calls.txt' | awk -F'|' '\$2 == 0 { exit 1 }'"
check "at least two updates in place, with rising percentages" \
  bash -c "grep -c '|transfer|' '$T/calls.txt' | awk '{ exit !(\$1 >= 3) }' &&
           grep '|transfer|' '$T/calls.txt' | awk -F'|' 'NR > 1 && \$6 <= last { exit 1 } { last = \$6 }'"
check "the body says the percentage and the sizes" \
  bash -c "grep '|transfer|' '$T/calls.txt' | awk -F'|' '{ split(\$4, p, \"%\"); if (p[1] != \$6) exit 1 }'"
# (Counted over the whole copy: the bus may deliver one late and the next on time.)
check "no more than one update a second" \
  bash -c "awk -F'|' 'NR == 1 { first = \$1 } \$5 == \"transfer\" { n++ } END { exit !(n <= \$1 - first + 2) }' '$T/calls.txt'"
check "it ends: Copied E2ETavelo from the dongle, 100" \
  bash -c "tail -1 '$T/calls.txt' | grep -q '|Copied E2ETavelo from the dongle|10.0 MB|transfer.complete|100\$'"
check "no alert" not log_has "ALERT:"
check "every line of the log is whole" log_lines_whole
e2e_finish
