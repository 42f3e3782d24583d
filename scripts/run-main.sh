#!/usr/bin/env bash
# Called by ./run after the build, with ./run's arguments.
#   (no arguments)  start dongle-monitor in the foreground with the demo bundle (Ctrl-C stops it)
#   demo            as root: the whole flow on this machine with a loop-mounted ext4 dongle
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD=${DM_BUILD_DIR:-build}
MONITOR=$BUILD/app/dongle-monitor
BUNDLE=$BUILD/demo/DongleMonitor.app
DEMO=demo

[ -x "$MONITOR" ] || { echo "run: $MONITOR was not built" >&2; exit 1; }
[ -f "$BUNDLE/Contents/Resources/UI/Default/FeatureSet.dat" ] || { echo "run: the demo bundle was not built" >&2; exit 1; }

if [ $# -eq 0 ]; then
  echo "Starting dongle-monitor with the demo bundle $BUNDLE (Ctrl-C to stop)."
  echo "Demo profiles: a volume labelled TAVELO (copied to the workspace first) or TAVELO-LITE."
  exec "$MONITOR" --bundle "$BUNDLE"
fi
if [ "$1" != "demo" ] || [ $# -ne 1 ]; then
  echo "usage: ./run [demo]" >&2
  exit 2
fi
if [ "$(id -u)" -ne 0 ]; then
  echo "run demo: needs root (it makes and loop-mounts an ext4 image)" >&2
  exit 1
fi

T=$(mktemp -d /tmp/dongle-demo.XXXXXX)
PID=""
cleanup() {
  [ -n "$PID" ] && kill "$PID" 2>/dev/null && wait "$PID" 2>/dev/null || true
  mountpoint -q "$T/media/TAVELO" 2>/dev/null && umount "$T/media/TAVELO"
  rm -rf "$T"
}
trap cleanup EXIT
say() { printf '\n\033[1m== %s\033[0m\n' "$*"; }
wait_for() { local i; for i in $(seq 100); do "$@" && return 0; sleep 0.1; done; return 1; }

if ! losetup -f >/dev/null 2>&1; then
  for i in 0 1 2 3 4 5 6 7; do [ -e /dev/loop$i ] || mknod -m 660 /dev/loop$i b 7 $i; done
fi

say "A demo user: XDG folders under $T, and a sysfs stand-in with a Wi-Fi interface"
export XDG_CONFIG_HOME=$T/config XDG_DATA_HOME=$T/data XDG_RUNTIME_DIR=$T/run HOME=$T/home
export DONGLE_MONITOR_SYSFS_ROOT=$T/sys TAVELO_LOG=$T/tavelo.log
unset DISPLAY WAYLAND_DISPLAY
mkdir -p "$XDG_CONFIG_HOME" "$XDG_DATA_HOME" "$XDG_RUNTIME_DIR" "$HOME" "$T/sys/class/net/wlan0/phy80211" "$T/media/TAVELO"
echo "XDG_CONFIG_HOME=$XDG_CONFIG_HOME  XDG_DATA_HOME=$XDG_DATA_HOME  DONGLE_MONITOR_SYSFS_ROOT=$DONGLE_MONITOR_SYSFS_ROOT"

say "The dongle: an ext4 image labelled TAVELO holding Tavelo.app"
mkdir -p "$T/stick" && cp -a "$DEMO/Tavelo.app" "$T/stick/"
truncate -s 8M "$T/dongle.img"
mkfs.ext4 -q -F -L TAVELO -d "$T/stick" "$T/dongle.img"
blkid "$T/dongle.img" || true

say "Starting dongle-monitor (its log follows)"
"$MONITOR" --bundle "$BUNDLE" &
PID=$!
wait_for test -f "$XDG_CONFIG_HOME/com.Morvik.DongleMonitor.plist" || true

say "Plugging the dongle in: mount -o loop dongle.img $T/media/TAVELO"
mount -o loop "$T/dongle.img" "$T/media/TAVELO"
wait_for test -s "$TAVELO_LOG" || { echo "the application did not start (is a Tavelo.app program already running? the monitor then launches none)" >&2; exit 1; }
sleep 0.2

say "The application ran with:"
cat "$TAVELO_LOG"
say "The workspace copy:"
find "$XDG_DATA_HOME/Tavelo" | sed "s|$T/||"
say "The launch record in the monitor's user defaults ($XDG_CONFIG_HOME/com.Morvik.DongleMonitor.plist):"
cat "$XDG_CONFIG_HOME/com.Morvik.DongleMonitor.plist"

say "Pulling the dongle out: umount"
umount "$T/media/TAVELO"
sleep 0.3

say "Stopping the monitor with SIGTERM"
kill -TERM "$PID"
status=0
wait "$PID" || status=$?
PID=""
echo "dongle-monitor exited with status $status"
exit "$status"
