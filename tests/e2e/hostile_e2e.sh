#!/usr/bin/env bash
# Hostile dongles, with the real monitor and real loop mounts:
#  - labels with control characters, newlines, invalid UTF-8 (ext4, 16 bytes at most) and
#    255 bytes of UTF-8 (btrfs, when the kernel and btrfs-progs have it); a volume without
#    label named after a mount point full of control characters or 255 bytes long;
#  - bundles whose CFBundleExecutable is "../../bin/sh", "/bin/sh" or an absolute path;
#  - symbolic links on the dongle pointing outside it (the program, a folder), an
#    Info.plist that is a FIFO;
#  - a bundle tree of 100,000 files.
# Nothing may crash, nothing outside the bundle may run (canary programs record any run),
# nothing outside the workspace may be written, and every log line stays one line.
#   hostile_e2e.sh DONGLE_MONITOR FEATURESET DEMO_DIR
set -uo pipefail
source "$(dirname "$0")/e2e_lib.sh"
e2e_own_namespace "$@"
e2e_init "$1" "$2" "$3" python3 mountpoint

# 255 bytes of UTF-8: 85 three-byte characters (the longest file name: the mount-point
# case). mkfs.btrfs keeps at most 254 bytes of a label: 84 of them and "ab".
LONG=$(python3 -c 'print("€" * 85, end="")')
LONG_LABEL=$(python3 -c 'print("€" * 84 + "ab", end="")')
have_btrfs=0
if command -v mkfs.btrfs >/dev/null && grep -qw btrfs /proc/filesystems; then have_btrfs=1; fi

e2e_profiles_bundle "$LONG_LABEL:copy" "HOSTILE:copy"

# Canaries: any of them run leaves a trace in $T/EXECUTED. /bin/sh started with the
# argument "LaunchByMonitor" would run the script of that name in the monitor's folder.
mkdir -p "$T/cwd" "$T/outside"
canary() { printf '#!/bin/sh\necho "%s $0 $*" >>"%s/EXECUTED"\n' "$1" "$T" >"$2"; chmod 755 "$2"; }
canary "sh-with-argument" "$T/cwd/LaunchByMonitor"
canary "absolute" "$T/outside/canary"
canary "data-folder" "$T/data/canary"
echo "untouched" >"$T/outside/file"
outside_state() { (cd "$T/outside" && find . -printf '%p %s %T@\n' | sort | md5sum); }
OUTSIDE_BEFORE=$(outside_state)

start_in_cwd() {
  (cd "$T/cwd" && exec "$MONITOR" --bundle "$T/Monitor.app") 2>>"$T/monitor.log" &
  PID=$!
  wait_for grep -qa "dongle-monitor\[$PID\] dongle-monitor .* started with bundle" "$T/monitor.log"
}
arrivals() { log_count "Device arrival- "; }  # of any volume
# At least: other programs may mount things meanwhile.
arrivals_are() { [ "$(arrivals)" -ge "$1" ]; }
unmounts() { log_count "Unmouted arrival- "; }
unmounts_are() { [ "$(unmounts)" -ge "$1" ]; }
n_img=0
# Mounts IMAGE at MOUNTPOINT, waits until the monitor has seen it, then unmounts it.
plug() {  # IMAGE MOUNTPOINT
  local a u
  a=$(arrivals) u=$(unmounts)
  attach "$1" "$2" || { bad "mount $1"; return 1; }
  wait_for arrivals_are $((a + 1)) || bad "arrival of $1 seen"
}
unplug() {  # MOUNTPOINT
  local u
  u=$(unmounts)
  detach "$1"
  wait_for unmounts_are $((u + 1)) || bad "unmount of $1 seen"
}
# A dongle image with a bundle built by the function given (called with the bundle's folder).
make_bundle_image() {  # LABEL IMAGE SIZE INODES FUNCTION [ARGS...]
  local label=$1 image=$2 size=$3 inodes=$4 fn=$5
  shift 5
  local src="$T/src$((n_img += 1))"
  make_app "$src" "$label-$n_img"
  touch "$src/COPYFILE"  # always a fresh copy
  "$fn" "$src/E2ETavelo.app" "$@"
  make_ext4 "$label" "$image" "$src" "$size" ${inodes:+-N "$inodes"}
}
plain() { :; }

start_in_cwd || { bad "the monitor starts"; e2e_finish; }

# --- labels ----------------------------------------------------------------------------
label_case() {  # WHAT LABEL ESCAPED_FORM
  local image="$T/label.img"
  mkdir -p "$T/empty"
  truncate -s 8M "$image" && rm -f "$image" && truncate -s 8M "$image"
  mkfs.ext4 -q -F -L "$2" -d "$T/empty" "$image" || { bad "mkfs.ext4 with label $1"; return; }
  plug "$image" "$T/mnt/label"
  check "label $1: logged on one line as '$3'" log_has "volumeName: $3, volumeURL: $T/mnt/label,"
  unplug "$T/mnt/label"
}
label_case "newline and escape" $'NL\nX\x1b[31m' 'NL\x0aX\x1b[31m'
label_case "carriage return and tab" $'A\rB\tC\x7f' 'A\x0dB\x09C\x7f'
label_case "invalid UTF-8" $'\xff\xfe\xc3(' $'\xff\xfe\xc3('
# C1 controls (as UTF-8 and as a stray byte) and bidirectional controls are escaped too.
label_case "C1 control as UTF-8" $'C1\xc2\x9b31m\xc2\x85' 'C1\xc2\x9b31m\xc2\x85'
label_case "stray C1 byte" $'S\x9b31mX' 'S\x9b31mX'
label_case "right-to-left override" $'TAV\xe2\x80\xaeOLE' 'TAV\xe2\x80\xaeOLE'
label_case "bidi isolate and marks" $'\xe2\x81\xa6X\xe2\x81\xa9\xe2\x80\x8f' '\xe2\x81\xa6X\xe2\x81\xa9\xe2\x80\x8f'
# No label: the name is the mount point's last component.
truncate -s 8M "$T/nolabel.img" && mkfs.ext4 -q -F -d "$T/empty" "$T/nolabel.img"
mp_ctrl=$'mp\nline2\x01\x1b'
plug "$T/nolabel.img" "$T/mnt/$mp_ctrl"
check "no label: mount point name with control characters logged on one line" \
  log_has 'volumeName: mp\x0aline2\x01\x1b, volumeURL: '"$T/mnt/mp"'\x0aline2\x01\x1b,'
unplug "$T/mnt/$mp_ctrl"
plug "$T/nolabel.img" "$T/mnt/$LONG"
check "no label: 255-byte UTF-8 mount point name" log_has "volumeName: $LONG, volumeURL: $T/mnt/$LONG,"
unplug "$T/mnt/$LONG"

if [ $have_btrfs -eq 1 ]; then
  # btrfs keeps labels of up to 254 bytes: the long label must be read whole and match.
  make_app "$T/src-long" long
  truncate -s 128M "$T/long.img"
  if mkfs.btrfs -q -f -L "$LONG_LABEL" -r "$T/src-long" "$T/long.img" >/dev/null 2>&1; then
    before=$(launches)
    plug "$T/long.img" "$T/mnt/long"
    check "btrfs: 254-byte UTF-8 label read whole" log_has "volumeName: $LONG_LABEL, volumeURL: $T/mnt/long,"
    check "btrfs: 254-byte label matches its profile and launches" wait_for launches_are $((before + 1))
    unplug "$T/mnt/long"
  else
    bad "mkfs.btrfs with a 254-byte label"
  fi
  truncate -s 128M "$T/ctrl.img"
  mkfs.btrfs -q -f -L $'btrfs\nnew line\x02' "$T/ctrl.img" >/dev/null 2>&1
  plug "$T/ctrl.img" "$T/mnt/ctrl"
  check "btrfs: label with newline logged on one line" log_has 'volumeName: btrfs\x0anew line\x02,'
  unplug "$T/mnt/ctrl"
else
  echo "# btrfs not available: long names are covered by the mount-point name case only"
fi
check "labels: the monitor keeps running" monitor_alive

# --- CFBundleExecutable pointing outside the bundle ---------------------------------------
for exe in "../../bin/sh" "/bin/sh" "$T/outside/canary" "../../../../canary" "."; do
  alerts=$(log_count "ALERT: Launch application failed!!! Please check your dongle")
  make_bundle_image HOSTILE "$T/exe.img" 8M "" plain
  sed -i "s|<string>Tavelo</string>|<string>$exe</string>|" "$T/src$n_img/E2ETavelo.app/Contents/Info.plist"
  make_ext4 HOSTILE "$T/exe.img" "$T/src$n_img" 8M
  before=$(launches)
  plug "$T/exe.img" "$T/mnt/exe"
  check "CFBundleExecutable '$exe': launch refused with the alert" \
    wait_for log_count_is "ALERT: Launch application failed!!! Please check your dongle" $((alerts + 1))
  check "CFBundleExecutable '$exe': nothing launched" launches_are "$before"
  unplug "$T/mnt/exe"
done

# --- symbolic links on the dongle pointing outside it --------------------------------------
links_out() {  # the program links to a canary outside; a folder links outside
  rm "$1/Contents/MacOS/Tavelo"
  ln -s "$T/outside/canary" "$1/Contents/MacOS/Tavelo"
  ln -s "$T/outside" "$1/Contents/Resources-out"
  ln -s ../../../../../outside/file "$1/Contents/relative-out"
}
alerts=$(log_count "ALERT: Launch application failed!!! Please check your dongle")
make_bundle_image HOSTILE "$T/links.img" 8M "" links_out
before=$(launches)
plug "$T/links.img" "$T/mnt/links"
check "program linked outside the dongle: launch refused" \
  wait_for log_count_is "ALERT: Launch application failed!!! Please check your dongle" $((alerts + 1))
check "program linked outside the dongle: nothing launched" launches_are "$before"
check "links are copied as links, not followed" \
  test -L "$WORKSPACE/E2ETavelo.app/Contents/Resources-out" -a -L "$WORKSPACE/E2ETavelo.app/Contents/relative-out"
unplug "$T/mnt/links"

# An ordinary bundle, then one whose Info.plist is a FIFO: reading its version must not
# hang the monitor (the workspace bundle is kept and launched).
make_bundle_image HOSTILE "$T/good.img" 8M "" plain
before=$(launches)
plug "$T/good.img" "$T/mnt/good"
check "ordinary bundle launches" wait_for launches_are $((before + 1))
unplug "$T/mnt/good"
fifo_plist() { rm "$1/Contents/Info.plist" && mkfifo "$1/Contents/Info.plist"; }
make_bundle_image HOSTILE "$T/fifo.img" 8M "" fifo_plist
rm -f "$T/src$n_img/COPYFILE" && make_ext4 HOSTILE "$T/fifo.img" "$T/src$n_img" 8M
plug "$T/fifo.img" "$T/mnt/fifo"
check "Info.plist as a FIFO: the monitor does not hang, the workspace bundle launches" \
  wait_for launches_are $((before + 2))
unplug "$T/mnt/fifo"

# --- 100,000 files ----------------------------------------------------------------------
many_files() {
  python3 - "$1/Contents/Resources" <<'PY'
import os, sys
for d in range(100):
    folder = os.path.join(sys.argv[1], "d%02d" % d)
    os.makedirs(folder)
    for f in range(1000):
        open(os.path.join(folder, "f%04d" % f), "w").close()
PY
}
make_bundle_image HOSTILE "$T/many.img" 160M 110000 many_files
rm -rf "$T/src$n_img"
before=$(launches)
plug "$T/many.img" "$T/mnt/many"
WAIT_SECONDS=120 check "100,000 files: copied and launched" wait_for launches_are $((before + 1))
check "100,000 files: all in the workspace" \
  test "$(find "$WORKSPACE/E2ETavelo.app/Contents/Resources" -type f | wc -l)" -eq 100000
unplug "$T/mnt/many"

# --- what must hold after all of it -----------------------------------------------------
check "the monitor is still running" monitor_alive
check "no program outside a bundle ran" test ! -e "$T/EXECUTED"
check "nothing outside the workspace was written" test "$(outside_state)" = "$OUTSIDE_BEFORE"
check "no half-copied folder left in the workspace" bash -c "! compgen -G '$WORKSPACE/.E2ETavelo.app.copy-*'"
check "every log line is one line" log_lines_whole
stop_monitor
check "SIGTERM exits 0" test $? -eq 0

# --- a feature set nested far past the limit (130,000 levels, ~0.9 MB) ---------------------
# No profiles, one line saying why, and a clean exit: the tree must not take the monitor down
# when it is released.
nest() { printf "%$2s" "" | sed "s| |$1|g"; }
{
  printf '<QXFunConfig><PairingWizard1 Enabled="true" CheckUsbLabel="true" LabelName="HOSTILE">'
  nest '<a>' 130000; nest '</a>' 130000
  printf '</PairingWizard1></QXFunConfig>'
} >"$T/deep.xml"
"$FEATURESET" encode --force "$T/deep.xml" -o "$T/Monitor.app/Contents/Resources/UI/Default/FeatureSet.dat" ||
  bad "featureset encode of the deep document"
start_in_cwd || bad "the monitor starts with the deep feature set"
check "deep feature set: start-up ends with no profiles" \
  wait_for grep -qa "dongle-monitor\[$PID\] Ready: watching for dongles with 0 profile(s)" "$T/monitor.log"
check "deep feature set: one line says why" \
  test "$(grep -ac "dongle-monitor\[$PID\] ALERT: XML format error" "$T/monitor.log")" -eq 1
stop_monitor
check "deep feature set: SIGTERM exits 0" test $? -eq 0
[ -e "$T/EXECUTED" ] && sed 's/^/# ran: /' "$T/EXECUTED"

e2e_finish
