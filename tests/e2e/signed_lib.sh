# Shared set-up of the signed-bundle scripts (sourced after e2e_lib.sh): an ordinary uid for
# the monitor, the administrator's keys pinned in a settings folder of root's, sticks signed
# by featureset, signify or minisign on ext4 or FUSE exFAT, and the checks of a launch and of
# a refusal.
#   source signed_lib.sh; signed_init DONGLE_MONITOR FEATURESET DEMO_DIR

signed_init() {
e2e_own_namespace "$1" "$2" "$3"
e2e_init "$1" "$2" "$3" setpriv mkfs.exfat mount.exfat-fuse signify-openbsd minisign
[ -c /dev/fuse ] || { echo "SKIPPED: no /dev/fuse"; exit 77; }

U=2001
while getent passwd "$U" >/dev/null || getent group "$U" >/dev/null; do U=$((U + 1)); done
as_user() { setpriv --reuid="$U" --regid="$U" --clear-groups "$@"; }
as_user test -x "$MONITOR" || { echo "FAIL - uid $U cannot run $MONITOR"; exit 1; }

# A label of this run only: the mounts of other runs on this machine, which every monitor
# sees, do not concern this one.
L=SG$(printf %05d $((RANDOM)))
e2e_copy_profile_bundle "$L"
chmod 755 "$T"
chown -R "$U:$U" "$T/config" "$T/data" "$T/run" "$T/home"
chmod 700 "$T/config" "$T/data" "$T/run" "$T/home"
: >"$T/launches.log" && chown "$U:$U" "$T/launches.log"
APP=E2ETavelo.app
NOT_APPROVED="ALERT: The application on this dongle is not approved by your administrator"

# --- the administrator's keys ---------------------------------------------------------------
K=$T/keys
mkdir -p "$K" && chmod 700 "$K"
"$FEATURESET" keygen "$K/admin" >/dev/null
"$FEATURESET" keygen "$K/old" >/dev/null
"$FEATURESET" keygen "$K/stranger" >/dev/null
signify-openbsd -G -n -p "$K/sk.pub" -s "$K/sk.sec"
minisign -G -W -p "$K/mk.pub" -s "$K/mk.key" >/dev/null
S=$T/settings
mkdir -p "$S/trusted-keys.d" "$S/revoked-keys.d"
cp "$K/admin.pub" "$K/old.pub" "$K/sk.pub" "$K/mk.pub" "$S/trusted-keys.d/"
cp "$K/old.pub" "$S/revoked-keys.d/"
chmod 755 "$S" "$S/trusted-keys.d" "$S/revoked-keys.d"
chmod 644 "$S"/*/*.pub
export DONGLE_MONITOR_SETTINGS_DIR=$S
}

# --- sticks -----------------------------------------------------------------------------------
# stick NAME SIGNER [VERSION]: $T/s-NAME holding the application, listed and signed.
stick() {
  local dir=$T/s-$1 signer=$2
  rm -rf "$dir" && make_app "$dir" "${3:-1.0}"
  mkdir -p "$dir/$APP/Contents/Resources" && echo data >"$dir/$APP/Contents/Resources/data.txt"
  case $signer in
    featureset|old|stranger)
      local key=$K/admin.sec
      [ "$signer" = featureset ] || key=$K/$signer.sec
      "$FEATURESET" sign "$dir/$APP" --key "$key" >/dev/null ;;
    signify|minisign|minisign-legacy)
      (cd "$dir" && find "$APP" -type f | LC_ALL=C sort | xargs sha256sum --tag >"$APP.manifest")
      case $signer in
        signify) signify-openbsd -S -s "$K/sk.sec" -m "$dir/$APP.manifest" ;;
        minisign) minisign -S -s "$K/mk.key" -m "$dir/$APP.manifest" >/dev/null ;;
        minisign-legacy) minisign -S -l -s "$K/mk.key" -m "$dir/$APP.manifest" >/dev/null ;;
      esac ;;
    none) ;;
  esac
}
# plug NAME [exfat]: the stick labelled $L as a new mount at $T/mnt/NAME/$L (a FUSE
# driver answers no label request: the user's monitor then names the volume after the mount
# point, as with udisks2).
plug() {
  if [ "${2:-}" = exfat ]; then
    make_exfat "$L" "$T/$1.img" "$T/s-$1" && attach_fuse exfat "$T/$1.img" "$T/mnt/$1/$L" "uid=$U,gid=$U"
  else
    make_ext4 "$L" "$T/$1.img" "$T/s-$1" 8M && attach "$T/$1.img" "$T/mnt/$1/$L"
  fi
}
count_above() { [ "$(log_count "$1")" -gt "$2" ]; }
unplug() {
  local n
  n=$(log_count "Unmouted arrival- volumeName: $L")
  if [ "${2:-}" = exfat ]; then detach_fuse "$T/mnt/$1/$L"; else detach "$T/mnt/$1/$L"; fi
  wait_for count_above "Unmouted arrival- volumeName: $L" "$n"
}
workspace_empty() { [ -z "$(find "$WORKSPACE" -mindepth 1 -print -quit 2>/dev/null)" ]; }
fresh_workspace() { rm -rf "$WORKSPACE"; }

# launched NAME [exfat]: plugged, copied after the checks, launched from the workspace.
launched() {
  local n alerts
  n=$(launches); alerts=$(log_count "$NOT_APPROVED") r=$(log_count "Refused ")
  fresh_workspace
  plug "$@" || { bad "$1: plugged"; return; }
  check "$1: launched from the workspace" wait_for launches_are $((n + 1))
  check "$1: the workspace program ran" \
    grep -qF "started: $WORKSPACE/$APP/Contents/MacOS/Tavelo," "$T/launches.log"
  check "$1: no refusal" test "$(log_count "$NOT_APPROVED")" -eq "$alerts" -a "$(log_count "Refused ")" -eq "$r"
  check "$1: the list's digest kept beside the copy" \
    test "$(cat "$WORKSPACE/.$APP.manifest-sha256" 2>/dev/null)" = \
         "$(sha256sum <"$T/s-$1/$APP.manifest" | cut -d' ' -f1)"
  unplug "$@"
}
# refused NAME REASON [exfat]: the line "Refused <bundle>: REASON", one alert, no launch,
# nothing in the workspace; the dongle stayed the active one until it was pulled.
refused() {
  local name=$1 reason=$2 n alerts
  shift 2
  n=$(launches); alerts=$(log_count "$NOT_APPROVED")
  fresh_workspace
  plug "$name" "$@" || { bad "$name: plugged"; return; }
  check "$name: refused: $reason" wait_for log_has "Refused $T/mnt/$name/$L/$APP: $reason"
  check "$name: one alert" wait_for log_count_is "$NOT_APPROVED" $((alerts + 1))
  unplug "$name" "$@"
  check "$name: the dongle stayed active" \
    test "$(grep -c "Unmouted arrival- volumeName: $L, DongleVolumeName: $L" "$T/monitor.log")" -ge 1
  check "$name: not launched" launches_are "$n"
  check "$name: nothing in the workspace" workspace_empty
}

# Starts the monitor as the user and waits until it names the pinned keys.
start_signed_monitor() {
  setpriv --reuid="$U" --regid="$U" --clear-groups "$MONITOR" --bundle "$T/Monitor.app" 2>>"$T/monitor.log" &
  PID=$!
  check "the monitor starts as uid $U" \
    wait_for grep -qa "dongle-monitor\\[$PID\\] dongle-monitor .* started with bundle" "$T/monitor.log"
  check "start-up names the pinned keys" wait_for log_has "Signed bundles: 4 pinned key(s) in $S/trusted-keys.d"
}
