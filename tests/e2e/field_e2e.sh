#!/usr/bin/env bash
# End to end on the field's own file systems: a FAT, an exFAT and an NTFS stick, each made
# with its mkfs and served by its FUSE driver from a loop device, is recognised by the label
# on the stick (the mount points are named otherwise), copied to the workspace and launched.
#   field_e2e.sh DONGLE_MONITOR FEATURESET DEMO_DIR
set -uo pipefail
MONITOR=$1 FEATURESET=$2 DEMO=$3

source "$(dirname "$0")/e2e_lib.sh"
e2e_own_namespace "$@"
e2e_init "$MONITOR" "$FEATURESET" "$DEMO" mkfs.vfat mcopy fusefat mkfs.exfat mount.exfat-fuse mkfs.ntfs ntfs-3g \
  findmnt
[ -c /dev/fuse ] || { echo "SKIPPED: no /dev/fuse"; exit 77; }

e2e_copy_profile_bundle FIELDDONGLE

unmounts() { log_count "Unmouted arrival- volumeName: FIELDDONGLE"; }
unmounts_are() { [ "$(unmounts)" -eq "$1" ]; }
program="$WORKSPACE/E2ETavelo.app/Contents/MacOS/Tavelo"
launched_from_workspace() { grep -qF "Tavelo $1 started: $program," "$T/launches.log"; }

start_monitor
# Each stick carries its own version, so each one is copied anew.
n=0
for kind in fat exfat ntfs; do
  n=$((n + 1))
  version="1.$n" stick="$T/mnt/$kind-stick"
  make_app "$T/src-$kind" "$version"
  "make_$kind" FIELDDONGLE "$T/$kind.img" "$T/src-$kind"
  attach_fuse "$kind" "$T/$kind.img" "$stick" || exit 1
  echo "# $kind stick: $(findmnt -n -o FSTYPE,SOURCE --mountpoint "$stick")"
  check "$kind: a FUSE mount with the loop device as its source" \
    test "$(findmnt -n -o SOURCE --mountpoint "$stick")" = "$(losetup -n -O NAME -j "$T/$kind.img" | head -1)"
  check "$kind: recognised by the label on the stick" wait_for log_has "volumeName: FIELDDONGLE, volumeURL: $stick"
  check "$kind: copied and launched from the workspace" wait_for launched_from_workspace "$version"
  check "$kind: the workspace copy is the stick's version" \
    test "$(plist_value "$WORKSPACE/E2ETavelo.app/Contents/Info.plist" CFBundleVersion)" = "$version"
  detach_fuse "$stick"
  check "$kind: unmount seen" wait_for unmounts_are "$n"
done

# udisks2 mounts FAT with "showexec" and exFAT with masks: the program on the stick may have
# no execute bit. macOS shows every file of such a stick as executable, so the copy must too.
version=1.9
make_app "$T/src-noexec" "$version"
make_exfat FIELDDONGLE "$T/noexec.img" "$T/src-noexec"
attach_fuse exfat "$T/noexec.img" "$T/mnt/noexec-stick" "fmask=0133,dmask=0022" || exit 1
check "fixture: the program on the stick has no execute bit" \
  test "$(stat -c %a "$T/mnt/noexec-stick/E2ETavelo.app/Contents/MacOS/Tavelo")" = 644
check "program without execute bit: recognised" wait_for log_has "volumeName: FIELDDONGLE, volumeURL: $T/mnt/noexec-stick"
check "program without execute bit: copied and launched" wait_for launched_from_workspace "$version"
check "program without execute bit: the workspace program is executable" test -x "$program"
detach_fuse "$T/mnt/noexec-stick"
check "program without execute bit: unmount seen" wait_for unmounts_are 4

check "no launch failed" not log_has "Launch application failed"
check "the monitor still runs" monitor_alive
stop_monitor
check "SIGTERM exits with status 0" test $? -eq 0

e2e_finish
