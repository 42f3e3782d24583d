#!/usr/bin/env bash
# Which mounts are dongles, and what a copy may take, with the real monitor as an ordinary
# user (a uid without an account, started with setpriv) and real loop mounts, in a mount
# namespace of the test's own:
#  - a stick's sub-folder bind-mounted elsewhere is no dongle (the bundle in that folder is
#    neither copied nor run), nor is the stick's root mounted a second time;
#  - a stick mounted below a shared mount point whose peer receives it too is one arrival
#    and one launch;
#  - into a workspace file system with few free inodes, a bundle of many empty files is
#    refused in one line before anything is created; one that fits the free blocks but not
#    those an ordinary user may use (the rest are kept for root) likewise.
#   volume_identity_e2e.sh DONGLE_MONITOR FEATURESET DEMO_DIR
set -uo pipefail
source "$(dirname "$0")/e2e_lib.sh"
# Bind mounts and shared mount points of this test stay in its own mount namespace.
e2e_own_namespace "$@"
e2e_init "$1" "$2" "$3" setpriv mountpoint
U=2001
while getent passwd "$U" >/dev/null || getent group "$U" >/dev/null; do U=$((U + 1)); done
as_user() { setpriv --reuid="$U" --regid="$U" --clear-groups "$@"; }
as_user test -x "$MONITOR" || { echo "FAIL - uid $U cannot run $MONITOR"; exit 1; }

e2e_profiles_bundle "E2EBIND:copy" "E2EMANY:copy" "E2EBIG:copy"
chmod 755 "$T"
# The workspace's file system: 64 MiB, half of it kept for root, 512 inodes.
truncate -s 64M "$T/workspace.img" && mkfs.ext4 -q -F -m 50 -N 512 "$T/workspace.img" ||
  { echo "FAIL - mkfs.ext4 workspace"; exit 1; }
attach "$T/workspace.img" "$T/data" || { echo "FAIL - mounting the workspace"; exit 1; }
chown -R "$U:$U" "$T/config" "$T/data" "$T/run" "$T/home"
chmod 700 "$T/config" "$T/data" "$T/run" "$T/home"
: >"$T/launches.log" && chown "$U:$U" "$T/launches.log"

# The stick: the application at its root, and another version of it in a sub-folder.
make_app "$T/src-bind" 1.0
make_app "$T/src-bind/sub" 6.6
make_ext4 E2EBIND "$T/bind.img" "$T/src-bind" 8M
mkdir -p "$T/empty" && make_ext4 E2EOTHER "$T/other.img" "$T/empty" 8M
# 1,000 empty files; 40 MiB of data.
make_app "$T/src-many" 2.0
mkdir -p "$T/src-many/E2ETavelo.app/Contents/Resources"
(cd "$T/src-many/E2ETavelo.app/Contents/Resources" && seq -f "f%.0f" 1000 | xargs touch)
make_ext4 E2EMANY "$T/many.img" "$T/src-many" 16M -N 2048
make_app "$T/src-big" 3.0
mkdir -p "$T/src-big/E2ETavelo.app/Contents/Resources"
head -c 40M /dev/urandom >"$T/src-big/E2ETavelo.app/Contents/Resources/data"
make_ext4 E2EBIG "$T/big.img" "$T/src-big" 64M

setpriv --reuid="$U" --regid="$U" --clear-groups "$MONITOR" --bundle "$T/Monitor.app" 2>>"$T/monitor.log" &
PID=$!
check "the monitor starts as uid $U" \
  wait_for grep -qa "dongle-monitor\[$PID\] dongle-monitor .* started with bundle" "$T/monitor.log"
arrivals() { log_count "Device arrival- volumeName: $1,"; }
arrivals_are() { [ "$(arrivals "$1")" -eq "$2" ]; }
program="$WORKSPACE/E2ETavelo.app/Contents/MacOS/Tavelo"

# --- a view of a folder, and a second mount ---------------------------------------------------
attach "$T/bind.img" "$T/media/E2EBIND" ro || exit 1
check "the stick: copied and launched" wait_for grep -qF "Tavelo 1.0 started: $program," "$T/launches.log"
mkdir -p "$T/view/E2EBIND" "$T/again/E2EBIND"
mount --bind "$T/media/E2EBIND/sub" "$T/view/E2EBIND" && MOUNTS+=("$T/view/E2EBIND")
mount --bind "$T/media/E2EBIND" "$T/again/E2EBIND" && MOUNTS+=("$T/again/E2EBIND")
# Handled in order: once the next stick is seen, so were the two mounts before it.
attach "$T/other.img" "$T/media/E2EOTHER" ro || exit 1
check "sync: the next stick is seen" wait_for log_has "volumeName: E2EOTHER,"
check "a bind mount of a sub-folder and a second mount are no arrival" arrivals_are E2EBIND 1
check "the sub-folder's bundle was neither copied nor run" not grep -qF "Tavelo 6.6" "$T/launches.log"
check "one launch" launches_are 1
detach "$T/again/E2EBIND"; detach "$T/media/E2EBIND"; detach "$T/media/E2EOTHER"
# Only the view of the sub-folder is left: the stick is gone.
check "one departure, with the last mount (a view left behind does not count)" \
  wait_for log_count_is "Unmouted arrival- volumeName: E2EBIND," 1
detach "$T/view/E2EBIND"
wait_for log_count_is "Unmouted arrival- volumeName: E2EOTHER," 1
wait_for bash -c "! pgrep -f '[E]2ETavelo.app/Contents/MacOS/Tavelo' >/dev/null"

# --- below a shared mount point with a peer -----------------------------------------------------
mkdir -p "$T/shared" "$T/peer"
mount -t tmpfs -o size=1m none "$T/shared" && MOUNTS+=("$T/shared")
mount --make-shared "$T/shared"
mount --bind "$T/shared" "$T/peer" && MOUNTS+=("$T/peer")
mkdir -p "$T/shared/E2EBIND"
mount -o loop,ro "$T/bind.img" "$T/shared/E2EBIND" && MOUNTS+=("$T/shared/E2EBIND")
check "fixture: the peer received the mount" mountpoint -q "$T/peer/E2EBIND"
check "one mount on two peers: launched" wait_for launches_are 2
attach "$T/other.img" "$T/media/E2EOTHER" ro || exit 1
check "sync: the next stick is seen" wait_for log_count_is "volumeName: E2EOTHER," 3
check "one mount on two peers: one arrival" arrivals_are E2EBIND 2
check "one mount on two peers: one launch" launches_are 2
umount "$T/shared/E2EBIND"; detach "$T/media/E2EOTHER"
check "one mount on two peers: one departure" wait_for log_count_is "Unmouted arrival- volumeName: E2EBIND," 2

# --- the copy's budget ----------------------------------------------------------------------------
entries_before=$(find "$T/data" | wc -l)
attach "$T/many.img" "$T/media/E2EMANY" ro || exit 1
check "too few inodes: refused in one line" \
  wait_for grep -qaE "Error copying files: .*: No space left on device: the bundle needs 10[0-9]{2} inodes \(files, folders and links\), [0-9]+ are free and [0-9]+ must stay free; nothing was copied$" "$T/monitor.log"
check "too few inodes: nothing was created" test "$(find "$T/data" | wc -l)" -eq "$entries_before"
detach "$T/media/E2EMANY"
wait_for log_count_is "Unmouted arrival- volumeName: E2EMANY," 1
attach "$T/big.img" "$T/media/E2EBIG" ro || exit 1
check "blocks kept for root: refused in one line" \
  wait_for grep -qaE "Error copying files: .*: No space left on device: the bundle needs 4[0-9]\.[0-9] MiB, [0-9]+\.[0-9] MiB is free and [0-9]+\.[0-9] MiB must stay free; nothing was copied$" "$T/monitor.log"
check "blocks kept for root: nothing was created" test "$(find "$T/data" | wc -l)" -eq "$entries_before"
# (The copy already in the workspace may still be launched: that is the monitor's rule.)
check "neither refused bundle was run" not grep -qE "Tavelo (2|3)\.0" "$T/launches.log"
detach "$T/media/E2EBIG"

check "the monitor still runs" monitor_alive
stop_monitor
check "SIGTERM exits with status 0" test $? -eq 0
check "every log line is one line" log_lines_whole
e2e_finish
