#!/usr/bin/env bash
# What the workspace copy takes off a dongle, with the real monitor running as an ordinary
# uid (setpriv, its own XDG folders) and real loop-mounted ext4 sticks:
#  - a program of mode 0644 (as vfat's showexec shows it) still launches; set-ID, sticky
#    and group- or world-writable modes arrive sanitised;
#  - an 8 TiB sparse file and 200 hard links on a small stick stay small in the workspace;
#  - a tree deeper than the copy accepts (1,100 levels) under a 1,024-descriptor limit is
#    refused cleanly, and the monitor's own leftover temporary folders (and only those)
#    are removed before the next copy;
#  - a bundle that is a symbolic link is refused;
#  - a copy that would leave too little free space in the workspace is refused with one
#    line and the launch-failed alert, leaves nothing behind, and the next dongle works.
#   copy_hardening_e2e.sh DONGLE_MONITOR FEATURESET DEMO_DIR
set -uo pipefail
source "$(dirname "$0")/e2e_lib.sh"
e2e_own_namespace "$@"
e2e_init "$1" "$2" "$3" setpriv python3 mountpoint

U=2001  # a uid without an account, as a desktop user the monitor runs for
e2e_copy_profile_bundle E2EHARDEN
chmod 755 "$T"
touch "$T/launches.log"
chown -R "$U:$U" "$T/config" "$T/data" "$T/run" "$T/home" "$T/launches.log"
chmod 700 "$T/run"

# Starts the monitor as uid U with at most 1,024 open files (systemd's default).
start_monitor_as_user() {
  (umask 022 && ulimit -n 1024 && exec setpriv --reuid=$U --regid=$U --clear-groups \
    "$MONITOR" --bundle "$T/Monitor.app") 2>>"$T/monitor.log" &
  PID=$!
  wait_for grep -qa "dongle-monitor\[$PID\] dongle-monitor .* started with bundle" "$T/monitor.log"
}
STICK="$T/mnt/E2EHARDEN"  # without read access to the device, the mount point names the volume
plugs=0
plug() {  # IMAGE
  attach "$1" "$STICK" || { bad "mount $1"; return 1; }
  plugs=$((plugs + 1))
  wait_for log_count_is "Device arrival- volumeName: E2EHARDEN, volumeURL: $STICK," "$plugs" || bad "arrival of $1 seen"
}
unplug() {
  detach "$STICK"
  wait_for log_count_is "Unmouted arrival- volumeName: E2EHARDEN" "$plugs" || bad "unmount seen"
}
n=0
# A stick with a fresh (COPYFILE) bundle of version VERSION shaped by FUNCTION.
make_stick() {  # IMAGE SIZE VERSION FUNCTION [mkfs.ext4 options...]
  local src="$T/src$((n += 1))" image=$1 size=$2
  make_app "$src" "$3"
  mkdir -p "$src/E2ETavelo.app/Contents/Resources"
  touch "$src/COPYFILE"
  "$4" "$src/E2ETavelo.app" "$src"
  shift 4
  make_ext4 E2EHARDEN "$image" "$src" "$size" "$@"
  rm -rf "$src"
}
alerts() { log_count "ALERT: Launch application failed!!! Please check your dongle"; }
alerts_are() { [ "$(alerts)" -eq "$1" ]; }
mode_of() { stat -c %a "$WORKSPACE/E2ETavelo.app/$1"; }
owner_of() { stat -c %u "$WORKSPACE/E2ETavelo.app/$1"; }
# The monitor's temporary names: the prefix and eight letters or digits.
no_temporaries() { ! compgen -G "$1/.E2ETavelo.app.copy-????????" >/dev/null && ! compgen -G "$1/.replaced-????????" >/dev/null; }
launched_version() { tail -n 1 "$T/launches.log" | grep -q "^Tavelo $1 started: "; }

start_monitor_as_user || { bad "the monitor starts as uid $U"; e2e_finish; }

# --- modes: no execute bit on the program, set-ID, sticky, group and world write ----------
odd_modes() {
  chmod 644 "$1/Contents/MacOS/Tavelo"
  mkdir -p "$1/Contents/Resources/open" "$1/Contents/Resources/shared"
  echo x >"$1/Contents/Resources/suid" && chmod 4755 "$1/Contents/Resources/suid"
  echo x >"$1/Contents/MacOS/sgid-helper" && chmod 2755 "$1/Contents/MacOS/sgid-helper"
  echo x >"$1/Contents/Resources/world" && chmod 666 "$1/Contents/Resources/world"
  echo x >"$1/Contents/Resources/sticky" && chmod 1664 "$1/Contents/Resources/sticky"
  chmod 1777 "$1/Contents/Resources/open"
  chmod 2775 "$1/Contents/Resources/shared"
}
make_stick "$T/modes.img" 8M 1.0 odd_modes
plug "$T/modes.img"
check "stick modes as made (program 644, set-user-ID file 4755)" \
  test "$(stat -c %a "$STICK/E2ETavelo.app/Contents/MacOS/Tavelo") $(stat -c %a "$STICK/E2ETavelo.app/Contents/Resources/suid")" = "644 4755"
check "program of mode 0644 on the stick launches" wait_for launched_version 1.0
check "the application runs as uid $U" test "$(stat -c %u "$WORKSPACE/E2ETavelo.app")" -eq $U
for m in "Contents/MacOS/Tavelo 755" "Contents/MacOS/sgid-helper 755" "Contents/Resources/suid 755" \
         "Contents/Resources/world 644" "Contents/Resources/sticky 644" "Contents/Resources/open 755" \
         "Contents/Resources/shared 755" "Contents/Info.plist 644"; do
  set -- $m
  check "workspace mode of $1 is $2" test "$(mode_of "$1")" = "$2"
done
check "the workspace copy belongs to uid $U" test "$(owner_of Contents/Resources/suid)" -eq $U
unplug

# --- an 8 TiB sparse file and 200 hard links on a 16 MiB stick -------------------------------
holes_and_links() {
  truncate -s 8T "$1/Contents/Resources/huge"
  printf 'head' | dd of="$1/Contents/Resources/huge" conv=notrunc status=none
  head -c 1048576 /dev/urandom >"$1/Contents/Resources/shared"
  mkdir -p "$1/Contents/Resources/links"
  local i
  for i in $(seq 1 200); do ln "$1/Contents/Resources/shared" "$1/Contents/Resources/links/$i"; done
}
make_stick "$T/holes.img" 16M 2.0 holes_and_links -b 4096  # 1 KiB blocks stop at 4 TiB
plug "$T/holes.img"
check "8 TiB sparse file and 200 links: copied and launched" wait_for launched_version 2.0
check "the sparse file keeps its size" test "$(stat -c %s "$WORKSPACE/E2ETavelo.app/Contents/Resources/huge")" = 8796093022208
check "hard links stay hard links (201 names, one inode)" \
  test "$(stat -c %h "$WORKSPACE/E2ETavelo.app/Contents/Resources/links/200")" -eq 201
allocated=$(du -s -B1 "$WORKSPACE" | cut -f1)
check "the workspace holds $allocated bytes (under 8 MiB)" test "$allocated" -lt $((8 * 1024 * 1024))
unplug

# --- leftovers of killed copies, then a tree deeper than the copy accepts --------------------
# What an older monitor killed mid-copy left: a 1,100-level tree among them.
mkdir -p "$WORKSPACE/.E2ETavelo.app.copy-0a1b2c3d" "$WORKSPACE/.replaced-zz99yy88/Contents"
(cd "$WORKSPACE/.E2ETavelo.app.copy-0a1b2c3d" && mkdir -p "$(printf 'd/%.0s' $(seq 1 1100))")
mkdir -p "$WORKSPACE/.E2ETavelo.app.copy-notmine" "$WORKSPACE/notes"
chown -R "$U:$U" "$WORKSPACE"
deep_tree() { (cd "$1/Contents/Resources" && mkdir -p "$(printf 'd/%.0s' $(seq 1 1100))" && touch "$(printf 'd/%.0s' $(seq 1 1100))leaf"); }
make_stick "$T/deep.img" 16M 3.0 deep_tree
before=$(launches)
plug "$T/deep.img"
check "1,100 levels: refused with one line naming the limit" \
  wait_for log_count_is "folder levels and is not copied" 1
check "1,100 levels: the previous bundle is launched" wait_for launches_are $((before + 1))
check "1,100 levels: ... version 2.0" launched_version 2.0
check "1,100 levels: no temporary folder left, old leftovers removed" no_temporaries "$WORKSPACE"
check "leftovers: other names in the workspace folder stay" \
  test -d "$WORKSPACE/.E2ETavelo.app.copy-notmine" -a -d "$WORKSPACE/notes"
check "1,100 levels: the monitor keeps running" monitor_alive
unplug

# --- the bundle on the stick is a symbolic link ----------------------------------------------
linked_bundle() { mv "$1" "$2/real.app" && ln -s real.app "$1"; }
make_stick "$T/link.img" 8M 4.0 linked_bundle
before=$(launches)
plug "$T/link.img"
check "symbolic-link bundle: refused" wait_for log_has "E2ETavelo.app: is a symbolic link; a bundle is copied only from a real folder"
check "symbolic-link bundle: the previous bundle is launched" wait_for launches_are $((before + 1))
check "symbolic-link bundle: the workspace bundle is a real folder, version 2.0" \
  test ! -L "$WORKSPACE/E2ETavelo.app" -a "$(plist_value "$WORKSPACE/E2ETavelo.app/Contents/Info.plist" CFBundleVersion)" = 2.0
check "symbolic-link bundle: no temporary folder left" no_temporaries "$WORKSPACE"
unplug
# A workspace bundle that is a symbolic link (an older monitor copied a linked bundle as a
# link): it has no version, so the next plug-in of the same version replaces it.
mkdir -p "$T/elsewhere"
make_app "$T/elsewhere" 2.0
rm -rf "$WORKSPACE/E2ETavelo.app"
ln -s "$T/elsewhere/E2ETavelo.app" "$WORKSPACE/E2ETavelo.app"
no_marker() { rm "$2/COPYFILE"; }
make_stick "$T/same.img" 8M 2.0 no_marker
before=$(launches)
plug "$T/same.img"
check "workspace bundle as a link: launched" wait_for launches_are $((before + 1))
check "workspace bundle as a link: replaced by a real copy" test ! -L "$WORKSPACE/E2ETavelo.app" -a -d "$WORKSPACE/E2ETavelo.app"
check "workspace bundle as a link: its target untouched" test -f "$T/elsewhere/E2ETavelo.app/Contents/MacOS/Tavelo"
unplug
stop_monitor
check "SIGTERM exits 0" test $? -eq 0

# --- too little free space in the workspace ---------------------------------------------------
# A 16 MiB workspace file system: the margin is 5% of it (0.8 MiB).
mkdir -p "$T/small"
mount -t tmpfs -o size=16m,uid=$U,gid=$U,mode=0755 dm-e2e-small "$T/small" && MOUNTS+=("$T/small")
export XDG_DATA_HOME="$T/small"
WORKSPACE="$T/small/E2ETavelo"
big_bundle() { head -c $((20 * 1024 * 1024)) /dev/urandom >"$1/Contents/Resources/data"; }
make_stick "$T/big.img" 40M 5.0 big_bundle
make_stick "$T/small.img" 8M 6.0 :
start_monitor_as_user || bad "the monitor starts with the small workspace"
free_before=$(df --output=avail -B1 "$T/small" | tail -n 1)
before=$(launches) a=$(alerts)
plug "$T/big.img"
check "short of space: the launch-failed alert" wait_for alerts_are $((a + 1))
check "short of space: one line says why" log_count_is "must stay free; nothing was copied" 1
grep -a "must stay free" "$T/monitor.log" | sed 's/^/# /'
check "short of space: nothing launched" launches_are "$before"
check "short of space: nothing left in the workspace folder" test -z "$(ls -A "$WORKSPACE")"
check "short of space: the free space is unchanged" \
  test "$(df --output=avail -B1 "$T/small" | tail -n 1)" -ge $((free_before - 65536))
unplug
plug "$T/small.img"
check "short of space: the next dongle is copied and launched" wait_for launched_version 6.0
check "short of space: the monitor keeps running" monitor_alive
unplug
stop_monitor
check "SIGTERM exits 0 (small workspace)" test $? -eq 0
check "every log line is one line" log_lines_whole

e2e_finish
