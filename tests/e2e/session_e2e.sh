#!/usr/bin/env bash
# End to end as the desktop runs the monitor: the packaged user unit under a real user
# manager (systemd --user in a mount namespace of the test's own), logind's view of the
# user staged under /run/systemd, loop-mounted dongles.
# - The application runs in a scope of its own (app-dongle\x2dmonitor-…scope):
#   `systemctl --user restart dongle-monitor` and a SIGKILL of the monitor leave it running.
#   With the manager stopped (it does not answer) it runs in the monitor's group, and each
#   such launch is logged. A bundle identifier that is not UTF-8 still gets its scope.
# - Sessions: active, then online (not at the seat: a dongle waits, no launch), then active
#   again (the dongle still mounted is handled then); then away from the machine with a
#   remote graphical session (which logind calls active) while another user has seat0: the
#   dongle waits too, and is handled when seat0 is this user's again.
# - Another user's sticks (udisks2's /media/<user>/<LABEL> in a 0700 folder, a FAT stick
#   with uid=<user>) get one log line, no alert, no launch.
#   session_e2e.sh DONGLE_MONITOR FEATURESET DEMO_DIR
set -uo pipefail
HERE=$(cd "$(dirname "$0")" && pwd)
source "$HERE/e2e_lib.sh"
source "$HERE/session_lib.sh"
session_init "$1" "$2" "$3" fusefat mkfs.vfat mcopy busctl
OTHER=nobody
OTHER_UID=$(id -u "$OTHER" 2>/dev/null) || { echo "SKIPPED: no account '$OTHER'"; exit 77; }
[ "$(id -u)" != "$OTHER_UID" ] || { echo "SKIPPED: the test runs as $OTHER"; exit 77; }

e2e_copy_profile_bundle SESSIONDONGLE
make_app "$T/src" 1.0
# The application stays up (a presentation), so the scope can be seen and outlive restarts.
printf 'echo $$ >"$TAVELO_LOG.pid"\nexec sleep 600\n' >>"$T/src/E2ETavelo.app/Contents/MacOS/Tavelo"
make_ext4 SESSIONDONGLE "$T/stick.img" "$T/src" 8M

user_manager_start
logind_stage "$(id -u)" active
install_monitor_unit "$HERE/../../packaging/dongle-monitor.service"
user_systemctl start dongle-monitor.service
ready_count() { grep -c "Ready: watching" "$T/monitor.log" 2>/dev/null || echo 0; }
check "the unit starts the monitor" wait_for log_has "Ready: watching"

# --- The application in its own scope ----------------------------------------------------
app_pids() { [ -s "$T/launches.log.pid" ] && kill -0 "$(cat "$T/launches.log.pid")" 2>/dev/null && cat "$T/launches.log.pid"; }
app_running() { [ -n "$(app_pids)" ]; }
attach "$T/stick.img" "$T/mnt/SESSIONDONGLE"
check "the dongle's application starts" wait_for grep -q "Tavelo 1.0 started" "$T/launches.log"
check "and keeps running" wait_for app_running
APP=$(app_pids | head -1)
SESSION_PIDS+=($APP)
# The launcher the monitor keeps ready for the next launch: its child running the launcher.
prepared_pid() { ps --ppid "$(monitor_main_pid)" -o pid=,comm= 2>/dev/null | awk '$2 == "dongle-launcher" { print $1 }'; }
prepared_in_scope() {
  local p; p=$(prepared_pid)
  [ -n "$p" ] && grep -q '^0::/app.slice/app-dongle\\x2dmonitor-com.example.e2etavelo-[0-9a-f]\{8\}\.scope$' "/proc/$p/cgroup"
}
in_app_scope() { grep -q '^0::/app.slice/app-dongle\\x2dmonitor-com.example.e2etavelo-[0-9a-f]\{8\}\.scope$' "/proc/$APP/cgroup"; }
check "it runs in an app-dongle\\x2dmonitor-…scope of its own" in_app_scope
check "systemctl --user lists the scope" \
  bash -c "XDG_RUNTIME_DIR=$UM_RUNTIME_DIR systemctl --user list-units --type=scope --no-legend | grep -q 'app-dongle.x2dmonitor-com.example.e2etavelo-'"
check "the monitor's group holds the monitor only" \
  bash -c "[ \"\$(XDG_RUNTIME_DIR=$UM_RUNTIME_DIR systemctl --user show -p ControlGroup --value dongle-monitor.service)\" = /app.slice/dongle-monitor.service ] &&
           ! grep -q dongle-monitor.service /proc/$APP/cgroup"
check "no line says the scope was not had" not log_has "without a scope of"

before=$(ready_count)
user_systemctl restart dongle-monitor.service
check "a restart of the monitor: the monitor is back" wait_for bash -c "[ \$(grep -c 'Ready: watching' '$T/monitor.log') -gt $before ]"
check "a restart of the monitor: the application still runs" kill -0 "$APP"

before=$(ready_count)
kill -KILL "$(monitor_main_pid)"
check "a killed monitor is restarted by the unit" \
  bash -c "for i in \$(seq 200); do [ \$(grep -c 'Ready: watching' '$T/monitor.log') -gt $before ] && exit 0; sleep 0.1; done; exit 1"
check "a killed monitor: the application still runs" kill -0 "$APP"
launches_before=$(launches)
check "the restarted monitor does not start it twice" launches_are "$launches_before"
kill "$APP"
rm -f "$T/launches.log.pid"
detach "$T/mnt/SESSIONDONGLE"
check "the unmount is seen" wait_for log_has "Unmouted arrival- volumeName: SESSIONDONGLE"

# --- A user manager that does not answer ---------------------------------------------------
# The launcher prepared before it stopped answering is in its scope already: the first launch
# gets its scope all the same. The later ones start all the same, in the monitor's group, and
# each says so.
check "a prepared launcher waits in a scope of its own" wait_for prepared_in_scope
kill -STOP "$UM_PID"
attach "$T/stick.img" "$T/mnt/SESSIONDONGLE"
check "a stuck manager, the prepared launch: the application starts" wait_for app_running
APP=$(app_pids | head -1)
SESSION_PIDS+=($APP)
check "a stuck manager, the prepared launch: in a scope of its own" in_app_scope
kill "$APP"
rm -f "$T/launches.log.pid"
detach "$T/mnt/SESSIONDONGLE"
wait_for log_count_is "Unmouted arrival- volumeName: SESSIONDONGLE" 2
no_answer="starts without a scope of its own (a restart of the monitor ends it): the user manager did not answer within 500 ms"
for round in 1 2; do
  attach "$T/stick.img" "$T/mnt/SESSIONDONGLE"
  check "a stuck manager, launch $round: the application starts" wait_for app_running
  APP=$(app_pids | head -1)
  SESSION_PIDS+=($APP)
  check "a stuck manager, launch $round: the log says so" wait_for log_count_is "$no_answer" "$round"
  check "a stuck manager, launch $round: it runs in the monitor's group" grep -q dongle-monitor.service "/proc/$APP/cgroup"
  kill "$APP"
  rm -f "$T/launches.log.pid"
  detach "$T/mnt/SESSIONDONGLE"
  wait_for log_count_is "Unmouted arrival- volumeName: SESSIONDONGLE" $((round + 2))
done
kill -CONT "$UM_PID"
check "the one-time line about no manager is not among them" not log_has "without a scope of their own"

# --- Only the user at the seat -------------------------------------------------------------
logind_stage "$(id -u)" online
check "--check shows the session state" bash -c "'$MONITOR' --check --bundle '$T/Monitor.app' | grep -q '^Session: inactive on seat0 (no session is active on it)'"
rc=0; "$MONITOR" --check --bundle "$T/Monitor.app" >"$T/inactive.txt" 2>/dev/null || rc=$?
check_json "--check, inactive session" "$T/inactive.txt" "$rc" "$MONITOR" --check --bundle "$T/Monitor.app"
check "--check --json: inactive on seat0" python3 -c 'import json, sys; d = json.load(open(sys.argv[1]))
sys.exit(not (d["session"]["state"] == "inactive" and d["session"]["seat"] == "seat0"))' "$T/inactive.txt.json"
n=$(launches)
attach "$T/stick.img" "$T/mnt/SESSIONDONGLE"
check "session not active: the dongle waits" \
  wait_for log_has "Session inactive- the application is started when this user's session is active again"
check "session not active: nothing is launched" launches_are "$n"
logind_stage "$(id -u)" active
check "session active again: the dongle still mounted is handled" \
  wait_for log_has "Session active- handling the dongle still mounted at $T/mnt/SESSIONDONGLE"
check "session active again: the application starts" wait_for launches_above "$n"
rm -f "$T/launches.log.pid"
wait_for app_running && { APP=$(app_pids | head -1); SESSION_PIDS+=($APP); kill "$APP"; }
detach "$T/mnt/SESSIONDONGLE"
wait_for log_count_is "Unmouted arrival- volumeName: SESSIONDONGLE" 5

# Logged in from elsewhere, another user at the machine: the remote session is not the seat.
logind_stage_remote "$(id -u)" "$OTHER_UID"
check "--check: remote session, another user at seat0" bash -c "'$MONITOR' --check --bundle '$T/Monitor.app' | grep -q '^Session: inactive on seat0 (its active session c3 is another user.s)'"
n=$(launches)
attach "$T/stick.img" "$T/mnt/SESSIONDONGLE"
check "remote session: the dongle waits" \
  wait_for log_count_is "Session inactive- the application is started when this user's session is active again" 2
check "remote session: nothing is launched" launches_are "$n"
logind_stage "$(id -u)" active
check "back at seat0: the dongle still mounted is handled" \
  wait_for log_count_is "Session active- handling the dongle still mounted at $T/mnt/SESSIONDONGLE" 2
check "back at seat0: the application starts" wait_for launches_above "$n"
rm -f "$T/launches.log.pid"
wait_for app_running && { APP=$(app_pids | head -1); SESSION_PIDS+=($APP); kill "$APP"; }
detach "$T/mnt/SESSIONDONGLE"
wait_for log_count_is "Unmouted arrival- volumeName: SESSIONDONGLE" 6

# --- An identifier that is not UTF-8 ------------------------------------------------------
# The scope's name and description say it as text, so the manager still takes the request.
mkdir -p "$T/oddsrc" && make_app "$T/oddsrc" 1.1  # newer: the workspace copy is made anew
printf 'echo $$ >"$TAVELO_LOG.pid"\nexec sleep 600\n' >>"$T/oddsrc/E2ETavelo.app/Contents/MacOS/Tavelo"
sed -i "s/com.example.e2etavelo/com.example.$(printf '\xff\xfe')odd/" "$T/oddsrc/E2ETavelo.app/Contents/Info.plist"
make_ext4 SESSIONDONGLE "$T/odd.img" "$T/oddsrc" 8M
no_scope_lines=$(log_count "without a scope of")
attach "$T/odd.img" "$T/mnt/SESSIONDONGLE"
check "an identifier that is not UTF-8: the application starts" wait_for grep -q "Tavelo 1.1 started" "$T/launches.log"
wait_for app_running
APP=$(app_pids | head -1)
SESSION_PIDS+=($APP)
check "an identifier that is not UTF-8: in a scope of its own" \
  grep -q '^0::/app.slice/app-dongle\\x2dmonitor-com.example.\\xff\\xfeodd-[0-9a-f]\{8\}\.scope$' "/proc/$APP/cgroup"
check "an identifier that is not UTF-8: no line says the scope was not had" log_count_is "without a scope of" "$no_scope_lines"
kill "$APP"
rm -f "$T/launches.log.pid"
detach "$T/mnt/SESSIONDONGLE"
wait_for log_count_is "Unmouted arrival- volumeName: SESSIONDONGLE" 7

# --- Another user's sticks -----------------------------------------------------------------
wifi_off  # a dongle of this user would now bring the no-Wi-Fi alert (a log line here)
n=$(launches)
mount -t tmpfs -o mode=755 media /media && MOUNTS+=(/media)
install -d -m 0700 -o "$OTHER" /media/"$OTHER"
attach "$T/stick.img" "/media/$OTHER/SESSIONDONGLE"
check "udisks2-style mount of another user: one line" \
  wait_for log_has "Volume of another user- volumeName: SESSIONDONGLE, volumeURL: /media/$OTHER/SESSIONDONGLE, user: $OTHER"
"$MONITOR" --check --bundle "$T/Monitor.app" >"$T/check.txt" 2>&1
check "--check says whose it is" grep -q "^  /media/$OTHER/SESSIONDONGLE.*another user's ($OTHER)\$" "$T/check.txt"
rc=0; "$MONITOR" --check --bundle "$T/Monitor.app" >"$T/other.txt" 2>/dev/null || rc=$?
check_json "--check, another user's volume" "$T/other.txt" "$rc" "$MONITOR" --check --bundle "$T/Monitor.app"
check "--check --json: whose it is" python3 -c 'import json, sys; d = json.load(open(sys.argv[1]))
sys.exit(not any(v["another_user"] == sys.argv[2] for v in d["volumes"]))' "$T/other.txt.json" "$OTHER"
detach "/media/$OTHER/SESSIONDONGLE"
wait_for log_count_is "Unmouted arrival- volumeName: SESSIONDONGLE" 8

mkdir -p "$T/fatsrc" && make_app "$T/fatsrc" 1.0
make_fat FATDONGLE "$T/fat.img" "$T/fatsrc"
e2e_copy_profile_bundle FATDONGLE >/dev/null  # the profile for this stick's label
user_systemctl restart dongle-monitor.service
wifi_off
before=$(ready_count)
wait_for bash -c "[ \$(grep -c 'Ready: watching' '$T/monitor.log') -gt 0 ]"
attach_fuse fat "$T/fat.img" "$T/mnt/FATDONGLE" "uid=$OTHER_UID,gid=$OTHER_UID"
check "a FAT stick with uid=$OTHER: one line" \
  wait_for log_has "Volume of another user- volumeName: FATDONGLE, volumeURL: $T/mnt/FATDONGLE, user: $OTHER"
check "another user's sticks: no alert" not log_has "ALERT:"
check "another user's sticks: nothing launched or copied" launches_are "$n"
check "another user's sticks: no other line about them" \
  bash -c "! grep -E 'Start checking process|Copy file|Ready to launch' <(sed -n '/Volume of another user/,\$p' '$T/monitor.log')"
check "every line of the log is whole" log_lines_whole
e2e_finish
