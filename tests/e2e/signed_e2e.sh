#!/usr/bin/env bash
# Signed bundles end to end: the monitor runs as an ordinary user with keys pinned in a
# settings folder of root's; sticks are real ext4 and FUSE exFAT mounts. What signify,
# minisign (both forms) and featureset sign launches; everything else is refused with its
# line and an alert, and leaves nothing in the workspace; a program that changes on the
# stick while it is plugged never runs; unsafe settings launch nothing.
#   signed_e2e.sh DONGLE_MONITOR FEATURESET DEMO_DIR
set -uo pipefail
MONITOR=$1 FEATURESET=$2 DEMO=$3

source "$(dirname "$0")/e2e_lib.sh"
e2e_init "$MONITOR" "$FEATURESET" "$DEMO" setpriv mkfs.exfat mount.exfat-fuse signify-openbsd minisign
[ -c /dev/fuse ] || { echo "SKIPPED: no /dev/fuse"; exit 77; }

U=2001
while getent passwd "$U" >/dev/null || getent group "$U" >/dev/null; do U=$((U + 1)); done
as_user() { setpriv --reuid="$U" --regid="$U" --clear-groups "$@"; }
as_user test -x "$MONITOR" || { echo "SKIPPED: uid $U cannot run $MONITOR"; exit 77; }

e2e_copy_profile_bundle SIGNED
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
# plug NAME [exfat]: the stick as a new mount at $T/mnt/NAME, labelled SIGNED.
plug() {
  if [ "${2:-}" = exfat ]; then
    make_exfat SIGNED "$T/$1.img" "$T/s-$1" && attach_fuse exfat "$T/$1.img" "$T/mnt/$1" "uid=$U,gid=$U"
  else
    make_ext4 SIGNED "$T/$1.img" "$T/s-$1" 8M && attach "$T/$1.img" "$T/mnt/$1"
  fi
}
unplug() {
  local n
  n=$(log_count "Unmouted arrival- volumeName: SIGNED")
  if [ "${2:-}" = exfat ]; then detach_fuse "$T/mnt/$1"; else detach "$T/mnt/$1"; fi
  wait_for test "$(log_count "Unmouted arrival- volumeName: SIGNED")" -gt "$n"
}
workspace_empty() { [ -z "$(find "$WORKSPACE" -mindepth 1 -print -quit 2>/dev/null)" ]; }
fresh_workspace() { rm -rf "$WORKSPACE"; }

# launched NAME [exfat]: plugged, copied after the checks, launched from the workspace.
launched() {
  local n alerts
  n=$(launches); alerts=$(log_count "$NOT_APPROVED")
  fresh_workspace
  plug "$@" || { bad "$1: plugged"; return; }
  check "$1: launched from the workspace" wait_for launches_are $((n + 1))
  check "$1: the workspace program ran" \
    grep -qF "started: $WORKSPACE/$APP/Contents/MacOS/Tavelo," "$T/launches.log"
  check "$1: no refusal" test "$(log_count "$NOT_APPROVED")" -eq "$alerts" -a "$(log_count "Refused ")" -eq "$refusals"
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
  check "$name: refused: $reason" wait_for log_has "Refused $T/mnt/$name/$APP: $reason"
  check "$name: one alert" wait_for test "$(log_count "$NOT_APPROVED")" -eq $((alerts + 1))
  unplug "$name" "$@"
  check "$name: the dongle stayed active" \
    test "$(grep -c "Unmouted arrival- volumeName: SIGNED, DongleVolumeName: SIGNED" "$T/monitor.log")" -ge 1
  check "$name: not launched" launches_are "$n"
  check "$name: nothing in the workspace" workspace_empty
  refusals=$((refusals + 1))
}
refusals=0

setpriv --reuid="$U" --regid="$U" --clear-groups "$MONITOR" --bundle "$T/Monitor.app" 2>>"$T/monitor.log" &
PID=$!
check "the monitor starts as uid $U" \
  wait_for grep -qa "dongle-monitor\[$PID\] dongle-monitor .* started with bundle" "$T/monitor.log"
check "start-up names the pinned keys" wait_for log_has "Signed bundles: 4 pinned key(s) in $S/trusted-keys.d"

# --- what launches ----------------------------------------------------------------------------
stick signed-featureset featureset; launched signed-featureset
stick signed-signify signify; launched signed-signify
stick signed-minisign minisign; launched signed-minisign
stick signed-legacy minisign-legacy; launched signed-legacy
stick signed-exfat signify; launched signed-exfat exfat

# --- what is refused --------------------------------------------------------------------------
stick unsigned none; refused unsigned "not signed"
stick wrong-key stranger; refused wrong-key "signed by an unknown key"
stick revoked old; refused revoked "key withdrawn"
stick byte featureset
printf 'X' | dd of="$T/s-byte/$APP/Contents/MacOS/Tavelo" bs=1 seek=12 conv=notrunc status=none
refused byte "$APP/Contents/MacOS/Tavelo does not match"
stick byte-exfat signify
printf 'X' | dd of="$T/s-byte-exfat/$APP/Contents/MacOS/Tavelo" bs=1 seek=12 conv=notrunc status=none
refused byte-exfat "$APP/Contents/MacOS/Tavelo does not match" exfat
stick extra featureset; echo extra >"$T/s-extra/$APP/Contents/extra"
refused extra "$APP/Contents/extra is not listed"
stick missing featureset; rm "$T/s-missing/$APP/Contents/Resources/data.txt"
refused missing "$APP/Contents/Resources/data.txt is missing"
stick link featureset; ln -s /bin/sh "$T/s-link/$APP/Contents/MacOS/helper"
refused link "$APP/Contents/MacOS/helper is not listed (a symbolic link)"
stick parent signify
printf 'SHA256 (%s/../x) = %064d\n' "$APP" 0 >>"$T/s-parent/$APP.manifest"
rm "$T/s-parent/$APP.manifest.sig"; signify-openbsd -S -s "$K/sk.sec" -m "$T/s-parent/$APP.manifest"
refused parent "$APP.manifest is malformed: line 4: $APP/../x leaves the bundle"
stick other signify; stick other-b signify 2.0
cp "$T/s-other-b/$APP.manifest.sig" "$T/s-other/$APP.manifest.sig"
refused other "the signature does not match $APP.manifest"
# A COPYFILE marker forces a copy, never an unchecked one.
stick marker featureset; touch "$T/s-marker/COPYFILE"; echo extra >"$T/s-marker/$APP/Contents/extra"
refused marker "$APP/Contents/extra is not listed"

# --- after a refusal, a properly signed dongle launches ------------------------------------------
launched signed-featureset

# --- a workspace copy is started only when made from the stick's signed list --------------------
# A copy of the same version from before the keys were pinned: copied again, checked.
fresh_workspace
as_user mkdir -p "$WORKSPACE" && make_app "$T/old-copy" 1.0 && echo 'echo UNCHECKED >>"$TAVELO_LOG"' \
  >>"$T/old-copy/$APP/Contents/MacOS/Tavelo" && cp -r "$T/old-copy/$APP" "$WORKSPACE/" && chown -R "$U:$U" "$WORKSPACE"
n=$(launches)
plug signed-signify
check "equal version, no record: launched" wait_for launches_are $((n + 1))
check "equal version, no record: copied again first" not grep -q UNCHECKED "$T/launches.log"
unplug signed-signify
# The record stays, the key is then withdrawn: the cached copy is not started either.
cp "$K/sk.pub" "$S/revoked-keys.d/"
n=$(launches)
plug signed-signify
check "withdrawn key, cached copy: refused" wait_for log_has "Refused $T/mnt/signed-signify/$APP: key withdrawn"
unplug signed-signify
check "withdrawn key, cached copy: not started" launches_are "$n"
rm "$S/revoked-keys.d/sk.pub"

# --- a program that changes on the stick while it is plugged never runs ---------------------------
# The stick is changed between a signed program and another one over and over while it is
# plugged and replugged; whatever the timing, only the signed program may ever start.
stick flip featureset
cp "$T/s-flip/$APP/Contents/MacOS/Tavelo" "$T/good-program"
{ cat "$T/good-program"; echo 'echo EVIL >>"$TAVELO_LOG"'; } >"$T/evil-program"
mnt=$T/mnt/flip/$APP/Contents/MacOS
touch "$T/flipping"
( while [ -e "$T/flipping" ]; do
    if [ -d "$mnt" ]; then
      cp "$T/evil-program" "$mnt/.t" 2>/dev/null && mv -f "$mnt/.t" "$mnt/Tavelo" 2>/dev/null
      cp "$T/good-program" "$mnt/.t" 2>/dev/null && mv -f "$mnt/.t" "$mnt/Tavelo" 2>/dev/null
    else
      sleep 0.01
    fi
  done ) &
flipper=$!
make_ext4 SIGNED "$T/flip.img" "$T/s-flip" 8M
outcomes=0
for round in 1 2 3 4 5 6 7 8 9 10; do
  fresh_workspace
  n=$(log_count "Send msg to Tavelo") r=$(log_count "Refused ")
  attach "$T/flip.img" "$T/mnt/flip" || break
  wait_for test "$(log_count "Send msg to Tavelo")" -gt "$n" -o "$(log_count "Refused ")" -gt "$r" &&
    outcomes=$((outcomes + 1))
  unplug flip
done
rm -f "$T/flipping"; wait "$flipper" 2>/dev/null
check "a changing program: every plug ended in a launch or a refusal" test "$outcomes" -eq 10
check "a changing program: the changed one never ran" not grep -q EVIL "$T/launches.log"

# --- settings that a user can change: nothing launches ---------------------------------------------
chown "$U" "$S/trusted-keys.d"
n=$(launches)
refused signed-featureset "the administrator's settings are unsafe: $S/trusted-keys.d: owned by uid $U, not root"
chown root "$S/trusted-keys.d"

check "every line whole" log_lines_whole
stop_monitor
check "the monitor stops with status 0" test $? -eq 0
e2e_finish
