#!/usr/bin/env bash
# The mount table as the field has it, with the real monitor and real mounts:
#  - replug while busy: the monitor is stopped (SIGSTOP) after a launch, the stick is
#    unmounted and mounted again from the same loop device at the same mount point (the
#    kernel hands the same mountinfo ID out again), SIGCONT: a second launch follows;
#  - a dead network mount at start-up: a FUSE file system that looks like sshfs whose
#    daemon is stopped; the monitor becomes ready and launches for a dongle plugged later,
#    while a process of the user names a file on that share in its arguments;
#  - another user's FUSE mounts: the monitor runs as uid 2001; FUSE mounts for uid 2002 at
#    …/TAVELO, one with the source /dev/sdz9 and one of type fuse.sshfs; nothing is copied
#    or launched, and the user's own dongle plugged next is handled.
#   mounts_e2e.sh DONGLE_MONITOR FEATURESET DEMO_DIR
set -uo pipefail
source "$(dirname "$0")/e2e_lib.sh"
e2e_own_namespace "$@"
e2e_init "$1" "$2" "$3" python3 setpriv fusefat mkfs.vfat

e2e_profiles_bundle "TAVELO:copy"

LOOPS=() FUSE_PIDS=()
# The FUSE daemons first (resumed, so nothing waits on them), then the usual clean-up.
mounts_cleanup() {
  local p
  for p in "${FUSE_PIDS[@]}"; do kill -CONT "$p" 2>/dev/null; kill "$p" 2>/dev/null; done
  for p in "${FUSE_POINTS[@]}"; do umount -l "$p" 2>/dev/null; done
  e2e_cleanup
  for p in "${LOOPS[@]}"; do losetup -d "$p" 2>/dev/null; done
}
FUSE_POINTS=()
trap mounts_cleanup EXIT

# Whether a mount sits at the path, from the mount table alone: asking the path itself
# would wait on a stopped FUSE daemon.
mounted_at() { awk -v p="$1" '$5 == p { found = 1 } END { exit !found }' /proc/self/mountinfo; }
ready() { log_has "dongle-monitor[$PID] Ready: "; }
launched_from() { grep -qF "started: $1/E2ETavelo.app/" "$T/launches.log" 2>/dev/null; }

make_app "$T/src" 1.0
make_ext4 TAVELO "$T/dongle.img" "$T/src"

# --- a dead network mount at start-up --------------------------------------------------------
truncate -s 8M "$T/share.img"
mkfs.vfat -n SHARE "$T/share.img" >/dev/null || { bad "mkfs.vfat"; e2e_finish; }
mkdir -p "$T/net/share"
fusefat -f -o rw+,fsname=server:/export,subtype=sshfs "$T/share.img" "$T/net/share" >"$T/fusefat.log" 2>&1 &
FUSE_PIDS+=($!) FUSE_POINTS+=("$T/net/share")
if wait_for mounted_at "$T/net/share"; then
  kill -STOP "${FUSE_PIDS[0]}"
  start_monitor || bad "the monitor starts with a dead network mount"
  check "dead network mount: the monitor becomes ready" wait_for ready
  # A process of the user that names a file on the share (an editor with a document open):
  # the running-instance check before the launch compares its arguments as text and never
  # asks the share about them. (A program file without an execute bit, so the script is the
  # first argument and the document the second.)
  printf 'sleep 600\n' >"$T/editor.sh"
  sh "$T/editor.sh" "$T/net/share/notes.txt" </dev/null >/dev/null 2>&1 &
  EDITOR_PID=$!
  attach "$T/dongle.img" "$T/mnt/TAVELO"
  check "dead network mount: a dongle plugged afterwards launches, past a process naming a file on the share" \
    wait_for launches_are 1
  pkill -P "$EDITOR_PID" 2>/dev/null; kill "$EDITOR_PID" 2>/dev/null; wait "$EDITOR_PID" 2>/dev/null
  check "dead network mount: the share was never taken for a volume" \
    bash -c "! grep -qF 'volumeURL: $T/net/share' '$T/monitor.log'"
  detach "$T/mnt/TAVELO"
else
  bad "fusefat mounts the share image"
fi
kill -CONT "${FUSE_PIDS[0]}"

# --- replug while busy -----------------------------------------------------------------------
# One loop device for both mounts: same device number, same source, same mount point.
if monitor_alive && LOOP=$(losetup -f --show "$T/dongle.img"); then
  LOOPS+=("$LOOP")
  before=$(launches)
  mkdir -p "$T/mnt/replug" && mount "$LOOP" "$T/mnt/replug" && MOUNTS+=("$T/mnt/replug")
  check "replug: the first mount launches" wait_for launches_are $((before + 1))
  # The launch record and copy are done: the launch line comes last.
  wait_for log_has "Send msg to Tavelo:LaunchByMonitor"
  first_id=$(awk -v p="$T/mnt/replug" '$5 == p { print $1 }' /proc/self/mountinfo)
  kill -STOP "$PID"
  # Pulled and plugged back in until the kernel hands out the same mountinfo ID again (it
  # mostly does at once): then the table reads exactly as before the replug.
  for _ in $(seq 1 50); do
    umount "$T/mnt/replug"
    mount "$LOOP" "$T/mnt/replug"
    second_id=$(awk -v p="$T/mnt/replug" '$5 == p { print $1 }' /proc/self/mountinfo)
    [ "$second_id" = "$first_id" ] && break
  done
  echo "# mountinfo ID before and after the replug: $first_id, $second_id"
  kill -CONT "$PID"
  check "replug while stopped: a second launch follows" wait_for launches_are $((before + 2))
  check "replug while stopped: the unmount was seen" log_has "Unmouted arrival- volumeName: TAVELO,"
  umount "$T/mnt/replug"
fi
[ -n "$PID" ] && stop_monitor

# --- another user's FUSE mounts --------------------------------------------------------------
# The monitor as uid 2001, an account-less user with its own folders.
U=2001
chmod 755 "$T"
mkdir -p "$T/u$U/config" "$T/u$U/data" "$T/u$U/run" "$T/u$U/home" "$T/media/$U" "$T/media/2002/a" "$T/media/2002/b"
: >"$T/launches.log"
chown -R $U:$U "$T/u$U" "$T/launches.log"
chmod 700 "$T/u$U/run"
export XDG_CONFIG_HOME="$T/u$U/config" XDG_DATA_HOME="$T/u$U/data" XDG_RUNTIME_DIR="$T/u$U/run" HOME="$T/u$U/home"
WORKSPACE="$T/u$U/data/E2ETavelo"
setpriv --reuid=$U --regid=$U --clear-groups "$MONITOR" --bundle "$T/Monitor.app" 2>>"$T/monitor.log" &
PID=$!
check "uid $U: the monitor becomes ready" wait_for ready

# A FUSE mount made for uid 2002 the way a FUSE server running as root can make one: the
# kernel records user_id=2002. Nothing serves it: the daemon holds /dev/fuse and answers no
# request, so anything that touched the mount would wait for good.
fuse_for_2002() {  # TYPE SOURCE MOUNTPOINT
  python3 - "$@" <<'PY' &
import ctypes, os, signal, sys
kind, source, target = sys.argv[1:]
fd = os.open("/dev/fuse", os.O_RDWR)
opts = f"fd={fd},rootmode=40000,user_id=2002,group_id=2002,allow_other"
libc = ctypes.CDLL(None, use_errno=True)
if libc.mount(source.encode(), target.encode(), kind.encode(), 0, opts.encode()) != 0:
    sys.exit(f"mount {kind} at {target}: {os.strerror(ctypes.get_errno())}")
signal.pause()
PY
  FUSE_PIDS+=($!) FUSE_POINTS+=("$3")
  wait_for mounted_at "$3"
}
mkdir -p "$T/media/2002/a/TAVELO" "$T/media/2002/b/TAVELO"
check "uid 2002: a FUSE mount named like a device at TAVELO" fuse_for_2002 fuse.vfat /dev/sdz9 "$T/media/2002/a/TAVELO"
check "uid 2002: a FUSE mount typed like sshfs at TAVELO" fuse_for_2002 fuse.sshfs server:/export "$T/media/2002/b/TAVELO"
# The user's own dongle, mounted by root for the user as a desktop automounter does.
attach "$T/dongle.img" "$T/media/$U/TAVELO"
check "uid $U: the user's own dongle plugged next launches" wait_for launched_from "$WORKSPACE"
check "uid $U: one launch only" launches_are 1
check "uid $U: the other user's mounts were never taken for volumes" \
  bash -c "! grep -qF 'volumeURL: $T/media/2002/' '$T/monitor.log'"
check "uid $U: the workspace copy is the user's" [ "$(stat -c %u "$WORKSPACE/E2ETavelo.app")" = $U ]
check "uid $U: the monitor keeps running" monitor_alive
stop_monitor || bad "uid $U: the monitor stops cleanly"

e2e_finish
