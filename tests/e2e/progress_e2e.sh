#!/usr/bin/env bash
# End to end: a long copy shows its progress as a desktop notification. A private session
# bus with a real notification server (dunst on an Xvfb display), dbus-monitor recording the
# calls, and a FAT stick served by its FUSE driver from a loop device whose reads are
# throttled to 1.5 MB/s (the driver runs in a blkio group of its own), carrying a 10 MB
# application: the copy takes several seconds.
#   progress_e2e.sh DONGLE_MONITOR FEATURESET DEMO_DIR
# Then copies that fail on sticks whose names are markup or not UTF-8 (ext4 images, the
# monitor's own reads throttled): the notification tells the failure in the monitor's
# words, its calls are valid UTF-8 without the stick's markup, and it ends.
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

# A stick whose file names are markup, and one whose names are not UTF-8: a FIFO after the
# large file stops each copy late, with the names in the copy's error. Version 3.0, so that
# the workspace's 2.0 is replaced.
stop_monitor
unset DISPLAY  # the failure's alert goes to the log, not to a window nobody closes
mkfifo_stick() {  # IMAGE FOLDER_NAME
  local src="$T/hostile-src"
  rm -rf "$src" && make_app "$src" 3.0 && head -c 3000000 /dev/urandom >"$src/E2ETavelo.app/Contents/Resources.bin"
  mkdir "$src/E2ETavelo.app/Contents/$2" && mkfifo "$src/E2ETavelo.app/Contents/$2/a>"
  make_ext4 SLOWDONGLE "$1" "$src" 16M
}
MARKUP_NAME='zz<a href="https:\\evil.example\renew">Renew your licence, call 555-0100<'
mkfifo_stick "$T/markup.img" "$MARKUP_NAME"
mkfifo_stick "$T/bytes.img" "$(printf 'zz\xff\xfe')"
start_monitor
throttle_join "$PID"
calls_before=$(notify_calls | wc -l)
failures=0
# hostile_copy NAME IMAGE: the stick's copy, throttled, fails; its Notify calls land in
# $T/NAME.txt (the raw lines of dbus-monitor's record too, in $T/NAME.log).
hostile_copy() {
  local dev lines
  dev=$(losetup -f --show "$2") || { bad "losetup $2"; return; }
  LOOPS+=("$dev")
  echo "$(lsblk -ndo MAJ:MIN "$dev" | tr -d ' ') 1500000" >"$THROTTLE_GROUP/blkio.throttle.read_bps_device"
  lines=$(wc -l <"$T/notify.log")
  mkdir -p "$T/mnt/$1" && mount -o ro "$dev" "$T/mnt/$1" && MOUNTS+=("$T/mnt/$1") || { bad "mount $2"; return; }
  failures=$((failures + 1))
  failed_again() { log_count_is "Error copying files" "$failures"; }
  WAIT_SECONDS=60 check "$1: the copy fails" wait_for failed_again
  failed_ended() { notify_calls | tail -n +$((calls_before + 1)) | tail -1 | grep -q '|transfer.error|'; }
  check "$1: the notification ends as failed" wait_for failed_ended
  notify_calls | tail -n +$((calls_before + 1)) >"$T/$1.txt"
  tail -n +$((lines + 1)) "$T/notify.log" >"$T/$1.log"
  calls_before=$(notify_calls | wc -l)
  echo "# $1 Notify calls:"; sed 's/^/#   /' "$T/$1.txt"
  umount "$T/mnt/$1" && detach_loop "$dev"
}
hostile_copy markup "$T/markup.img"
check "markup: it was shown while copying" grep -q '|0|Copying E2ETavelo from the dongle|' "$T/markup.txt"
check "markup: no call carries the stick's markup" not grep -qE '<a|Renew|evil' "$T/markup.log"
check "markup: the failure in the monitor's words" grep -qF \
  "|Copying E2ETavelo from the dongle failed|The dongle holds something that is not a file, folder or link. The monitor's log has the details.|transfer.error|" \
  "$T/markup.txt"
check "markup: the log names the file" log_has 'Renew your licence, call 555-0100<'
hostile_copy bytes "$T/bytes.img"
check "bytes: it was shown while copying" grep -q '|0|Copying E2ETavelo from the dongle|' "$T/bytes.txt"
check "bytes: every call is valid UTF-8" iconv -f UTF-8 -t UTF-8 "$T/bytes.log" -o /dev/null
check "bytes: the failure in the monitor's words" grep -qF \
  "|The dongle holds something that is not a file, folder or link. The monitor's log has the details.|transfer.error|" \
  "$T/bytes.txt"
check "each failed copy is one notification, updated in place" \
  bash -c "cat '$T/markup.txt' '$T/bytes.txt' | awk -F'|' '\$2 == 0 { n++ } END { exit !(n == 2) }'"
e2e_finish
