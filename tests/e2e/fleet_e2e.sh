#!/usr/bin/env bash
# The fleet's view end to end: three monitors (three desktops' worth: each its own folders,
# profile and dongle) write to a real systemd-journald, systemd-journal-upload sends that
# journal to a systemd-journal-remote listening on 127.0.0.1, and journalctl on the gathered
# journal answers "which monitors refused a bundle, and why" by MESSAGE_ID and DONGLE_
# fields alone. journald runs in this test's own mount namespace, with its sockets and
# journal on tmpfs; each monitor's standard error is journald's stream and JOURNAL_STREAM
# names it (set as systemd sets it for a service: systemd-cat does not set it).
# A fourth desktop (no Wi-Fi, no keys pinned, a workspace it cannot write) and more sticks
# for desktops 1 and 2 bring the other events, so that every kind is in the gathered journal
# with its fields: no Wi-Fi, another user's volume, a failed copy, a session not at the seat
# (logind's files staged under /run/systemd), an installed bundle that is missing, and an
# application that runs already.
#   fleet_e2e.sh DONGLE_MONITOR FEATURESET DEMO_DIR
set -uo pipefail
source "$(dirname "$0")/e2e_lib.sh"
source "$(dirname "$0")/session_lib.sh"  # logind_stage
e2e_own_namespace "$@"
e2e_init "$@" systemd-cat journalctl python3 stat pgrep
OTHER=nobody
id -u "$OTHER" >/dev/null 2>&1 || { echo "SKIPPED: no account '$OTHER'"; exit 77; }
JOURNALD=/lib/systemd/systemd-journald REMOTE=/lib/systemd/systemd-journal-remote
UPLOAD=/lib/systemd/systemd-journal-upload
for tool in "$JOURNALD" "$REMOTE" "$UPLOAD"; do
  [ -x "$tool" ] || { echo "SKIPPED: $tool is not installed (systemd, systemd-journal-remote)"; exit 77; }
done

REFUSED=d1e2bd22fcdf46dbafa15934dd4813c9 LAUNCHED=492e34adc9f34fbfbe4adcbeed0fceea
COPIED=a9227d94f3db43429fe8e51e878ce5cb ARRIVED=1b42ac88695543378b16c148ed167bf1
ALERT=f24b8a75d38c4714bb3e60ca29706440 NO_WIFI=4dd2bb5532fc41f4ab738ba5417efb52
OTHERS=ef47c928071d44898c532c6114259db6 COPY_FAILED=2e4d3fe399c84167840f247f730b39ec
SESSION_INACTIVE=fbba4126c3ac4eb1892a5c760ca49f4a BUNDLE_MISSING=39db5ecbe1264d78afe171b64c735141
RUNNING=7c6a88ed8b7c4e03bce00e4d4d9fad36
PIDS=()
fleet_cleanup() {
  local p
  for p in "${PIDS[@]}"; do kill "$p" 2>/dev/null && wait "$p" 2>/dev/null; done
  e2e_cleanup
}
trap fleet_cleanup EXIT

# --- a journal of this test's own -------------------------------------------------------------
for d in /run/systemd /run/log /var/log/journal; do
  mkdir -p "$d" && mount -t tmpfs -o mode=755 tmpfs "$d" || { echo "FAIL - tmpfs on $d"; exit 1; }
done
# logind's folders, empty (the login manager knows no one) until a session is staged: the
# monitors watch them from the start.
mkdir -p /run/systemd/users /run/systemd/sessions /run/systemd/seats
"$JOURNALD" >"$T/journald.log" 2>&1 &
PIDS+=($!)
wait_for test -S /run/systemd/journal/stdout -a -S /run/systemd/journal/socket ||
  { echo "FAIL - journald did not start: $(cat "$T/journald.log")"; exit 1; }

# --- the administrator's key and three desktops ----------------------------------------------
APP=E2ETavelo.app
mkdir -p "$T/keys" "$T/settings/trusted-keys.d" && chmod 700 "$T/keys"
"$FEATURESET" keygen "$T/keys/admin" >/dev/null && "$FEATURESET" keygen "$T/keys/stranger" >/dev/null
cp "$T/keys/admin.pub" "$T/settings/trusted-keys.d/"
chmod 755 "$T/settings" "$T/settings/trusted-keys.d" && chmod 644 "$T/settings/trusted-keys.d/admin.pub"
export DONGLE_MONITOR_SETTINGS_DIR=$T/settings TAVELO_LOG=$T/launches.log
unset DISPLAY WAYLAND_DISPLAY
fake_sysfs "$T/sys"
export DONGLE_MONITOR_SYSFS_ROOT=$T/sys
# A label of this run only, for each desktop's dongle: FA unsigned, FB signed by the
# administrator, FC by a key nobody pinned, FD unsigned (its desktop pins no key). Desktop
# 1 also launches the application installed under its ApplicationsDirectory (none is) for
# the stick FE.
R=$(printf %04d $((RANDOM % 10000)))
declare -A LABEL=([1]=FA$R [2]=FB$R [3]=FC$R [4]=FD$R) SIGNER=([1]=none [2]=admin [3]=stranger [4]=none)
INSTALLED=FE$R
mkdir -m 755 "$T/settings-unpinned"
fake_sysfs "$T/sys-nowifi" && rm -rf "$T/sys-nowifi/class/net/wlan0"
# Another user's folder of udisks2's kind, /media/<user>, made before the monitors start
# (a mount after it would be an arrival for them all).
mount -t tmpfs -o mode=755 media /media && MOUNTS+=(/media) && install -d -m 0700 -o "$OTHER" "/media/$OTHER" ||
  { echo "FAIL - /media/$OTHER"; exit 1; }
for i in 1 2 3 4; do
  D=$T/desk$i
  mkdir -p "$D/config" "$D/data" "$D/run" "$D/home" "$D/opt"
  profiles="<PairingWizard1 Enabled=\"true\" CopyFile=\"true\" CheckUsbLabel=\"true\" LabelName=\"${LABEL[$i]}\"/>"
  [ $i = 1 ] &&
    profiles+="<PairingWizard2 Enabled=\"true\" CopyFile=\"false\" CheckUsbLabel=\"true\" LabelName=\"$INSTALLED\"/>"
  echo "<QXFunConfig>$profiles</QXFunConfig>" |
    write_monitor_bundle "$D/Monitor.app" com.example.e2e $APP "$D/opt" "$D/features.xml"
  make_app "$T/src$i" 1.$i
  # Desktop 2's application stays up while the FIFO $TAVELO_LOG.stay is there (and no one
  # writes to it), as the process of its bundle's program.
  [ $i = 2 ] && printf '[ -p "$TAVELO_LOG.stay" ] && { echo $$ >"$TAVELO_LOG.pid"; read _ <"$TAVELO_LOG.stay"; }\n' \
    >>"$T/src$i/$APP/Contents/MacOS/Tavelo"
  [ "${SIGNER[$i]}" = none ] || "$FEATURESET" sign "$T/src$i/$APP" --key "$T/keys/${SIGNER[$i]}.sec" >/dev/null
  make_ext4 "${LABEL[$i]}" "$T/stick$i.img" "$T/src$i"
  settings=$T/settings sysfs=$T/sys
  if [ $i = 4 ]; then
    settings=$T/settings-unpinned sysfs=$T/sys-nowifi
    # A workspace the monitor cannot write, not even as root.
    mkdir -p "$D/data/E2ETavelo" && mount -t tmpfs -o ro,mode=755 tmpfs "$D/data/E2ETavelo" &&
      MOUNTS+=("$D/data/E2ETavelo") || { echo "FAIL - a read-only workspace"; exit 1; }
  fi
  XDG_CONFIG_HOME=$D/config XDG_DATA_HOME=$D/data XDG_RUNTIME_DIR=$D/run HOME=$D/home \
    DONGLE_MONITOR_SETTINGS_DIR=$settings DONGLE_MONITOR_SYSFS_ROOT=$sysfs \
    systemd-cat -t dongle-monitor bash -c 'JOURNAL_STREAM=$(stat -L -c %d:%i /proc/self/fd/2) exec "$@"' \
    monitor "$MONITOR" --bundle "$D/Monitor.app" &
  MPID[$i]=$!
  PIDS+=($!)
done
# Entries of the local journal, as journalctl gives them (the monitor's own pid in _PID).
local_has() { journalctl --no-pager -q -o cat "$@" 2>/dev/null | grep -q .; }
local_count_is() { local n=$1; shift; [ "$(journalctl --no-pager -q -o cat "$@" 2>/dev/null | wc -l)" -eq "$n" ]; }
for i in 1 2 3 4; do
  check "desktop $i's monitor writes to the journal" \
    wait_for local_has _PID="${MPID[$i]}" SYSLOG_IDENTIFIER=dongle-monitor --grep "started with bundle"
done

# --- the dongles come -------------------------------------------------------------------------
for i in 1 2 3; do attach "$T/stick$i.img" "$T/mnt/${LABEL[$i]}"; done
check "desktop 1 refuses its unsigned dongle" wait_for local_has MESSAGE_ID=$REFUSED _PID="${MPID[1]}"
check "desktop 2 launches its signed dongle" wait_for local_has MESSAGE_ID=$LAUNCHED _PID="${MPID[2]}"
check "desktop 3 refuses the stranger's dongle" wait_for local_has MESSAGE_ID=$REFUSED _PID="${MPID[3]}"
check "desktop 2's application ran" wait_for grep -q "Tavelo 1.2 started" "$T/launches.log"

# --- the other events, one after another --------------------------------------------------
# Every monitor runs as root and counts any process of an E2ETavelo.app program as the
# application running: the next dongles come once desktop 2's has ended.
app_gone() { ! pgrep -f "/$APP/Contents/MacOS/" >/dev/null; }
check "desktop 2's application has ended" wait_for app_gone
removed() {  # COUNT DESKTOP LABEL: the monitor has seen the stick's COUNTth removal
  wait_for local_count_is "$1" _PID="${MPID[$2]}" --grep "^Unmouted arrival- volumeName: $3,"
}
# Desktop 4 has no Wi-Fi: its dongle brings the no-Wi-Fi warning.
attach "$T/stick4.img" "$T/mnt/${LABEL[4]}"
check "desktop 4 finds no Wi-Fi for its dongle" \
  wait_for local_has MESSAGE_ID=$NO_WIFI _PID="${MPID[4]}" DONGLE_LABEL="${LABEL[4]}"
# A stick of that label mounted for another user (udisks2's /media/<user>/<LABEL>).
make_ext4 "${LABEL[4]}" "$T/others.img" "$T/src4"
attach "$T/others.img" "/media/$OTHER/${LABEL[4]}"
check "desktop 4 leaves $OTHER's stick alone" wait_for local_has MESSAGE_ID=$OTHERS _PID="${MPID[4]}"
# With Wi-Fi, the dongle again: the copy into the read-only workspace fails.
mkdir -p "$T/sys-nowifi/class/net/wlan0/phy80211"
detach "$T/mnt/${LABEL[4]}" && removed 1 4 "${LABEL[4]}"
attach "$T/stick4.img" "$T/mnt/${LABEL[4]}"
check "desktop 4's copy fails" wait_for local_has MESSAGE_ID=$COPY_FAILED _PID="${MPID[4]}"
# (It then launches what is not there; that ends its handling of the dongle.)
check "desktop 4 goes on to the launch" wait_for local_has MESSAGE_ID=$LAUNCHED _PID="${MPID[4]}"
# This user not at seat0: desktop 1's stick FE waits (desktop 1 takes no new dongle while
# its refused one is mounted: that one goes first). Back at the seat, desktop 1 handles it
# and finds no installed bundle to launch.
detach "$T/mnt/${LABEL[1]}" && removed 1 1 "${LABEL[1]}"
logind_stage 0 online
make_ext4 "$INSTALLED" "$T/installed.img" "$T/src1"
attach "$T/installed.img" "$T/mnt/$INSTALLED"
check "desktop 1: the stick waits for the session" \
  wait_for local_has MESSAGE_ID=$SESSION_INACTIVE _PID="${MPID[1]}" DONGLE_LABEL="$INSTALLED"
logind_stage 0 active
check "desktop 1: back at seat0, no installed bundle" \
  wait_for local_has MESSAGE_ID=$BUNDLE_MISSING _PID="${MPID[1]}" DONGLE_LABEL="$INSTALLED"
check "desktop 1 goes on to the launch" wait_for local_has MESSAGE_ID=$LAUNCHED _PID="${MPID[1]}"
# Desktop 2's dongle again, its application now staying up; and once more while it runs.
mkfifo "$T/launches.log.stay"
detach "$T/mnt/${LABEL[2]}" && removed 1 2 "${LABEL[2]}"
attach "$T/stick2.img" "$T/mnt/${LABEL[2]}"
app_up() { [ -s "$T/launches.log.pid" ] && kill -0 "$(cat "$T/launches.log.pid")" 2>/dev/null; }
check "desktop 2's application starts again and stays" wait_for app_up
APP_PID=$(cat "$T/launches.log.pid")
PIDS+=("$APP_PID")
detach "$T/mnt/${LABEL[2]}" && removed 2 2 "${LABEL[2]}"
attach "$T/stick2.img" "$T/mnt/${LABEL[2]}"
check "desktop 2: the application runs already" wait_for local_has MESSAGE_ID=$RUNNING _PID="${MPID[2]}"
journalctl --no-pager -o short-monotonic SYSLOG_IDENTIFIER=dongle-monitor >"$T/local.txt" 2>&1

# --- gathered in one place --------------------------------------------------------------------
PORT=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
mkdir -p "$T/gathered"
"$REMOTE" --listen-http="127.0.0.1:$PORT" --output="$T/gathered/fleet.journal" --split-mode=none \
  >"$T/remote.log" 2>&1 &
PIDS+=($!)
listening() { python3 -c 'import socket,sys; socket.create_connection(("127.0.0.1", int(sys.argv[1])), 1)' "$PORT" 2>/dev/null; }
check "journal-remote listens on 127.0.0.1:$PORT" wait_for listening
check "journal-upload sends the journal" timeout 60 "$UPLOAD" --url="http://127.0.0.1:$PORT" \
  --merge --follow=no --save-state="$T/upload.state"
# Everything sent is in the gathered file once journal-remote has written the last entry.
gathered() { journalctl --no-pager -q --file="$T/gathered/fleet.journal" "$@" 2>/dev/null; }
check "the gathered journal holds the last event" \
  wait_for sh -c "journalctl --no-pager -q --file='$T/gathered/fleet.journal' MESSAGE_ID=$RUNNING -o cat | grep -q ."

# "Which monitors refused a bundle, and why?" asked of the gathered journal alone.
gathered MESSAGE_ID=$REFUSED -o json >"$T/refused.json"
python3 - "$T/refused.json" "$T/answer.txt" <<'PY'
import json, sys
rows = [json.loads(line) for line in open(sys.argv[1]) if line.strip()]
with open(sys.argv[2], "w") as out:
    for r in sorted(rows, key=lambda r: r["DONGLE_LABEL"]):
        out.write("%s %s %s %s %s\n" % (r["_PID"], r["DONGLE_VERDICT"], r["DONGLE_LABEL"], r["DONGLE_PROFILE"],
                                         r["DONGLE_REASON"]))
PY
cat "$T/answer.txt"
check "two refusals were gathered, one per refusing desktop" test "$(wc -l <"$T/answer.txt")" -eq 2
check "desktop 1: not signed" grep -qx "${MPID[1]} refused ${LABEL[1]} 1 not signed" "$T/answer.txt"
check "desktop 3: signed by an unknown key" \
  grep -qx "${MPID[3]} refused ${LABEL[3]} 1 signed by an unknown key" "$T/answer.txt"
check "the refusals name the bundle on the dongle" test "$(gathered MESSAGE_ID=$REFUSED \
  DONGLE_BUNDLE_PATH="$T/mnt/${LABEL[1]}/$APP" -o cat | wc -l)" -eq 1
# The other events, each with its fields, for the one desktop that launched.
check "desktop 2: arrival with label and mount point" test "$(gathered MESSAGE_ID=$ARRIVED \
  _PID="${MPID[2]}" DONGLE_LABEL="${LABEL[2]}" DONGLE_MOUNT_POINT="$T/mnt/${LABEL[2]}" -o cat | wc -l)" -ge 1
gathered MESSAGE_ID=$COPIED _PID="${MPID[2]}" -o json >"$T/copied.json"
copy_ok() {
  python3 - "$T/copied.json" <<'PY'
import json, sys
r = json.loads(open(sys.argv[1]).readline())
sys.exit(not (int(r["DONGLE_COPY_BYTES"]) > 0 and int(r["DONGLE_COPY_USEC"]) >= 0
              and r["MESSAGE"].startswith("Tavelo destPath: ")))
PY
}
check "desktop 2: the copy with its size and time" copy_ok
# (Twice: its dongle came again later, for the application that stays.)
launch_line="Send msg to Tavelo:LaunchByMonitor"
check "desktop 2: launched version 1.2 of com.example.e2etavelo" test "$(gathered MESSAGE_ID=$LAUNCHED \
  _PID="${MPID[2]}" DONGLE_BUNDLE_VERSION=1.2 DONGLE_BUNDLE_ID=com.example.e2etavelo DONGLE_PROFILE=1 \
  -o cat)" = "$(printf '%s\n' "$launch_line" "$launch_line")"
check "the refused desktops' alerts went to the journal" test "$(gathered MESSAGE_ID=$ALERT \
  DONGLE_REASON="The application on this dongle is not approved by your administrator" -o cat | wc -l)" -eq 2
check "warnings keep their priority" test "$(gathered MESSAGE_ID=$REFUSED PRIORITY=4 -o cat | wc -l)" -eq 2
check "plain lines are entries too, without an id" \
  sh -c "journalctl --no-pager -q --file='$T/gathered/fleet.journal' _PID=${MPID[2]} -o cat | grep -qx 'Copy file'"

# The other six, each found by its id and told by its fields. event_once ID FIELD=VALUE...:
# exactly one gathered entry of MESSAGE_ID=ID has all these fields (FIELD~TEXT: holds TEXT).
event_once() {
  local id=$1
  shift
  gathered MESSAGE_ID="$id" -o json >"$T/event-$id.json"
  python3 - "$T/event-$id.json" "$@" <<'PY'
import json, re, sys
rows = [json.loads(line) for line in open(sys.argv[1]) if line.strip()]
want = [re.match(r"([A-Z_]+)([=~])(.*)", arg, re.S).groups() for arg in sys.argv[2:]]
def has(row, name, how, value):
    got = row.get(name)
    return isinstance(got, str) and (got == value if how == "=" else value in got)
hits = [r for r in rows if all(has(r, *w) for w in want)]
if len(hits) != 1:
    sys.exit("%d of %d entries match %s" % (len(hits), len(rows), sys.argv[2:]))
PY
}
check "desktop 4: no Wi-Fi, for its dongle, a warning" event_once $NO_WIFI _PID="${MPID[4]}" DONGLE_VERDICT=no-wifi \
  DONGLE_LABEL="${LABEL[4]}" DONGLE_MOUNT_POINT="$T/mnt/${LABEL[4]}" DONGLE_PROFILE=1 DONGLE_BUNDLE=$APP PRIORITY=4 \
  "MESSAGE=No WIFI interface"
check "desktop 4: $OTHER's volume, with its user" event_once $OTHERS _PID="${MPID[4]}" \
  DONGLE_VERDICT=another-users-volume DONGLE_LABEL="${LABEL[4]}" DONGLE_MOUNT_POINT="/media/$OTHER/${LABEL[4]}" \
  DONGLE_USER="$OTHER" DONGLE_PROFILE=1
check "desktop 4: the failed copy, its bundle and why" event_once $COPY_FAILED _PID="${MPID[4]}" \
  DONGLE_VERDICT=copy-failed DONGLE_LABEL="${LABEL[4]}" DONGLE_BUNDLE_PATH="$T/mnt/${LABEL[4]}/$APP" \
  "DONGLE_REASON~$T/desk4/data/E2ETavelo/.$APP.copy-" PRIORITY=3 "MESSAGE~Error copying files: "
check "desktop 1: the stick waits for the session" event_once $SESSION_INACTIVE _PID="${MPID[1]}" \
  DONGLE_VERDICT=session-inactive DONGLE_LABEL="$INSTALLED" DONGLE_MOUNT_POINT="$T/mnt/$INSTALLED" DONGLE_PROFILE=2
check "desktop 1: the installed bundle it misses" event_once $BUNDLE_MISSING _PID="${MPID[1]}" \
  DONGLE_VERDICT=bundle-missing DONGLE_LABEL="$INSTALLED" DONGLE_PROFILE=2 \
  DONGLE_BUNDLE_PATH="$T/desk1/opt/E2ETavelo/$APP" PRIORITY=3
check "desktop 2: the application that runs, its program and pid" event_once $RUNNING _PID="${MPID[2]}" \
  DONGLE_VERDICT=already-running DONGLE_LABEL="${LABEL[2]}" DONGLE_PROFILE=1 DONGLE_APP_PID="$APP_PID" \
  DONGLE_BUNDLE_PATH="$T/desk2/data/E2ETavelo/$APP/Contents/MacOS/Tavelo"
kinds_gathered() {
  local id
  for id in $ARRIVED $OTHERS $SESSION_INACTIVE $NO_WIFI $RUNNING $BUNDLE_MISSING $REFUSED $COPIED $COPY_FAILED \
    $LAUNCHED $ALERT; do
    gathered MESSAGE_ID="$id" -o cat | grep -q . || { echo "no entry of MESSAGE_ID=$id"; return 1; }
  done
}
check "every kind of event is in the gathered journal" kinds_gathered

[ "$failed" -eq 0 ] || { echo "--- local journal"; cat "$T/local.txt"; echo "--- remote"; cat "$T/remote.log"; }
e2e_finish
