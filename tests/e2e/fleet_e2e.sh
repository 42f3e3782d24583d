#!/usr/bin/env bash
# The fleet's view end to end: three monitors (three desktops' worth: each its own folders,
# profile and dongle) write to a real systemd-journald, systemd-journal-upload sends that
# journal to a systemd-journal-remote listening on 127.0.0.1, and journalctl on the gathered
# journal answers "which monitors refused a bundle, and why" by MESSAGE_ID and DONGLE_
# fields alone. journald runs in this test's own mount namespace, with its sockets and
# journal on tmpfs; each monitor's standard error is journald's stream and JOURNAL_STREAM
# names it (set as systemd sets it for a service: systemd-cat does not set it).
#   fleet_e2e.sh DONGLE_MONITOR FEATURESET DEMO_DIR
set -uo pipefail
source "$(dirname "$0")/e2e_lib.sh"
e2e_own_namespace "$@"
e2e_init "$@" systemd-cat journalctl python3 stat
JOURNALD=/lib/systemd/systemd-journald REMOTE=/lib/systemd/systemd-journal-remote
UPLOAD=/lib/systemd/systemd-journal-upload
for tool in "$JOURNALD" "$REMOTE" "$UPLOAD"; do
  [ -x "$tool" ] || { echo "SKIPPED: $tool is not installed (systemd, systemd-journal-remote)"; exit 77; }
done

REFUSED=d1e2bd22fcdf46dbafa15934dd4813c9 LAUNCHED=492e34adc9f34fbfbe4adcbeed0fceea
COPIED=a9227d94f3db43429fe8e51e878ce5cb ARRIVED=1b42ac88695543378b16c148ed167bf1
ALERT=f24b8a75d38c4714bb3e60ca29706440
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
# administrator, FC by a key nobody pinned.
R=$(printf %04d $((RANDOM % 10000)))
declare -A LABEL=([1]=FA$R [2]=FB$R [3]=FC$R) SIGNER=([1]=none [2]=admin [3]=stranger)
for i in 1 2 3; do
  D=$T/desk$i
  mkdir -p "$D/config" "$D/data" "$D/run" "$D/home" "$D/opt"
  printf '<QXFunConfig><PairingWizard1 Enabled="true" CopyFile="true" CheckUsbLabel="true" LabelName="%s"/></QXFunConfig>\n' \
    "${LABEL[$i]}" | write_monitor_bundle "$D/Monitor.app" com.example.e2e $APP "$D/opt" "$D/features.xml"
  make_app "$T/src$i" 1.$i
  [ "${SIGNER[$i]}" = none ] || "$FEATURESET" sign "$T/src$i/$APP" --key "$T/keys/${SIGNER[$i]}.sec" >/dev/null
  make_ext4 "${LABEL[$i]}" "$T/stick$i.img" "$T/src$i"
  XDG_CONFIG_HOME=$D/config XDG_DATA_HOME=$D/data XDG_RUNTIME_DIR=$D/run HOME=$D/home \
    systemd-cat -t dongle-monitor bash -c 'JOURNAL_STREAM=$(stat -L -c %d:%i /proc/self/fd/2) exec "$@"' \
    monitor "$MONITOR" --bundle "$D/Monitor.app" &
  MPID[$i]=$!
  PIDS+=($!)
done
# Entries of the local journal, as journalctl gives them (the monitor's own pid in _PID).
local_has() { journalctl --no-pager -q -o cat "$@" 2>/dev/null | grep -q .; }
for i in 1 2 3; do
  check "desktop $i's monitor writes to the journal" \
    wait_for local_has _PID="${MPID[$i]}" SYSLOG_IDENTIFIER=dongle-monitor --grep "started with bundle"
done

# --- the dongles come -------------------------------------------------------------------------
for i in 1 2 3; do attach "$T/stick$i.img" "$T/mnt/${LABEL[$i]}"; done
check "desktop 1 refuses its unsigned dongle" wait_for local_has MESSAGE_ID=$REFUSED _PID="${MPID[1]}"
check "desktop 2 launches its signed dongle" wait_for local_has MESSAGE_ID=$LAUNCHED _PID="${MPID[2]}"
check "desktop 3 refuses the stranger's dongle" wait_for local_has MESSAGE_ID=$REFUSED _PID="${MPID[3]}"
check "desktop 2's application ran" wait_for grep -q "Tavelo 1.2 started" "$T/launches.log"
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
check "the gathered journal holds the last refusal" \
  wait_for sh -c "journalctl --no-pager -q --file='$T/gathered/fleet.journal' MESSAGE_ID=$REFUSED _PID=${MPID[3]} -o cat | grep -q ."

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
check "desktop 2: launched version 1.2 of com.example.e2etavelo" test "$(gathered MESSAGE_ID=$LAUNCHED \
  _PID="${MPID[2]}" DONGLE_BUNDLE_VERSION=1.2 DONGLE_BUNDLE_ID=com.example.e2etavelo DONGLE_PROFILE=1 \
  -o cat)" = "Send msg to Tavelo:LaunchByMonitor"
check "the refused desktops' alerts went to the journal" test "$(gathered MESSAGE_ID=$ALERT \
  DONGLE_REASON="The application on this dongle is not approved by your administrator" -o cat | wc -l)" -eq 2
check "warnings keep their priority" test "$(gathered MESSAGE_ID=$REFUSED PRIORITY=4 -o cat | wc -l)" -eq 2
check "plain lines are entries too, without an id" \
  sh -c "journalctl --no-pager -q --file='$T/gathered/fleet.journal' _PID=${MPID[2]} -o cat | grep -qx 'Copy file'"

[ "$failed" -eq 0 ] || { echo "--- local journal"; cat "$T/local.txt"; echo "--- remote"; cat "$T/remote.log"; }
e2e_finish
