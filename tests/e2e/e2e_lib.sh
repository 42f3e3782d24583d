# Shared set-up of the end-to-end scripts (sourced, not run): the root check, loop-device
# nodes, a scratch folder, the monitor's test bundle, temporary XDG folders, a fake sysfs
# root with a Wi-Fi interface, image helpers, starting and stopping the real monitor, and
# the ok/FAIL bookkeeping. The benchmarks (bench/launch/common.sh) use its own namespace,
# loop nodes, monitor bundle and fake sysfs too.
#   source e2e_lib.sh; e2e_own_namespace "$@"; e2e_init DONGLE_MONITOR FEATURESET DEMO_DIR [extra tools...]

# Runs the calling script again in a mount namespace of its own (as root; call first, with
# the script's arguments). The monitor sees every mount of the namespace it runs in: there,
# sticks that other tests or programs on this machine mount (labelled alike, perhaps) are
# no arrivals of this test's, and this test's mounts reach no one else and end with it.
e2e_own_namespace() {
  [ "$(id -u)" -eq 0 ] && [ -z "${DM_E2E_NAMESPACE:-}" ] || return 0
  command -v unshare >/dev/null || { echo "SKIPPED: unshare is not installed"; exit 77; }
  DM_E2E_NAMESPACE=1 exec unshare --mount --propagation private bash "$0" "$@"
}

e2e_init() {
  MONITOR=$(realpath "$1") FEATURESET=$(realpath "$2") DEMO=$(realpath "$3")
  shift 3
  if [ "$(id -u)" -ne 0 ]; then
    echo "SKIPPED: the end-to-end tests mount loop devices and must run as root"
    exit 77
  fi
  local tool
  for tool in mkfs.ext4 losetup mount umount "$@"; do
    command -v "$tool" >/dev/null || { echo "SKIPPED: $tool is not installed"; exit 77; }
  done
  T=$(mktemp -d /tmp/dm-e2e.XXXXXX)
  e2e_programs_reachable
  PID=""
  MOUNTS=()
  LOOPS=()
  passed=0 failed=0
  trap e2e_cleanup EXIT
  e2e_loop_nodes
}

# Loop devices: some containers have /dev/loop-control but no nodes yet.
e2e_loop_nodes() {
  if ! losetup -f >/dev/null 2>&1 || [ ! -e /dev/loop7 ]; then
    [ -e /dev/loop-control ] || mknod -m 660 /dev/loop-control c 10 237
    local i
    for i in 0 1 2 3 4 5 6 7; do [ -e /dev/loop$i ] || mknod -m 660 /dev/loop$i b 7 $i; done
  fi
}

# Many tests run the monitor as an ordinary uid, which must reach the programs: a checkout
# under a folder closed to others (/root, a home of mode 700) is out of its reach, so the
# programs are then copied into the test's folder, which every uid may pass through.
e2e_programs_reachable() {
  command -v setpriv >/dev/null || return 0
  setpriv --reuid=65534 --regid=65534 --clear-groups test -x "$MONITOR" && return 0
  mkdir -m 755 "$T/bin" && chmod 711 "$T" &&
    install -m 755 "$MONITOR" "$T/bin/dongle-monitor" && install -m 755 "$FEATURESET" "$T/bin/featureset" ||
    { echo "FAIL - cannot copy the programs where an ordinary uid reaches them"; exit 1; }
  MONITOR="$T/bin/dongle-monitor" FEATURESET="$T/bin/featureset"
  setpriv --reuid=65534 --regid=65534 --clear-groups test -x "$MONITOR" ||
    { echo "FAIL - an ordinary uid cannot run $MONITOR"; exit 1; }
}

e2e_cleanup() {
  if [ -n "$PID" ]; then kill "$PID" 2>/dev/null && wait "$PID" 2>/dev/null; fi
  local i m
  # Newest first: a mount may sit inside an earlier one.
  for ((i = ${#MOUNTS[@]} - 1; i >= 0; i--)); do
    m=${MOUNTS[$i]}
    mountpoint -q "$m" 2>/dev/null && { umount "$m" 2>/dev/null || umount -l "$m" 2>/dev/null; }
  done
  for m in "${LOOPS[@]}"; do detach_loop "$m"; done
  rm -rf "$T"
}

ok() { echo "ok - $*"; passed=$((passed + 1)); }
bad() { echo "FAIL - $*"; failed=$((failed + 1)); }
check() { local what=$1; shift; if "$@"; then ok "$what"; else bad "$what"; fi; }
not() { ! "$@"; }  # check "..." not COMMAND
# Waits (up to WAIT_SECONDS, default 20 s) until the command succeeds. Polls: never a
# fixed sleep as the only synchronisation.
wait_for() {
  local end=$((SECONDS + ${WAIT_SECONDS:-20}))
  while :; do
    "$@" && return 0
    [ $SECONDS -ge $end ] && return 1
    sleep 0.05
  done
}
count_lines() { if [ -f "$1" ]; then wc -l <"$1"; else echo 0; fi; }
log_has() { grep -qF -- "$1" "$T/monitor.log"; }
log_count() { grep -cF -- "$1" "$T/monitor.log"; }
log_count_is() { [ "$(log_count "$1")" -eq "$2" ]; }
launches() { count_lines "$T/launches.log"; }
launches_are() { [ "$(launches)" -eq "$1" ]; }
launches_above() { [ "$(launches)" -gt "$1" ]; }

# write_monitor_bundle BUNDLE IDENTIFIER APP_NAME APPLICATIONS_DIR FEATURES_XML: the monitor's
# bundle for the application APP_NAME (nDXBundleName) installed under APPLICATIONS_DIR, with
# the feature-set document read from standard input (kept as FEATURES_XML) encoded into it.
write_monitor_bundle() {
  mkdir -p "$1/Contents/Resources/UI/Default"
  cat >"$1/Contents/Info.plist" <<PLIST
<?xml version="1.0" encoding="UTF-8"?>
<plist version="1.0"><dict>
<key>CFBundleIdentifier</key><string>$2</string>
<key>nDXBundleName</key><string>$3</string>
<key>ApplicationsDirectory</key><string>$4</string>
</dict></plist>
PLIST
  cat >"$5"
  "$FEATURESET" encode "$5" -o "$1/Contents/Resources/UI/Default/FeatureSet.dat" ||
    { echo "FAIL - featureset encode"; exit 1; }
}

# fake_sysfs ROOT: a sysfs tree (DONGLE_MONITOR_SYSFS_ROOT) with the loopback interface and
# the Wi-Fi interface wlan0.
fake_sysfs() {
  mkdir -p "$1/class/net/lo" "$1/class/net/wlan0/phy80211"
  echo "INTERFACE=lo" >"$1/class/net/lo/uevent"
}

# The monitor's bundle (identifier com.example.e2e, nDXBundleName E2ETavelo.app) with the
# feature-set document on standard input, the folders, and the fake sysfs with Wi-Fi.
e2e_monitor_bundle() {
  mkdir -p "$T/config" "$T/data" "$T/run" "$T/home" "$T/mnt" "$T/opt"
  write_monitor_bundle "$T/Monitor.app" com.example.e2e E2ETavelo.app "$T/opt" "$T/features.xml"
  fake_sysfs "$T/sys"
  export XDG_CONFIG_HOME="$T/config" XDG_DATA_HOME="$T/data" XDG_RUNTIME_DIR="$T/run" HOME="$T/home"
  export DONGLE_MONITOR_SYSFS_ROOT="$T/sys" TAVELO_LOG="$T/launches.log"
  unset DISPLAY WAYLAND_DISPLAY
  DEFAULTS="$T/config/com.example.e2e.plist"
  WORKSPACE="$T/data/E2ETavelo"
}
# e2e_profiles_bundle LABEL:copy|LABEL:launch...: the monitor bundle with one profile per
# argument, in order (PairingWizard1, 2, ...): the stick labelled LABEL, its application
# copied to the workspace before launch (copy) or launched where it is installed (launch).
e2e_profiles_bundle() {
  local n=0 arg copy xml='<?xml version="1.0" encoding="UTF-8"?>'$'\n''<QXFunConfig>'$'\n'
  for arg in "$@"; do
    n=$((n + 1))
    case ${arg##*:} in copy) copy=true ;; launch) copy=false ;; *) echo "FAIL - profile $arg"; exit 1 ;; esac
    xml+="  <PairingWizard$n Enabled=\"true\" CopyFile=\"$copy\" CheckUsbLabel=\"true\" LabelName=\"${arg%:*}\"/>"$'\n'
  done
  printf '%s</QXFunConfig>\n' "$xml" >"$T/profiles.xml"
  e2e_monitor_bundle <"$T/profiles.xml"
}
# The monitor bundle with one profile: the label LABEL, copied to the workspace before launch.
e2e_copy_profile_bundle() { e2e_profiles_bundle "$1:copy"; }
wifi_on() { mkdir -p "$T/sys/class/net/wlan0/phy80211"; }
wifi_off() { rm -rf "$T/sys/class/net/wlan0"; }

# An application bundle DIR/E2ETavelo.app whose program appends
# "Tavelo VERSION started: PATH, N argument(s): [..]" to $TAVELO_LOG.
# make_app DIR VERSION [CFBundleExecutable]
make_app() {
  local app="$1/E2ETavelo.app" exe=${3:-Tavelo}
  mkdir -p "$app/Contents/MacOS"
  cat >"$app/Contents/Info.plist" <<PLIST
<?xml version="1.0" encoding="UTF-8"?>
<plist version="1.0"><dict>
<key>CFBundleIdentifier</key><string>com.example.e2etavelo</string>
<key>CFBundleExecutable</key><string>$exe</string>
<key>CFBundleVersion</key><string>$2</string>
</dict></plist>
PLIST
  cat >"$app/Contents/MacOS/Tavelo" <<SCRIPT
#!/bin/sh
line="Tavelo $2 started: \$0, \$# argument(s):"
for a in "\$@"; do line="\$line [\$a]"; done
echo "\$line" >>"\$TAVELO_LOG"
SCRIPT
  chmod 755 "$app/Contents/MacOS/Tavelo"
}

# make_ext4 LABEL IMAGE SOURCE_DIR [SIZE] [mkfs options...]: an ext4 image holding SOURCE_DIR.
make_ext4() {
  local label=$1 image=$2 src=$3 size=${4:-8M}
  shift 4 2>/dev/null || shift $#
  rm -f "$image"
  truncate -s "$size" "$image"
  mkfs.ext4 -q -F ${label:+-L "$label"} "$@" -d "$src" "$image" || { echo "FAIL - mkfs.ext4 $label"; exit 1; }
}
attach() {  # IMAGE DIR [mount options]
  mkdir -p "$2" && mount -o "loop${3:+,$3}" "$1" "$2" && MOUNTS+=("$2")
}
detach() { umount "$1"; }
# Detaches a loop device of this test only: the number may already serve another test.
# A FUSE driver may still hold the device for a moment; the kernel frees it when it closes.
detach_loop() {
  case $(losetup -n -O BACK-FILE "$1" 2>/dev/null) in
    "$T"/*) losetup -d "$1" 2>/dev/null ;;
  esac
  return 0
}
# detach_fuse DIR: unmounts a stick of attach_fuse and frees its loop device.
detach_fuse() {
  local dev
  dev=$(findmnt -n -o SOURCE --mountpoint "$1") && umount "$1" && detach_loop "$dev"
}

# Sticks in the field's own file systems, served by their FUSE drivers from a loop device
# (this kernel may have no vfat module). FAT and exFAT hold no symbolic links.
# make_fat LABEL IMAGE SOURCE_DIR: mkfs.vfat -n, filled with mcopy.
make_fat() {
  rm -f "$2" && truncate -s 16M "$2"
  mkfs.vfat -n "$1" "$2" >/dev/null && mcopy -s -i "$2" "$3"/* ::/ ||
    { echo "FAIL - mkfs.vfat/mcopy $1"; exit 1; }
}
# make_exfat LABEL IMAGE SOURCE_DIR and make_ntfs ...: the file system made with its mkfs,
# filled through its FUSE driver in a mount namespace of its own, where no running monitor
# sees the stick.
make_exfat() { _make_fuse_stick exfat "$@"; }
make_ntfs() { _make_fuse_stick ntfs "$@"; }
_make_fuse_stick() {
  local kind=$1 label=$2 image=$3 src=$4 driver
  rm -f "$image" && truncate -s 16M "$image"
  case $kind in
    exfat) mkfs.exfat -L "$label" "$image" >/dev/null && driver=mount.exfat-fuse ;;
    ntfs) mkfs.ntfs -q -F -L "$label" "$image" >/dev/null 2>&1 && driver=ntfs-3g ;;
  esac || { echo "FAIL - mkfs.$kind $label"; exit 1; }
  unshare -m --propagation private bash -c '
    dev=$(losetup -f --show "$1") || exit 1
    mkdir -p "$2" && "$4" "$dev" "$2" >/dev/null 2>&1 && cp -r "$3"/. "$2"/ && umount "$2"
    rc=$?; losetup -d "$dev"; exit $rc' fill "$image" "$T/fill-$kind" "$src" "$driver" ||
    { echo "FAIL - filling the $kind stick $label"; exit 1; }
}
# attach_fuse fat|exfat|ntfs IMAGE DIR [driver options]: the image on a new loop device,
# mounted by the FUSE driver with the loop device as its source (fuseblk for exFAT and NTFS,
# fuse.vfat for FAT, which is read-only: fusefat writes only with the "rw+" option).
attach_fuse() {
  local kind=$1 image=$2 dir=$3 opts=${4:-} dev
  dev=$(losetup -f --show "$image") || return 1
  LOOPS+=("$dev")
  mkdir -p "$dir" || return 1
  case $kind in
    fat) fusefat -o "ro,fsname=$dev,subtype=vfat${opts:+,$opts}" "$dev" "$dir" >/dev/null 2>&1 ;;
    exfat) mount.exfat-fuse ${opts:+-o "$opts"} "$dev" "$dir" >/dev/null 2>&1 ;;
    ntfs) ntfs-3g ${opts:+-o "$opts"} "$dev" "$dir" >/dev/null 2>&1 ;;
  esac || { echo "FAIL - $kind mount of $image on $dev"; return 1; }
  MOUNTS+=("$dir")
  wait_for mountpoint -q "$dir"
}

# Starts the monitor and waits until it has taken over its signals and watches the mount
# table (its "started with bundle" line comes after both).
start_monitor() {
  "$MONITOR" --bundle "$T/Monitor.app" 2>>"$T/monitor.log" &
  PID=$!
  wait_for grep -qa "dongle-monitor\[$PID\] dongle-monitor .* started with bundle" "$T/monitor.log"
}
stop_monitor() {
  kill -TERM "$PID"; wait "$PID"; local rc=$?; PID=""; return $rc
}
monitor_alive() { [ -n "$PID" ] && kill -0 "$PID" 2>/dev/null; }
no_zombies() { ! ps --ppid "$PID" -o stat= | grep -q Z; }
plist_value() {  # FILE KEY: the text of the element after <key>KEY</key>
  [ -f "$1" ] || return 0
  tr -d '\n\t' <"$1" | sed -n "s|.*<key>$2</key>[[:space:]]*<[a-z]*>\([^<]*\)</[a-z]*>.*|\1|p"
}
# Every line the monitor wrote is one log line (stamp, program, pid) or a line of the test
# application's own output.
log_lines_whole() {
  ! grep -avE '^[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2}\.[0-9]{3} dongle-monitor\[[0-9]+\] |^Tavelo ' \
    "$T/monitor.log"
}

e2e_finish() {
  echo
  echo "$(basename "$0" .sh): $passed passed, $failed failed"
  if [ $failed -ne 0 ]; then
    echo "--- monitor log (last 200 lines)"; tail -n 200 "$T/monitor.log"
    # A script's own account of what it ran the monitor under, when it has one.
    if declare -F e2e_failure_report >/dev/null; then e2e_failure_report; fi
    exit 1
  fi
  exit 0
}

# check_json NAME TEXT STATUS command...: the command (a `--check` run) again with --json
# gives the exit status STATUS of the text report TEXT and one document valid against its
# schema that says what TEXT says: the same result, its dongle and profile, and each
# blocker's line.
check_json() {
  local what=$1 text=$2 status=$3 rc=0
  shift 3
  "$@" --json >"$text.json" 2>"$text.json.err" || rc=$?
  check "$what --json: exit status $status" test "$rc" -eq "$status"
  check "$what --json: valid, and as the text report" python3 - \
    "$(dirname "${BASH_SOURCE[0]}")/../../docs/dongle-monitor-check-1.schema.json" "$text.json" "$text" <<'PY'
import json, sys, jsonschema
schema = json.load(open(sys.argv[1]))
jsonschema.Draft202012Validator.check_schema(schema)
doc = json.load(open(sys.argv[2]))
jsonschema.Draft202012Validator(schema).validate(doc)
text = open(sys.argv[3], "rb").read().decode("utf-8", "backslashreplace").splitlines()
result = doc["result"]
if result["launches"]:
    want = ["Result: a dongle would launch now: %s with profile %d" % (result["volume"], result["profile"])]
else:
    want = ["Result: nothing would launch now:"] + ["  - " + b["reason"] for b in result["blockers"]]
got = text[[i for i, line in enumerate(text) if line.startswith("Result: ")][-1]:]
if got != want:
    sys.exit("text %r, document %r" % (got, want))
PY
}
