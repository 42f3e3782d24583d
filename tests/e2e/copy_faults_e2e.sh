#!/usr/bin/env bash
# Faults during the workspace copy, with the real monitor and real loop mounts:
#  - the dongle is pulled out (its device fails every read, then it is unmounted lazily)
#    in the middle of copying a 200 MB bundle of 2,000 files;
#  - the bundle does not fit in the workspace's file system (a small loop-mounted ext4 as
#    $XDG_DATA_HOME): the copy is refused before it starts.
# Each time the monitor keeps running, logs the copy error, leaves no half-copied folder,
# and the previous workspace bundle stays intact and is the one launched.
#   copy_faults_e2e.sh DONGLE_MONITOR FEATURESET DEMO_DIR
set -uo pipefail
source "$(dirname "$0")/e2e_lib.sh"
e2e_own_namespace "$@"
e2e_init "$1" "$2" "$3" python3 mountpoint findmnt

e2e_copy_profile_bundle E2EDONGLE

# --- images: version 1 (small), version 2 (200 MB in 2,000 files), version 3 (40 MB) ------
make_app "$T/src-v1" 1.0
make_ext4 E2EDONGLE "$T/v1.img" "$T/src-v1" 8M
make_app "$T/src-v2" 2.0
make_app "$T/src-v3" 3.0
python3 - "$T/src-v2/E2ETavelo.app/Contents/Resources" "$T/src-v3/E2ETavelo.app/Contents/Resources" <<'PY'
import os, sys
chunk = os.urandom(100 * 1024)  # random, so nothing on the way can skip it as zeros
for folder, count, size in ((sys.argv[1], 2000, 1), (sys.argv[2], 4, 100)):
    os.makedirs(folder, exist_ok=True)
    for i in range(count):
        with open(os.path.join(folder, "part%04d" % i), "wb") as f:
            for _ in range(size):
                f.write(chunk)
PY
make_ext4 E2EDONGLE "$T/v2.img" "$T/src-v2" 260M
rm -rf "$T/src-v2"
make_ext4 E2EDONGLE "$T/v3.img" "$T/src-v3" 64M
rm -rf "$T/src-v3"

launch_line() {  # VERSION WORKSPACE_ROOT
  echo "Tavelo $1 started: $2/E2ETavelo/E2ETavelo.app/Contents/MacOS/Tavelo, 1 argument(s): [LaunchByMonitor]"
}
last_launch_is() { [ "$(tail -n 1 "$T/launches.log" 2>/dev/null)" = "$1" ]; }
workspace_version() { plist_value "$1/E2ETavelo/E2ETavelo.app/Contents/Info.plist" CFBundleVersion; }
no_copy_leftovers() { ! compgen -G "$1/E2ETavelo/.E2ETavelo.app.copy-*" >/dev/null; }
copy_started() { compgen -G "$WORKSPACE/.E2ETavelo.app.copy-*/Contents" >/dev/null; }
unmounts_are() { log_count_is "Unmouted arrival- volumeName: E2EDONGLE" "$1"; }

# Plugs in version 1 and waits until it runs from the workspace, then pulls it out.
first_copy() {  # WORKSPACE_ROOT UNMOUNTS_SO_FAR
  attach "$T/v1.img" "$T/mnt/stick"
  check "version 1 copied and launched from $1" wait_for last_launch_is "$(launch_line 1.0 "$1")"
  detach "$T/mnt/stick"
  wait_for unmounts_are "$(($2 + 1))"
}

# --- 1. The dongle goes away in the middle of a large copy -------------------------------
start_monitor
first_copy "$T/data" 0
attach "$T/v2.img" "$T/mnt/stick"
dev=$(findmnt -no SOURCE "$T/mnt/stick")
# Pull it out as soon as the copy into the temporary folder has begun: from then on its
# device fails every read (the backing image shrinks to nothing), and it is unmounted
# lazily. A lazy unmount alone keeps the file system alive for the open descriptors.
WAIT_SECONDS=60 wait_for copy_started
truncate -s 0 "$T/v2.img" && losetup -c "$dev"
umount -l "$T/mnt/stick"
check "interrupted copy: the error is logged" wait_for log_has "Error copying files: "
check "interrupted copy: the previous bundle is launched" wait_for launches_are 2
check "interrupted copy: ... and it is version 1 from the workspace" last_launch_is "$(launch_line 1.0 "$T/data")"
check "interrupted copy: the workspace bundle is still version 1" test "$(workspace_version "$T/data")" = 1.0
check "interrupted copy: its program is intact" cmp -s "$WORKSPACE/E2ETavelo.app/Contents/MacOS/Tavelo" \
  "$T/src-v1/E2ETavelo.app/Contents/MacOS/Tavelo"
check "interrupted copy: no half-copied folder left" no_copy_leftovers "$T/data"
check "interrupted copy: the unmount is seen" wait_for unmounts_are 2
check "interrupted copy: the monitor keeps running" monitor_alive
# ... and still handles the next dongle.
attach "$T/v1.img" "$T/mnt/stick"
check "after the fault the next plug-in launches" wait_for launches_are 3
detach "$T/mnt/stick"
wait_for unmounts_are 3
stop_monitor
check "interrupted copy: SIGTERM exits 0" test $? -eq 0

# --- 2. The bundle does not fit in the workspace's file system ---------------------------
mkdir -p "$T/wsfs-src"
make_ext4 "" "$T/wsfs.img" "$T/wsfs-src" 24M
attach "$T/wsfs.img" "$T/wsfs"
export XDG_DATA_HOME="$T/wsfs"
WORKSPACE="$T/wsfs/E2ETavelo"
start_monitor
first_copy "$T/wsfs" 3
free_before=$(df --output=avail -B1 "$T/wsfs" | tail -n 1)
attach "$T/v3.img" "$T/mnt/stick"
check "full workspace: the error is logged" wait_for log_has "No space left on device"
check "full workspace: the previous bundle is launched" wait_for launches_are 5
check "full workspace: ... and it is version 1 from the workspace" last_launch_is "$(launch_line 1.0 "$T/wsfs")"
check "full workspace: the workspace bundle is still version 1" test "$(workspace_version "$T/wsfs")" = 1.0
check "full workspace: no half-copied folder left" no_copy_leftovers "$T/wsfs"
free_after=$(df --output=avail -B1 "$T/wsfs" | tail -n 1)
check "full workspace: the space is given back ($free_before -> $free_after bytes free)" \
  test "$free_after" -ge $((free_before - 1024 * 1024))
check "full workspace: the monitor keeps running" monitor_alive
detach "$T/mnt/stick"
wait_for unmounts_are 5
stop_monitor
check "full workspace: SIGTERM exits 0" test $? -eq 0
check "every log line is one line" log_lines_whole
grep -a "Error copying files" "$T/monitor.log" | sed 's/^/# /'

e2e_finish
