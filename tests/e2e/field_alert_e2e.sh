#!/usr/bin/env bash
# End to end on a real display: the monitor runs with DISPLAY on an Xvfb server and no Wi-Fi
# interface; a dongle brings up the zenity warning window, dismissing it with the keyboard
# lets the monitor go on, and the next dongle (Wi-Fi back) is launched.
#   field_alert_e2e.sh DONGLE_MONITOR FEATURESET DEMO_DIR
# With DM_ALERT_SCREENSHOT=FILE.png (and xwd, xwdtopnm, pnmtopng installed) the window is
# also saved as a picture.
set -uo pipefail
MONITOR=$1 FEATURESET=$2 DEMO=$3
source "$(dirname "$0")/e2e_lib.sh"
# Here above all: another arrival of a stick labelled alike would be one more warning window
# that holds the monitor while the steps below wait for it.
e2e_own_namespace "$@"
e2e_init "$MONITOR" "$FEATURESET" "$DEMO" Xvfb zenity xdotool xwininfo

XPID=""
trap '[ -n "$XPID" ] && kill "$XPID" 2>/dev/null; e2e_cleanup' EXIT

e2e_copy_profile_bundle FIELDDONGLE
make_app "$T/src" 3.1
make_ext4 FIELDDONGLE "$T/stick.img" "$T/src" 8M

# A display of its own: Xvfb picks a free number and writes it to the descriptor.
Xvfb -displayfd 3 -screen 0 800x600x24 -nolisten tcp 3>"$T/display" >"$T/xvfb.log" 2>&1 &
XPID=$!
display_ready() { [ -s "$T/display" ]; }
wait_for display_ready || { echo "FAIL - Xvfb did not start"; cat "$T/xvfb.log"; exit 1; }
export DISPLAY=":$(cat "$T/display")" NO_AT_BRIDGE=1

alert_windows() { xdotool search --name '^dongle-monitor$' 2>/dev/null; }
alert_open() { [ -n "$(alert_windows)" ]; }
# The monitor's zenity child: the monitor waits for it to end.
dialog_running() { ps --ppid "$PID" -o comm= | grep -qx zenity; }
wifi_message_shown() { xwininfo -root -tree | grep -q '"dongle-monitor": ("zenity"'; }

# Wi-Fi at start-up (no start-up alert), none when the dongle comes. The start-up check
# asks for Wi-Fi after the "started" line: taking it away before the monitor is ready would
# bring a start-up window first, which the steps below would take for the dongle's.
start_monitor
check "ready, with Wi-Fi at start-up" wait_for log_has "dongle-monitor[$PID] Ready: "
check "no start-up window" log_has "Found WIFI interface"
wifi_off
attach "$T/stick.img" "$T/mnt/FIELDDONGLE"
check "no Wi-Fi: the warning window appears" wait_for alert_open
check "the window is zenity's" wifi_message_shown
check "the message goes to the display, not to the log" not log_has "ALERT:"
check "nothing launched" launches_are 0
if [ -n "${DM_ALERT_SCREENSHOT:-}" ] && command -v xwd >/dev/null && command -v pnmtopng >/dev/null; then
  sleep 0.5  # let GTK finish drawing
  xwd -silent -id "$(alert_windows | head -1)" | xwdtopnm 2>/dev/null | pnmtopng >"$DM_ALERT_SCREENSHOT" &&
    echo "# screenshot: $DM_ALERT_SCREENSHOT"
fi

# No window manager here: give the window the keyboard focus, then press Return as a user
# would; again if GTK had not taken the focus yet.
press_return() {
  local try
  for try in $(seq 20); do
    xdotool windowfocus --sync "$(alert_windows | head -1)" key Return 2>/dev/null
    WAIT_SECONDS=1 wait_for not dialog_running && return 0
  done
  return 1
}
check "Return dismisses the window" press_return
check "the window is gone" not alert_open
check "one arrival, one window" log_count_is "Device arrival- volumeName: FIELDDONGLE" 1
detach "$T/mnt/FIELDDONGLE"
# Each later step needs the monitor back at its loop: if it is not, say why at once instead
# of letting every step below wait out its time.
if ! wait_for log_has "Unmouted arrival- volumeName: FIELDDONGLE"; then
  bad "the monitor goes on: the unmount is seen"
  dialog_running && echo "# the monitor is still in a dialog"
  e2e_finish
fi
ok "the monitor goes on: the unmount is seen"

wifi_on
attach "$T/stick.img" "$T/mnt/FIELDDONGLE"
check "the next dongle is copied and launched" \
  wait_for grep -qF "Tavelo 3.1 started: $WORKSPACE/E2ETavelo.app/Contents/MacOS/Tavelo," "$T/launches.log"
check "no window is left open" not alert_open
check "no dialog is left running" not dialog_running
detach "$T/mnt/FIELDDONGLE"
check "the monitor still runs" monitor_alive

# A stop request while a window is open (a logout, systemctl stop) ends the monitor at once;
# the message goes to the log instead.
wait_for log_count_is "Unmouted arrival- volumeName: FIELDDONGLE" 2
wifi_off
attach "$T/stick.img" "$T/mnt/FIELDDONGLE"
check "no Wi-Fi again: the window appears" wait_for alert_open
kill -TERM "$PID"
running() { ps -o stat= -p "$PID" | grep -qv Z; }  # an ended, unreaped monitor is a zombie
ends_soon() { WAIT_SECONDS=5 wait_for not running; }
check "SIGTERM with the window open: the monitor ends" ends_soon
# (Were it still waiting, closing the display ends the dialog so that it can stop.)
running && kill "$XPID"
wait "$PID"
rc=$? PID=""
check "SIGTERM with the window open: exit status 0" test $rc -eq 0
check "SIGTERM with the window open: the dialog is closed" wait_for not alert_open
check "SIGTERM with the window open: the message is logged" \
  log_has "ALERT: No WIFI interface here, please check your device!"
detach "$T/mnt/FIELDDONGLE"

e2e_finish
