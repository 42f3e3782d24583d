# The desktop session for the end-to-end scripts (sourced after e2e_lib.sh): a real user
# manager, logind's state files, a session bus with a notification server on an Xvfb
# display, and a recorder of the calls on that bus. Everything runs in a mount namespace of
# the script's own and is stopped by session_cleanup, also when a check fails.
#
# Tricks this machine needs (a container without systemd as PID 1 and without logind):
# - `systemd --user` starts only once /run/systemd/system exists; a tmpfs on /run/systemd
#   in a private mount namespace gives it one without touching the host;
# - logind's view of users, sessions and seats is what sd-login reads from
#   /run/systemd/users/UID, /run/systemd/sessions/ID and /run/systemd/seats/SEAT; staged there (written to a temporary name and renamed,
#   as logind does: sd-login's monitors wake on the rename) they stand in for logind;
# - the user manager starts the user's bus itself (dbus.socket at $XDG_RUNTIME_DIR/bus),
#   so units and the test talk over the same bus, as on a desktop.

# The script's set-up (call first, with the script's arguments and the tools it needs more):
# its own mount namespace, e2e_init, and the clean-up of both libraries at exit.
session_init() {  # DONGLE_MONITOR FEATURESET DEMO_DIR [extra tools...]
  e2e_own_namespace "$1" "$2" "$3"
  e2e_init "$@"
  trap 'session_cleanup; e2e_cleanup' EXIT
}

UM_PID="" XPID="" DUNST_PID="" DMON_PID=""
SESSION_PIDS=()  # more processes to end at clean-up (applications started in scopes)

session_cleanup() {
  local p
  [ -n "$DMON_PID" ] && kill "$DMON_PID" 2>/dev/null
  [ -n "$DUNST_PID" ] && kill "$DUNST_PID" 2>/dev/null
  if [ -n "$UM_PID" ] && kill -0 "$UM_PID" 2>/dev/null; then
    # The manager stops every unit (the monitor, the applications' scopes) as it exits.
    kill -TERM "$UM_PID" 2>/dev/null
    local end=$((SECONDS + 15))
    while kill -0 "$UM_PID" 2>/dev/null && [ $SECONDS -lt $end ]; do sleep 0.1; done
    kill -KILL "$UM_PID" 2>/dev/null
  fi
  for p in "${SESSION_PIDS[@]}"; do kill -KILL "$p" 2>/dev/null; done
  [ -n "$XPID" ] && kill "$XPID" 2>/dev/null
  throttle_end
  for p in $UM_PID $XPID $DUNST_PID $DMON_PID "${SESSION_PIDS[@]}"; do wait "$p" 2>/dev/null; done
  UM_PID="" XPID="" DUNST_PID="" DMON_PID=""
}

# Starts `systemd --user` with XDG_RUNTIME_DIR=$T/xdg and waits until `systemctl --user`
# answers. Sets DBUS_SESSION_BUS_ADDRESS to the user's bus.
user_manager_start() {
  local tool
  for tool in /lib/systemd/systemd systemctl dbus-daemon; do
    command -v "$tool" >/dev/null || { echo "SKIPPED: $tool is not installed"; exit 77; }
  done
  # A minimal root (a container, a fresh chroot) may have no /run/systemd at all.
  mkdir -p /run/systemd
  mount -t tmpfs -o mode=755 tmpfs /run/systemd || { echo "FAIL - a tmpfs on /run/systemd"; exit 1; }
  mkdir -p /run/systemd/system /run/systemd/users /run/systemd/sessions /run/systemd/seats
  UM_RUNTIME_DIR="$T/xdg"
  export XDG_RUNTIME_DIR="$UM_RUNTIME_DIR"
  mkdir -p "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
  export DBUS_SESSION_BUS_ADDRESS="unix:path=$XDG_RUNTIME_DIR/bus"
  /lib/systemd/systemd --user >"$T/user-manager.log" 2>&1 &
  UM_PID=$!
  manager_answers() { user_systemctl is-system-running 2>/dev/null | grep -qE 'running|degraded'; }
  bus_answers() { busctl --user status org.freedesktop.systemd1 >/dev/null 2>&1; }
  wait_for manager_answers && wait_for bus_answers ||
    { echo "FAIL - the user manager did not start"; cat "$T/user-manager.log"; exit 1; }
}

# What the user manager says of the monitor's unit, for a script that failed.
e2e_failure_report() {
  [ -n "$UM_PID" ] || return 0
  echo "--- the monitor's unit"; user_systemctl status --no-pager -l -n 0 dongle-monitor.service 2>&1
  echo "--- user manager log (last 60 lines)"; tail -n 60 "$T/user-manager.log"
}

# systemctl for the user manager started above. It finds the manager through
# XDG_RUNTIME_DIR alone (systemd 257 no longer falls back to the session bus), and the
# monitor bundle's set-up points XDG_RUNTIME_DIR at a folder of its own.
user_systemctl() { XDG_RUNTIME_DIR="$UM_RUNTIME_DIR" systemctl --user "$@"; }

# The packaged unit with its program pointed at the build (a drop-in adds the test's bundle
# and log), installed for this user manager.
install_monitor_unit() {  # SOURCE_UNIT
  local dir="$XDG_CONFIG_HOME/systemd/user"
  mkdir -p "$dir/dongle-monitor.service.d"
  sed "s|@BINDIR@|$(dirname "$MONITOR")|" "$1" >"$dir/dongle-monitor.service"
  cat >"$dir/dongle-monitor.service.d/e2e.conf" <<UNIT
[Service]
ExecStart=
ExecStart=$MONITOR --bundle $T/Monitor.app
StandardError=append:$T/monitor.log
UNIT
  user_systemctl daemon-reload
}
monitor_main_pid() { user_systemctl show -p MainPID --value dongle-monitor.service; }

# Writes logind's file PATH from standard input as logind does: a temporary file renamed
# into place (sd-login's monitors wake on the rename).
logind_write() {  # PATH
  cat >"$(dirname "$1")/.$(basename "$1").tmp" && mv "$(dirname "$1")/.$(basename "$1").tmp" "$1"
}

# seat0 with its active session (none when SESSION is empty).
logind_seat0() {  # SESSION UID
  logind_write /run/systemd/seats/seat0 <<STATE
IS_SEAT0=1
CAN_MULTI_SESSION=1
CAN_TTY=1
CAN_GRAPHICAL=1
${1:+ACTIVE=$1
ACTIVE_UID=$2}
STATE
}

# Session ID of user UID as logind keeps it: Active (0 or 1), IsDisplay, State, its seat
# (none: a session without one) and further lines (REMOTE=1, ...).
logind_session() {  # ID UID ACTIVE IS_DISPLAY STATE SEAT [MORE]
  logind_write /run/systemd/sessions/"$1" <<STATE
UID=$2
USER=$(id -nu "$2" 2>/dev/null || echo "$2")
ACTIVE=$3
IS_DISPLAY=$4
STATE=$5
TYPE=x11
CLASS=user
${6:+SEAT=$6}
${7:-}
STATE
}

# User UID as logind keeps it: its state, sessions, active sessions, active seats and
# display session (its sessions on seat0).
logind_user() {  # UID STATE SESSIONS ACTIVE_SESSIONS ACTIVE_SEATS DISPLAY
  logind_write /run/systemd/users/"$1" <<STATE
NAME=$(id -nu "$1" 2>/dev/null || echo "$1")
STATE=$2
SESSIONS=$3
SEATS=seat0
ACTIVE_SESSIONS=$4
ONLINE_SESSIONS=$3
ACTIVE_SEATS=$5
ONLINE_SEATS=seat0
DISPLAY=$6
STATE
}

# logind's view of user UID (this test's user): one graphical session c1 on seat0, active
# (the seat's active session) or not (nobody's session is the seat's).
logind_stage() {  # UID active|online
  local uid=$1 state=$2 active=0
  [ "$state" = active ] && active=1
  logind_session c1 "$uid" "$active" 1 "$state" seat0
  if [ $active = 1 ]; then
    logind_user "$uid" "$state" c1 c1 seat0 c1
    logind_seat0 c1 "$uid"
  else
    logind_user "$uid" "$state" c1 "" "" c1
    logind_seat0 "" ""
  fi
}

# User UID away from the machine, logged in from elsewhere: its session c1 on seat0 in the
# background, its graphical session c2 a remote one (logind calls a remote session active),
# and user OTHER_UID's session c3 the active one on seat0.
logind_stage_remote() {  # UID OTHER_UID
  local uid=$1 other=$2
  logind_session c1 "$uid" 0 0 online seat0
  logind_session c2 "$uid" 1 1 active "" "REMOTE=1
REMOTE_HOST=203.0.113.7"
  logind_session c3 "$other" 1 1 active seat0
  logind_user "$other" active c3 c3 seat0 c3
  logind_user "$uid" active "c1 c2" c2 "" c2
  logind_seat0 c3 "$other"
}

# An Xvfb display, the notification server dunst on it and on the user's bus, and
# dbus-monitor recording every Notify call to $T/notify.log.
desktop_start() {
  local tool
  for tool in Xvfb dunst dbus-monitor busctl; do
    command -v "$tool" >/dev/null || { echo "SKIPPED: $tool is not installed"; exit 77; }
  done
  Xvfb -displayfd 3 -screen 0 800x600x24 -nolisten tcp 3>"$T/display" >"$T/xvfb.log" 2>&1 &
  XPID=$!
  display_ready() { [ -s "$T/display" ]; }
  wait_for display_ready || { echo "FAIL - Xvfb did not start"; cat "$T/xvfb.log"; exit 1; }
  export DISPLAY=":$(cat "$T/display")"
  dbus-monitor --session "type='method_call',interface='org.freedesktop.Notifications',member='Notify'" \
    >"$T/notify.log" 2>&1 &
  DMON_PID=$!
  dunst >"$T/dunst.log" 2>&1 &
  DUNST_PID=$!
  server_answers() { busctl --user status org.freedesktop.Notifications >/dev/null 2>&1; }
  wait_for server_answers || { echo "FAIL - dunst did not take the bus name"; cat "$T/dunst.log"; exit 1; }
}

# A session bus of its own (no user manager): DBUS_SESSION_BUS_ADDRESS points at it.
session_bus_start() {
  command -v dbus-daemon >/dev/null || { echo "SKIPPED: dbus-daemon is not installed"; exit 77; }
  dbus-daemon --session --nofork --nopidfile --address="unix:path=$T/session-bus" >"$T/dbus.log" 2>&1 &
  SESSION_PIDS+=($!)
  export DBUS_SESSION_BUS_ADDRESS="unix:path=$T/session-bus"
  bus_up() { [ -S "$T/session-bus" ] && busctl --user status org.freedesktop.DBus >/dev/null 2>&1; }
  wait_for bus_up || { echo "FAIL - the session bus did not start"; cat "$T/dbus.log"; exit 1; }
}

# Throttles reads of block device DEVICE by processes moved into the group (cgroup v1
# blkio, as this machine has): throttle_reads DEVICE BYTES_PER_SECOND; then
# throttle_join PID. Undone by throttle_end (also at clean-up).
THROTTLE_GROUP=""
throttle_reads() {
  local base=/sys/fs/cgroup/blkio majmin
  [ -w "$base/cgroup.procs" ] || return 1
  THROTTLE_GROUP="$base/dm-e2e-$$"
  mkdir -p "$THROTTLE_GROUP" || return 1
  majmin=$(lsblk -ndo MAJ:MIN "$1" | tr -d ' ')
  echo "$majmin $2" >"$THROTTLE_GROUP/blkio.throttle.read_bps_device"
}
throttle_join() { echo "$1" >"$THROTTLE_GROUP/cgroup.procs"; }
throttle_end() {
  [ -n "$THROTTLE_GROUP" ] && [ -d "$THROTTLE_GROUP" ] || return 0
  local p
  for p in $(cat "$THROTTLE_GROUP/cgroup.procs" 2>/dev/null); do
    echo "$p" >"$(dirname "$THROTTLE_GROUP")/cgroup.procs" 2>/dev/null
  done
  rmdir "$THROTTLE_GROUP" 2>/dev/null
  THROTTLE_GROUP=""
}
