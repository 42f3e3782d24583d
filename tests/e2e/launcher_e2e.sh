#!/usr/bin/env bash
# End to end, the launcher the monitor keeps ready for the next launch, under a real user
# manager (the packaged unit, as session_e2e.sh runs it) with loop-mounted dongles:
# - while the monitor waits, its child running the launcher program (dongle-launcher, beside
#   the monitor's program) waits in an application scope,
#   holding nothing of the monitor (descriptors 0-2 and its channel, its own session, no
#   blocked or ignored signal, /dev/null as input);
# - a plug-in runs the application in that very process (in that scope), with descriptors
#   0-2 only and the monitor's environment exactly, as a launch without it gets; then a new
#   one is prepared;
# - it killed before a plug-in, the user manager re-executed, two dongles one after the
#   other: every launch still happens, each in a scope of its own, the log says why when
#   the prepared launcher did not serve, and a new one is prepared;
# - the monitor stopped or killed: neither the prepared process nor its scope is left.
#   launcher_e2e.sh DONGLE_MONITOR FEATURESET DEMO_DIR
set -uo pipefail
HERE=$(cd "$(dirname "$0")" && pwd)
source "$HERE/e2e_lib.sh"
source "$HERE/session_lib.sh"
session_init "$1" "$2" "$3" busctl

# The profile launches the application where it is installed: no copy on the way.
e2e_profiles_bundle LAUNCHA:launch
make_app "$T/opt/E2ETavelo" 1.0
PROGRAM="$T/opt/E2ETavelo/E2ETavelo.app/Contents/MacOS/Tavelo"
# The application records its environment as it got it (what the kernel keeps of its exec,
# not the shell's variables), then one line "PID CGROUP" per run; it then becomes a sleep
# that is inspected from outside (a shell keeps a descriptor of its own), or ends at once.
cat >"$PROGRAM" <<SCRIPT
#!/bin/sh
tr '\\0' '\\n' </proc/\$\$/environ >"\$TAVELO_LOG.env.\$\$"
echo "\$\$ \$(sed -n 's/^0:://p' /proc/\$\$/cgroup)" >>"\$TAVELO_LOG"
[ -e "$T/app-exits" ] && exit 0
exec sleep 600
SCRIPT
mkdir -p "$T/empty"
make_ext4 LAUNCHA "$T/a.img" "$T/empty" 8M
# A second dongle of the same label: one plugged while the first is in launches too.
make_ext4 LAUNCHA "$T/b.img" "$T/empty" 8M

user_manager_start
logind_stage "$(id -u)" active
install_monitor_unit "$HERE/../../packaging/dongle-monitor.service"
# The monitor's own input is not /dev/null here, so the launcher's must be made so.
echo input >"$T/monitor-input"
printf '[Service]\nStandardInput=file:%s\n' "$T/monitor-input" >"$XDG_CONFIG_HOME/systemd/user/dongle-monitor.service.d/input.conf"
user_systemctl daemon-reload
user_systemctl start dongle-monitor.service
check "the unit starts the monitor" wait_for log_has "Ready: watching"

ready_count() { log_count "Ready: watching"; }
# Waits for the unit's monitor to be ready again after the count BEFORE of its lines.
ready_after() { wait_for bash -c "[ \$(grep -c 'Ready: watching' '$T/monitor.log') -gt $1 ]"; }
main_pid() { monitor_main_pid; }
# The prepared launcher: the monitor's child running the launcher program (none when there
# is more than one: a launcher let go must not stay).
prepared_pid() {  # [MONITOR_PID]
  ps --ppid "${1:-$(main_pid)}" -o pid=,comm= 2>/dev/null | awk '$2 == "dongle-launcher" { n++; p = $1 } END { if (n == 1) print p }'
}
cgroup_of() { sed -n 's/^0:://p' "/proc/$1/cgroup" 2>/dev/null; }
SCOPE_RE='^/app\.slice/app-dongle\\x2dmonitor-com\.example\.e2etavelo-[0-9a-f]\{8\}\.scope$'
in_app_scope() { cgroup_of "$1" | grep -q "$SCOPE_RE"; }
scope_listed() {  # UNIT
  user_systemctl list-units --type=scope --all --no-legend --plain 2>/dev/null | awk '{ print $1 }' | grep -qxF "$1"
}
# CGROUP is an application scope that the manager lists.
listed_app_scope() { grep -q "$SCOPE_RE" <<<"$1" && scope_listed "$(basename "$1")"; }
# A prepared launcher other than OLD (a pid, or none) waits in a scope the manager lists.
prepared_ready() {  # [OLD]
  local p; p=$(prepared_pid)
  [ -n "$p" ] && [ "$p" != "${1:-}" ] && in_app_scope "$p" && scope_listed "$(basename "$(cgroup_of "$p")")"
}
left_behind() {  # PID CGROUP: the launcher's process or its scope is still there
  [ -z "$1" ] || [ -e "/proc/$1" ] || scope_listed "$(basename "$2")"
}
gone() { [ ! -e "/proc/$1" ] || grep -q '^State:[[:space:]]*Z' "/proc/$1/status" 2>/dev/null; }
fds_of() { ls "/proc/$1/fd" 2>/dev/null | sort -n | tr '\n' ' '; }
# Waited for, not read once: right after an exec the dynamic loader holds a descriptor of its
# own for a moment (the libraries it opens), which a leaked one never stops being.
holds_only() { [ "$(fds_of "$1")" = "$2" ]; }
# The last launch's pid and cgroup, as the application wrote them.
last_app() { tail -n 1 "$T/launches.log" | cut -d' ' -f1; }
last_cgroup() { tail -n 1 "$T/launches.log" | cut -d' ' -f2; }
is_sleep() { [ "$(cat "/proc/$1/comm" 2>/dev/null)" = sleep ]; }
unplugs() { log_count "Unmouted arrival- volumeName: $1"; }
unplug() {  # LABEL: unmounts the stick and waits until the monitor has seen it go
  local n; n=$(unplugs "$1")
  detach "$T/mnt/$1" && wait_for log_count_is "Unmouted arrival- volumeName: $1" $((n + 1))
}
NOT_PREPARED="$PROGRAM starts without the prepared launcher:"
# Of the lines that say so, those after the first COUNT are one, giving REASON.
one_new_fallback() {  # COUNT REASON
  local new; new=$(grep -F -- "$NOT_PREPARED" "$T/monitor.log" | tail -n +$(($1 + 1)))
  [ -n "$new" ] && [ "$(wc -l <<<"$new")" -eq 1 ] && [ "${new#*"$NOT_PREPARED" }" = "$2" ]
}
# The last launch ran in a listed application scope, not in OLD_CGROUP.
last_in_own_scope() { [ "$(last_cgroup)" != "${1:-}" ] && listed_app_scope "$(last_cgroup)"; }
# The launcher PID is gone with its scope CGROUP, and another one waits.
replaced() { wait_for not left_behind "$1" "$2" && wait_for prepared_ready "$1"; }

# --- 1. The launcher waits, holding nothing of the monitor ----------------------------------
check "a prepared launcher waits in a listed scope of its own" wait_for prepared_ready
P=$(prepared_pid)
SCOPE=$(cgroup_of "$P")
check "it runs the launcher beside the monitor's program" \
  test "$(readlink "/proc/$P/exe")" = "$(dirname "$(readlink "/proc/$(main_pid)/exe")")/dongle-launcher"
holds_its_channel() { wait_for holds_only "$1" "0 1 2 3 " && readlink "/proc/$1/fd/3" | grep -q '^socket:'; }
check "it holds descriptors 0, 1, 2 and one socket only" holds_its_channel "$P"
check "its standard input is /dev/null, not the monitor's" \
  bash -c "[ \"\$(readlink /proc/$P/fd/0)\" = /dev/null ] && [ \"\$(readlink /proc/$(main_pid)/fd/0)\" = '$T/monitor-input' ]"
check "it leads a session of its own" test "$(ps -o sid= -p "$P" | tr -d ' ')" = "$P"
check "no signal is blocked or ignored in it" \
  bash -c "grep -qx 'SigBlk:[[:space:]]*0*' /proc/$P/status && grep -qx 'SigIgn:[[:space:]]*0*' /proc/$P/status"

# --- 2, 3. A launch through it ---------------------------------------------------------------
attach "$T/a.img" "$T/mnt/LAUNCHA"
check "a plug-in launches the application" wait_for launches_are 1
APP=$(last_app)
SESSION_PIDS+=("$APP")
check "the application runs in the prepared process" test "$APP" = "$P"
check "in its scope" test "$(last_cgroup)" = "$SCOPE"
check "no line says the prepared launcher was not used" not log_has "$NOT_PREPARED"
check "then a new launcher is prepared in a new scope" wait_for prepared_ready "$P"
check "the new scope is not the application's" test "$(cgroup_of "$(prepared_pid)")" != "$SCOPE"
wait_for is_sleep "$APP"
check "the application holds descriptors 0-2 only" wait_for holds_only "$APP" "0 1 2 "
cp "/proc/$(main_pid)/environ" "$T/monitor-env.prepared"
tr '\0' '\n' <"$T/monitor-env.prepared" >"$T/monitor-env.prepared.txt"
cp "$T/launches.log.env.$APP" "$T/app-env.prepared.txt"
check "its environment is the monitor's, exactly" cmp -s "$T/app-env.prepared.txt" "$T/monitor-env.prepared.txt"
kill "$APP"
unplug LAUNCHA

# --- 4. The prepared launcher killed before a plug-in ------------------------------------------
# The monitor stopped while the launcher is killed and the stick mounted: when it goes on it
# sees the mount first, with a launcher that has ended.
wait_for prepared_ready
P=$(prepared_pid)
SCOPE=$(cgroup_of "$P")
MAIN=$(main_pid)
kill -STOP "$MAIN"
kill -KILL "$P"
# Dead, its descriptors closed (a zombie until the stopped monitor reaps it): a SIGKILL is
# delivered on the kernel's time, and a launcher still dying when the monitor goes on would
# be found alive and then fail to take the program (another reason in the line).
dead() { local s; s=$(awk '$1 == "State:" { print $2 }' "/proc/$1/status" 2>/dev/null); [ -z "$s" ] || [ "$s" = Z ]; }
wait_for dead "$P"
attach "$T/a.img" "$T/mnt/LAUNCHA"
wait_for grep -qF " $T/mnt/LAUNCHA " /proc/self/mountinfo
kill -CONT "$MAIN"
check "a killed launcher: the application still starts" wait_for launches_are 2
APP=$(last_app)
SESSION_PIDS+=("$APP")
check "a killed launcher: one line says why it was not used" log_count_is "$NOT_PREPARED it has ended" 1
check "a killed launcher: no other such line" log_count_is "$NOT_PREPARED" 1
check "a killed launcher: the application is in a listed scope of its own" last_in_own_scope "$SCOPE"
check "a killed launcher: it is gone with its scope, and a new one is prepared" replaced "$P" "$SCOPE"
kill "$APP"
unplug LAUNCHA

# Killed while the monitor waits: another is prepared at once (it is older than a moment, so
# the monitor does not take it for a launcher that cannot live).
wait_for prepared_ready
P=$(prepared_pid)
old_enough() { [ "$(ps -o etimes= -p "$P" | tr -d ' ')" -ge 2 ]; }
wait_for old_enough
kill -KILL "$P"
check "a launcher killed while the monitor waits: the log says so" \
  wait_for log_has "The launcher prepared for the next launch (pid $P) has ended; another is prepared"
check "a launcher killed while the monitor waits: a new one waits in its scope" wait_for prepared_ready "$P"

# --- 5. The user manager re-executed between two plug-ins ---------------------------------------
P=$(prepared_pid)
SCOPE=$(cgroup_of "$P")
lines=$(log_count "$NOT_PREPARED")
user_systemctl daemon-reexec
check "the user manager is back after daemon-reexec" wait_for manager_answers
attach "$T/a.img" "$T/mnt/LAUNCHA"
check "after daemon-reexec: the application starts" wait_for launches_are 3
APP=$(last_app)
SESSION_PIDS+=("$APP")
check "after daemon-reexec: in a listed scope of its own" last_in_own_scope
fallback_reason_right() {
  log_count_is "$NOT_PREPARED" "$lines" || one_new_fallback "$lines" "the user manager has restarted since it was prepared"
}
check "after daemon-reexec: a launch not through the prepared one says the manager restarted" fallback_reason_right
check "after daemon-reexec: a new launcher is prepared" wait_for prepared_ready "$P"
if [ "$APP" != "$P" ]; then
  check "after daemon-reexec: the unused launcher is gone with its scope" wait_for not left_behind "$P" "$SCOPE"
fi
kill "$APP"
unplug LAUNCHA

# --- 6. Two dongles one after the other ----------------------------------------------------------
# The application ends at once, and the second stick comes only when the first one's has
# ended (at least 50 ms later), so the second launch is never "already running".
touch "$T/app-exits"
wait_for prepared_ready
n=$(launches)
attach "$T/a.img" "$T/mnt/LAUNCHA"
sleep 0.05
wait_for launches_are $((n + 1)) && wait_for gone "$(last_app)"
attach "$T/b.img" "$T/mnt/second/LAUNCHA"
check "two dongles: both launch" wait_for launches_are $((n + 2))
two_scopes() {
  local a b
  a=$(tail -n 2 "$T/launches.log" | head -n 1 | cut -d' ' -f2) b=$(last_cgroup)
  grep -q "$SCOPE_RE" <<<"$a" && grep -q "$SCOPE_RE" <<<"$b" && [ "$a" != "$b" ]
}
check "two dongles: each in a scope of its own" two_scopes
check "two dongles: no launch lost or blocked" \
  bash -c "! grep -qE 'already running|Cannot launch|ALERT:' '$T/monitor.log'"
check "two dongles: a new launcher is prepared" wait_for prepared_ready
detach "$T/mnt/second/LAUNCHA"
unplug LAUNCHA

# The second plug-in before the next launcher is ready: the manager is held until the monitor
# is stopped with the second stick mounted, then runs the new launcher's scope job; the
# monitor, going on, sees the mount before the job's end.
MAIN=$(main_pid)
n=$(launches) lines=$(log_count "$NOT_PREPARED")
kill -STOP "$UM_PID"
attach "$T/a.img" "$T/mnt/LAUNCHA"
wait_for launches_are $((n + 1)) && wait_for gone "$(last_app)"
not_yet_moved() { local p; p=$(prepared_pid "$MAIN"); [ -n "$p" ] && ! in_app_scope "$p"; }
wait_for not_yet_moved
P=$(prepared_pid "$MAIN")
kill -STOP "$MAIN"
attach "$T/b.img" "$T/mnt/second/LAUNCHA"
wait_for grep -qF " $T/mnt/second/LAUNCHA " /proc/self/mountinfo
kill -CONT "$UM_PID"
wait_for in_app_scope "$P"
SCOPE=$(cgroup_of "$P")
kill -CONT "$MAIN"
check "a launcher not ready yet: the second dongle launches too" wait_for launches_are $((n + 2))
check "a launcher not ready yet: one line says why it was not used" \
  one_new_fallback "$lines" "its scope is not ready yet"
# (Its application has ended, and its scope with it: the group it ran in is what it wrote.)
check "a launcher not ready yet: the second launch is in a scope of its own" \
  bash -c "[ '$(last_cgroup)' != '$SCOPE' ] && grep -q '$SCOPE_RE' <<<'$(last_cgroup)'"
check "a launcher not ready yet: it is gone with its scope, and a new one is prepared" replaced "$P" "$SCOPE"
detach "$T/mnt/second/LAUNCHA"
unplug LAUNCHA
rm -f "$T/app-exits"

# --- 7. The monitor stopped or killed while a launcher waits ------------------------------------
P=$(prepared_pid)
SCOPE=$(cgroup_of "$P")
user_systemctl stop dongle-monitor.service
check "the monitor stopped: neither its launcher nor the launcher's scope is left" wait_for not left_behind "$P" "$SCOPE"
before=$(ready_count)
user_systemctl start dongle-monitor.service
ready_after "$before"
wait_for prepared_ready
P=$(prepared_pid)
SCOPE=$(cgroup_of "$P")
before=$(ready_count)
kill -KILL "$(main_pid)"
check "the monitor killed: neither its launcher nor the launcher's scope is left" wait_for not left_behind "$P" "$SCOPE"
restarted_and_prepared() { WAIT_SECONDS=30 ready_after "$before" && wait_for prepared_ready "$P"; }
check "the monitor killed: the unit's restart prepares a new launcher" restarted_and_prepared

# --- 3. The same environment as a launch without the prepared launcher ---------------------------
user_systemctl set-environment DONGLE_MONITOR_PREPARED_LAUNCHER=off
before=$(ready_count)
user_systemctl restart dongle-monitor.service
ready_after "$before"
check "switched off: no launcher is prepared" test -z "$(prepared_pid)"
n=$(launches)
attach "$T/a.img" "$T/mnt/LAUNCHA"
check "switched off: the application starts" wait_for launches_are $((n + 1))
APP=$(last_app)
SESSION_PIDS+=("$APP")
wait_for is_sleep "$APP"
check "switched off: the application holds descriptors 0-2 only" wait_for holds_only "$APP" "0 1 2 "
tr '\0' '\n' <"/proc/$(main_pid)/environ" >"$T/monitor-env.off.txt"
cp "$T/launches.log.env.$APP" "$T/app-env.off.txt"
check "switched off: its environment is the monitor's, exactly" cmp -s "$T/app-env.off.txt" "$T/monitor-env.off.txt"
# Both launches got what their monitor had: they differ only where the two monitors did.
check "the two launches' environments differ only as their monitors' do" \
  bash -c "diff <(diff '$T/app-env.prepared.txt' '$T/app-env.off.txt') <(diff '$T/monitor-env.prepared.txt' '$T/monitor-env.off.txt') >/dev/null"
kill "$APP"
unplug LAUNCHA
user_systemctl unset-environment DONGLE_MONITOR_PREPARED_LAUNCHER

check "every line of the log is whole" log_lines_whole
e2e_finish
