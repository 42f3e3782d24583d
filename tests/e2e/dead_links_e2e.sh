#!/usr/bin/env bash
# A stick whose bundle links into a network share that never answers, with the monitor as an
# ordinary user (uid 2001) whose own FUSE mount (typed fuse.sshfs) is that share: the
# bundle's Contents/Info.plist is a symbolic link to a file on it. The version check, the
# copy and the launch read the bundle beneath the stick only, so the monitor never waits on
# the share: the launch is refused with the alert, and the next good stick launches.
#   dead_links_e2e.sh DONGLE_MONITOR FEATURESET DEMO_DIR
set -uo pipefail
source "$(dirname "$0")/e2e_lib.sh"
e2e_own_namespace "$@"
e2e_init "$1" "$2" "$3" python3 setpriv
[ -c /dev/fuse ] || { echo "SKIPPED: no /dev/fuse"; exit 77; }
e2e_copy_profile_bundle TAVELO

U=2001 FUSE_PID=""
dead_cleanup() {
  [ -n "$FUSE_PID" ] && kill "$FUSE_PID" 2>/dev/null
  umount -l "$T/u$U/share" 2>/dev/null
  e2e_cleanup
}
trap dead_cleanup EXIT
mounted_at() { awk -v p="$1" '$5 == p { found = 1 } END { exit !found }' /proc/self/mountinfo; }

chmod 755 "$T"
mkdir -p "$T/u$U/config" "$T/u$U/data" "$T/u$U/run" "$T/u$U/home" "$T/u$U/share" "$T/media/$U"
: >"$T/launches.log"
chown -R $U:$U "$T/u$U" "$T/launches.log"
chmod 700 "$T/u$U/run"
export XDG_CONFIG_HOME="$T/u$U/config" XDG_DATA_HOME="$T/u$U/data" XDG_RUNTIME_DIR="$T/u$U/run" HOME="$T/u$U/home"
WORKSPACE="$T/u$U/data/E2ETavelo"

# The user's share: a FUSE mount the kernel records as uid 2001's, served by nobody (the
# process holds /dev/fuse and answers no request), so anything that touches it waits.
python3 - "$T/u$U/share" <<'PY' &
import ctypes, os, signal, sys
fd = os.open("/dev/fuse", os.O_RDWR)
opts = f"fd={fd},rootmode=40000,user_id=2001,group_id=2001"
libc = ctypes.CDLL(None, use_errno=True)
if libc.mount(b"server:/export", sys.argv[1].encode(), b"fuse.sshfs", 0, opts.encode()) != 0:
    sys.exit("mount: " + os.strerror(ctypes.get_errno()))
signal.pause()
PY
FUSE_PID=$!
check "the user's dead share is mounted" wait_for mounted_at "$T/u$U/share"

# The stick with the link, and a good one.
make_app "$T/bad" 1.0
ln -sf "$T/u$U/share/Info.plist" "$T/bad/E2ETavelo.app/Contents/Info.plist"
make_ext4 TAVELO "$T/bad.img" "$T/bad"
make_app "$T/good" 2.0
make_ext4 TAVELO "$T/good.img" "$T/good"

setpriv --reuid=$U --regid=$U --clear-groups "$MONITOR" --bundle "$T/Monitor.app" 2>>"$T/monitor.log" &
PID=$!
check "uid $U: the monitor becomes ready" wait_for log_has "dongle-monitor[$PID] Ready: "
not_waiting() { ! ps -o stat= -p "$PID" | grep -q '^D'; }

attach "$T/bad.img" "$T/media/$U/TAVELO"
check "a link into the dead share: the launch is refused with the alert" \
  wait_for log_has "ALERT: Launch application failed!!! Please check your dongle"
check "a link into the dead share: the monitor never waits on the share" not_waiting
check "a link into the dead share: nothing launched" launches_are 0
detach "$T/media/$U/TAVELO"
check "the unplug is seen" wait_for log_has "Unmouted arrival- volumeName: TAVELO"

# A stick whose program is a script whose interpreter lies on the dead share: its exec is
# held in the kernel for good. The monitor waits for it a few seconds only, says so, and
# raises no alert (the program may still start).
make_app "$T/interp" 1.5
printf '#!%s/sh\n' "$T/u$U/share" >"$T/interp/E2ETavelo.app/Contents/MacOS/Tavelo"
make_ext4 TAVELO "$T/interp.img" "$T/interp"
held_exec() { ps --ppid "$PID" -o stat= | grep -q '^D'; }
interp_alerts=$(log_count "ALERT: Launch application failed")
interp_unplugs=$(log_count "Unmouted arrival- volumeName: TAVELO")
attach "$T/interp.img" "$T/media/$U/TAVELO"
check "an interpreter on the dead share: the exec is held in the kernel" wait_for held_exec
check "an interpreter on the dead share: the monitor says it does not wait for the program" \
  wait_for log_has "$WORKSPACE/E2ETavelo.app/Contents/MacOS/Tavelo has not started after 5 s; the monitor does not wait for it"
check "an interpreter on the dead share: the monitor is not held" not_waiting
check "an interpreter on the dead share: no launch alert" \
  log_count_is "ALERT: Launch application failed" "$interp_alerts"
detach "$T/media/$U/TAVELO"
check "an interpreter on the dead share: the unplug is seen" \
  wait_for log_count_is "Unmouted arrival- volumeName: TAVELO" $((interp_unplugs + 1))

attach "$T/good.img" "$T/media/$U/TAVELO"
check "the next good stick launches" \
  wait_for grep -qF "Tavelo 2.0 started: $WORKSPACE/E2ETavelo.app/Contents/MacOS/Tavelo," "$T/launches.log"
detach "$T/media/$U/TAVELO"

# The share's server goes away: every exec held by it fails late, ends only its own
# process, and the monitor reaps it and logs the failure.
kill "$FUSE_PID" && wait "$FUSE_PID" 2>/dev/null
FUSE_PID=""
# (The launcher the monitor keeps prepared for the next launch is its child too: it runs the
# launcher program, or the monitor's own when that is not found, which no launch does.)
no_children() { [ -z "$(ps --ppid "$PID" -o comm= | grep -vx -e dongle-launcher -e dongle-monitor)" ]; }
check "the share's server is gone: the monitor has reaped every launched process" wait_for no_children
check "the share's server is gone: the late failure of the held exec is logged" \
  wait_for log_has "Cannot launch $WORKSPACE/E2ETavelo.app/Contents/MacOS/Tavelo: "
check "the monitor keeps running" monitor_alive
e2e_finish
