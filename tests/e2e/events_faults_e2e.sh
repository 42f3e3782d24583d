#!/usr/bin/env bash
# Event faults, with the real monitor and real loop mounts:
#  - a burst of 100 mounts and 100 unmounts of four images (25 rounds: the four mounted one
#    right after the other, then unmounted the same way): every notification is handled
#    exactly once and in order, and the matching dongle launches exactly once a round;
#  - SIGTERM at random moments (idle, while a dongle is handled, during a copy): exit
#    status 0, no zombie children, no half-copied folder.
#   events_faults_e2e.sh DONGLE_MONITOR FEATURESET DEMO_DIR [ROUNDS] [TERMS]
set -uo pipefail
source "$(dirname "$0")/e2e_lib.sh"
e2e_own_namespace "$@"
e2e_init "$1" "$2" "$3" python3 mountpoint
ROUNDS=${4:-25} TERMS=${5:-20}

e2e_profiles_bundle "E2ELITE:launch" "E2ECOPY:copy"
make_app "$T/opt/E2ETavelo" 1.0
mkdir -p "$T/empty"
make_app "$T/src-lite" 1.0
make_ext4 E2ELITE "$T/E2ELITE.img" "$T/src-lite" 8M
for label in BURSTA BURSTB BURSTC; do make_ext4 "$label" "$T/$label.img" "$T/empty" 8M; done
# A copy that takes a while: 30 MB in 300 files, forced by the marker file.
make_app "$T/src-copy" 2.0
touch "$T/src-copy/COPYFILE"
python3 - "$T/src-copy/E2ETavelo.app/Contents/Resources" <<'PY'
import os, sys
os.makedirs(sys.argv[1])
chunk = os.urandom(100 * 1024)
for i in range(300):
    with open(os.path.join(sys.argv[1], "part%03d" % i), "wb") as f:
        f.write(chunk)
PY
make_ext4 E2ECOPY "$T/E2ECOPY.img" "$T/src-copy" 64M

# Only our own volumes count: other programs may mount things meanwhile.
ours='volumeName: (E2ELITE|BURSTA|BURSTB|BURSTC),'
ours_are() {  # KIND COUNT
  [ "$(grep -acE "$1- $ours" "$T/monitor.log")" -eq "$2" ]
}

# --- 1. A burst of mounts and unmounts ------------------------------------------------------
start_monitor
labels=(E2ELITE BURSTA BURSTB BURSTC)
: >"$T/expected"
for ((r = 0; r < ROUNDS; r++)); do
  order=()
  for ((k = 0; k < 4; k++)); do order+=("${labels[$(((r + k) % 4))]}"); done
  for l in "${order[@]}"; do attach "$T/$l.img" "$T/mnt/$l"; echo "mount $l" >>"$T/expected"; done
  wait_for ours_are "Device arrival" $((4 * (r + 1))) || { bad "round $r: arrivals seen"; break; }
  wait_for launches_are $((r + 1)) || { bad "round $r: launch seen"; break; }
  for l in "${order[@]}"; do detach "$T/mnt/$l"; echo "unmount $l" >>"$T/expected"; done
  wait_for ours_are "Unmouted arrival" $((4 * (r + 1))) || { bad "round $r: unmounts seen"; break; }
  # The next round's launch must not meet this one's program still running.
  wait_for bash -c "! pgrep -f '[E]2ETavelo.app/Contents/MacOS/Tavelo' >/dev/null"
done
grep -aE "arrival- $ours" "$T/monitor.log" |
  sed -n -e 's/.*Device arrival- volumeName: \([^,]*\),.*/mount \1/p' \
         -e 's/.*Unmouted arrival- volumeName: \([^,]*\),.*/unmount \1/p' >"$T/seen"
check "burst: $((4 * ROUNDS)) mounts and $((4 * ROUNDS)) unmounts each handled once, in order" \
  diff "$T/expected" "$T/seen"
check "burst: exactly one launch per round ($ROUNDS)" launches_are "$ROUNDS"
check "burst: every launch with LaunchByMonitor only" \
  test "$(grep -c ", 1 argument(s): \[LaunchByMonitor\]$" "$T/launches.log")" -eq "$ROUNDS"
check "burst: launched programs reaped (no zombies)" wait_for no_zombies
stop_monitor
check "burst: SIGTERM exits 0" test $? -eq 0

# --- 2. SIGTERM at any moment -----------------------------------------------------------
statuses="" zombies=0
for ((i = 0; i < TERMS; i++)); do
  start_monitor
  case $((i % 3)) in
    0) ;;                                             # idle
    1) attach "$T/E2ELITE.img" "$T/mnt/E2ELITE" ;;    # while the dongle is handled
    2) attach "$T/E2ECOPY.img" "$T/mnt/E2ECOPY" ;;    # during the copy or its pause
  esac
  sleep "$(printf '0.%03d' $((RANDOM % 300)))"
  no_zombies || zombies=$((zombies + 1))
  kill -TERM "$PID"
  wait "$PID"
  statuses+="$? "
  PID=""
  mountpoint -q "$T/mnt/E2ELITE" && detach "$T/mnt/E2ELITE"
  mountpoint -q "$T/mnt/E2ECOPY" && detach "$T/mnt/E2ECOPY"
done
check "SIGTERM: $TERMS exits, all with status 0 ($statuses)" test -z "$(echo $statuses | tr -d '0 ')"
check "SIGTERM: no zombie child seen before any SIGTERM" test $zombies -eq 0
check "SIGTERM: no half-copied folder left" bash -c "! compgen -G '$WORKSPACE/.E2ETavelo.app.copy-*'"
check "every log line is one line" log_lines_whole

e2e_finish
