#!/usr/bin/env bash
# Signed bundles end to end, what changes: a workspace copy is started only when it was made
# from the dongle's list as it verifies now; a program that changes on the stick while it is
# plugged never runs; settings that the user can change launch nothing.
#   signed_changes_e2e.sh DONGLE_MONITOR FEATURESET DEMO_DIR
set -uo pipefail
source "$(dirname "$0")/e2e_lib.sh"
source "$(dirname "$0")/signed_lib.sh"
signed_init "$@"
start_signed_monitor
stick signed-signify signify
stick signed-featureset featureset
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
check "withdrawn key, cached copy: refused" wait_for log_has "Refused $T/mnt/signed-signify/$L/$APP: key withdrawn"
unplug signed-signify
check "withdrawn key, cached copy: not started" launches_are "$n"
rm "$S/revoked-keys.d/sk.pub"

# --- a program that changes on the stick while it is plugged never runs ---------------------------
# The stick is changed between a signed program and another one over and over while it is
# plugged and replugged; whatever the timing, only the signed program may ever start.
stick flip featureset
cp "$T/s-flip/$APP/Contents/MacOS/Tavelo" "$T/good-program"
{ cat "$T/good-program"; echo 'echo EVIL >>"$TAVELO_LOG"'; } >"$T/evil-program"
mnt=$T/mnt/flip/$L/$APP/Contents/MacOS
# The changes stop while the stick is pulled (it would be busy) and go on once it is back.
touch "$T/flipping"
( i=0
  while [ -e "$T/flipping" ]; do
    if [ -e "$T/flip-on" ] && [ -d "$mnt" ]; then
      # One change per turn, so that the stick is pulled with either program on it.
      if [ $((i % 2)) -eq 0 ]; then program=$T/evil-program; else program=$T/good-program; fi
      cp "$program" "$mnt/.t" 2>/dev/null && mv -f "$mnt/.t" "$mnt/Tavelo" 2>/dev/null
      i=$((i + 1))
      echo >>"$T/flips"
      sleep 0.02
    else
      touch "$T/flip-paused"
      sleep 0.01
    fi
  done ) &
flipper=$!
make_ext4 "$L" "$T/flip.img" "$T/s-flip" 8M
outcomes=0
for round in 1 2 3 4 5 6 7 8 9 10; do
  fresh_workspace
  n=$(log_count "Send msg to Tavelo") r=$(log_count "Refused ")
  touch "$T/flip-on"
  attach "$T/flip.img" "$T/mnt/flip/$L" || break
  ended() { count_above "Send msg to Tavelo" "$n" || count_above "Refused " "$r"; }
  wait_for ended && outcomes=$((outcomes + 1))
  rm -f "$T/flip-on" "$T/flip-paused"
  wait_for test -e "$T/flip-paused"
  unplug flip
done
rm -f "$T/flipping"; wait "$flipper" 2>/dev/null
echo "# a changing program: $(count_lines "$T/flips") changes, $(log_count "Refused $T/mnt/flip/") refusals, $(count_lines "$T/launches.log") launches in all"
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
