#!/usr/bin/env bash
# End to end as on a desktop: the monitor runs as an ordinary user (a uid without an account,
# started with setpriv, its own XDG folders), and root mounts an exFAT stick for that user
# at <dir>/media/<user>/<LABEL> (and an NTFS stick at <dir>/run/media/<user>/<LABEL>) with
# uid= and gid= as udisks2 does. Also: without a home folder, or without its lock, the
# monitor does not start.
#   field_user_e2e.sh DONGLE_MONITOR FEATURESET DEMO_DIR
set -uo pipefail
MONITOR=$1 FEATURESET=$2 DEMO=$3

source "$(dirname "$0")/e2e_lib.sh"
e2e_own_namespace "$@"
e2e_init "$MONITOR" "$FEATURESET" "$DEMO" setpriv unshare mkfs.exfat mount.exfat-fuse mkfs.ntfs ntfs-3g
[ -c /dev/fuse ] || { echo "SKIPPED: no /dev/fuse"; exit 77; }

# A uid with no account entry (nor a group of that number).
U=2001
while getent passwd "$U" >/dev/null || getent group "$U" >/dev/null; do U=$((U + 1)); done
as_user() { setpriv --reuid="$U" --regid="$U" --clear-groups "$@"; }
# The user must reach the program and the test folder.
as_user test -x "$MONITOR" || { echo "FAIL - uid $U cannot run $MONITOR"; exit 1; }

e2e_copy_profile_bundle FIELDDONGLE
chmod 755 "$T"
chown -R "$U:$U" "$T/config" "$T/data" "$T/run" "$T/home"
chmod 700 "$T/config" "$T/data" "$T/run" "$T/home"
: >"$T/launches.log" && chown "$U:$U" "$T/launches.log"

# --- no home folder: HOME unset, no account entry, no XDG folders -> exit 1 -------------------
# (A monitor that ran anyway would wait for dongles: the timeout turns that into a failure.)
env -u HOME -u XDG_CONFIG_HOME -u XDG_DATA_HOME -u XDG_RUNTIME_DIR timeout 10 \
  setpriv --reuid="$U" --regid="$U" --clear-groups "$MONITOR" --bundle "$T/Monitor.app" >"$T/nohome.out" 2>&1
rc=$?
check "no home: exit status 1" test $rc -eq 1
check "no home: says why" grep -q "no home folder for uid $U" "$T/nohome.out"
# An account entry whose home is empty or relative is no home folder either (the files
# would land under / or the current folder): a passwd file of our own, in a private mount
# namespace.
for home in "" "relative/home"; do
  cp /etc/passwd "$T/passwd"
  printf 'e2ehome:x:%s:%s:e2e:%s:/bin/sh\n' "$U" "$U" "$home" >>"$T/passwd"
  env -u HOME -u XDG_CONFIG_HOME -u XDG_DATA_HOME -u XDG_RUNTIME_DIR timeout 10 \
    unshare -m --propagation private sh -c 'mount --bind "$1" /etc/passwd && shift && exec "$@"' _ "$T/passwd" \
    setpriv --reuid="$U" --regid="$U" --clear-groups "$MONITOR" --bundle "$T/Monitor.app" >"$T/relhome.out" 2>&1
  rc=$?
  check "home '$home' in the account entry: exit status 1" test $rc -eq 1
  check "home '$home' in the account entry: says why" grep -q "no home folder for uid $U" "$T/relhome.out"
done

# --- the lock cannot be taken (its folder is not the user's) -> exit 1, never unlocked ------
mkdir -p "$T/rootonly" && chmod 755 "$T/rootonly"
XDG_RUNTIME_DIR="$T/rootonly" timeout 10 \
  setpriv --reuid="$U" --regid="$U" --clear-groups "$MONITOR" --bundle "$T/Monitor.app" >"$T/nolock.out" 2>&1
rc=$?
check "no lock: exit status 1" test $rc -eq 1
check "no lock: names the lock and the reason" \
  grep -qF "cannot take the lock $T/rootonly/dongle-monitor.lock: Permission denied" "$T/nolock.out"

# --- the monitor as the user -------------------------------------------------------------------
# The program reports the uid it runs as.
make_app "$T/src" 2.5
echo 'id -u >"$HOME/tavelo.uid"' >>"$T/src/E2ETavelo.app/Contents/MacOS/Tavelo"
make_exfat FIELDDONGLE "$T/stick.img" "$T/src"

# setpriv execs the monitor: $! is the monitor's pid.
setpriv --reuid="$U" --regid="$U" --clear-groups "$MONITOR" --bundle "$T/Monitor.app" 2>>"$T/monitor.log" &
PID=$!
check "the monitor starts as uid $U" \
  wait_for grep -qa "dongle-monitor\[$PID\] dongle-monitor .* started with bundle" "$T/monitor.log"
check "the monitor runs as uid $U" test "$(ps -o uid= -p "$PID" | tr -d ' ')" = "$U"
as_user "$MONITOR" --bundle "$T/Monitor.app" >"$T/second.out" 2>&1
check "a second monitor of the user exits 1" test $? -eq 1

# As udisks2 does: a folder per user under media/, the stick's label as the mount point's name.
stick="$T/media/$U/FIELDDONGLE"
attach_fuse exfat "$T/stick.img" "$stick" "uid=$U,gid=$U" || exit 1
check "fixture: the user cannot read the device" \
  not as_user test -r "$(findmnt -n -o SOURCE --mountpoint "$stick")"
check "recognised by the mount point's name" wait_for log_has "volumeName: FIELDDONGLE, volumeURL: $stick"
program="$WORKSPACE/E2ETavelo.app/Contents/MacOS/Tavelo"
check "copied and launched from the workspace" wait_for grep -qF "Tavelo 2.5 started: $program," "$T/launches.log"
check "the application runs as the user" wait_for test "$(cat "$T/home/tavelo.uid" 2>/dev/null)" = "$U"
check "the workspace copy is the user's" \
  test -z "$(find "$WORKSPACE" ! -uid "$U" -print -quit)" -a "$(stat -c %u "$WORKSPACE/E2ETavelo.app")" = "$U"
check "the defaults are the user's" test "$(stat -c %u "$DEFAULTS")" = "$U"
detach_fuse "$stick"
check "unmount seen" wait_for log_has "Unmouted arrival- volumeName: FIELDDONGLE"

# The other udisks2 layout, /run/media/<user>/<LABEL>, with an NTFS stick of a newer version.
make_app "$T/src-ntfs" 2.6
make_ntfs FIELDDONGLE "$T/ntfs.img" "$T/src-ntfs"
stick="$T/root/run/media/$U/FIELDDONGLE"
attach_fuse ntfs "$T/ntfs.img" "$stick" "uid=$U,gid=$U" || exit 1
check "NTFS under run/media: recognised" wait_for log_has "volumeName: FIELDDONGLE, volumeURL: $stick"
check "NTFS under run/media: copied and launched" \
  wait_for grep -qF "Tavelo 2.6 started: $program," "$T/launches.log"
check "NTFS under run/media: the workspace copy is the user's" \
  test -z "$(find "$WORKSPACE" ! -uid "$U" -print -quit)"
detach_fuse "$stick"
check "NTFS under run/media: unmount seen" wait_for log_count_is "Unmouted arrival- volumeName: FIELDDONGLE" 2

check "the monitor still runs" monitor_alive
stop_monitor
check "SIGTERM exits with status 0" test $? -eq 0

e2e_finish
