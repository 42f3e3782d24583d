#!/usr/bin/env bash
# Signed bundles end to end, what launches and what is refused: the monitor runs as an
# ordinary user with keys pinned in a settings folder of root's; sticks are real ext4 and
# FUSE exFAT mounts. What signify, minisign (both forms) and featureset sign launches;
# everything else is refused with its line and an alert and leaves nothing in the workspace;
# after a refusal a properly signed dongle launches.
#   signed_e2e.sh DONGLE_MONITOR FEATURESET DEMO_DIR
set -uo pipefail
source "$(dirname "$0")/e2e_lib.sh"
source "$(dirname "$0")/signed_lib.sh"
signed_init "$@"
start_signed_monitor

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


check "every line whole" log_lines_whole
stop_monitor
check "the monitor stops with status 0" test $? -eq 0
e2e_finish
