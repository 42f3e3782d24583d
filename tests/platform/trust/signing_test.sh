#!/usr/bin/env bash
# featureset keygen/sign/verify with the stock signify-openbsd and minisign: what they sign,
# featureset verifies; what featureset signs, they verify. Then what verify must refuse.
set -euo pipefail
tool=$(realpath "$1")
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
failures=0

for t in signify-openbsd minisign python3; do
  command -v "$t" >/dev/null || { echo "SKIP: $t is not installed (scripts/deps.sh)"; exit 0; }
done

# The kind of the first problem `verify --json` names, by case; a verify case not in the
# table is one that verifies.
declare -A KIND_OF=(
  [unsigned]=not-signed ["list without signature"]=not-signed ["unknown key"]=unknown-key
  ["one byte changed"]=mismatch ["extra file"]=not-listed ["missing file"]=missing
  ["symlink added"]=not-listed ["listed file replaced by a link"]=not-regular
  ["manifest naming ../x"]=malformed-list ["signature for another bundle"]=other-list
  ["detached signature for another bundle"]=bad-signature ["another bundle's signed list"]=malformed-list
  ["manifest is a link"]=unreadable ["withdrawn key"]=key-withdrawn ["the last key withdrawn"]=key-withdrawn
  ["an unsafe key file after a good one"]=unsafe-settings ["unsafe settings"]=unsafe-settings
  ["no keys pinned"]=no-pinned-keys ["minisign's trusted comment is signed"]=bad-signature
  ["verify: a file name with controls"]=not-listed
  ["verify: a list line holding NUL and controls"]=malformed-list
  ["verify: quotes, bidi controls and bytes outside UTF-8"]=not-listed
  ["a key folder without keys"]=no-keys ["program not listed"]=program-not-listed
)
schema=$here/../../../docs/featureset-verify-1.schema.json

# verify_json NAME STATUS command...: the command again with --json gives the same exit
# status and one document on standard output alone, valid against its schema, whose
# problems (or verdict) say what the text lines said, line for line.
verify_json() {
  local name=$1 status=$2 rc=0
  shift 2
  "$@" >text.out 2>&1 || true
  "$@" --json >json.out 2>json.err || rc=$?
  if [ "$rc" != "$status" ] || [ -s json.err ] || ! python3 - "$schema" json.out text.out "$status" "${KIND_OF[$name]:-}" <<'PY'
import json, sys, jsonschema
schema_file, doc_file, text_file, status, kind = sys.argv[1:]
schema = json.load(open(schema_file))
jsonschema.Draft202012Validator.check_schema(schema)
doc = json.load(open(doc_file))
jsonschema.Draft202012Validator(schema).validate(doc)
assert doc["verified"] == (status == "0"), doc
problems = doc["problems"]
if kind:
    assert problems and problems[0]["problem"] == kind, (kind, problems)
if doc["verified"]:
    lines = ["%s: verified, %d files, signed with key %s (%s) in %s"
             % (doc["bundle"], doc["files"], doc["key"], doc["key_file"], doc["signature_file"])]
else:
    lines = ["featureset: %s: %s" % (p["file"], p["reason"]) for p in problems]
# The text lines pass bytes above 0x9f outside UTF-8 as they are, the document as \xNN.
text = open(text_file, "rb").read().decode("utf-8", "backslashreplace").splitlines()
assert lines == text, (lines, text)
PY
  then
    echo "FAIL $name --json: status $rc (want $status), output:"; cat json.out json.err
    failures=$((failures + 1))
  else
    echo "ok   $name --json"
  fi
}

# expect NAME STATUS PATTERN command...: the exit status, and a line of the output (both
# streams) that matches PATTERN (grep -E); PATTERN "" checks the status only. A verify
# command is checked with --json too.
expect() {
  local name=$1 status=$2 pattern=$3 out rc=0
  shift 3
  out=$("$@" 2>&1) || rc=$?
  if [ "$rc" != "$status" ] || { [ -n "$pattern" ] && ! grep -qE -- "$pattern" <<<"$out"; }; then
    echo "FAIL $name: status $rc (want $status), output:"; printf '%s\n' "$out"
    failures=$((failures + 1))
  else
    echo "ok   $name"
  fi
  if [[ " $* " == *" verify "* ]] && [ "$status" != 2 ]; then verify_json "$name" "$status" "$@"; fi
}

# A fresh copy of the demo application, unsigned.
fresh() {
  rm -rf stick && mkdir -p stick
  cp -r "$here/../../../demo/Tavelo.app" stick/
  printf 'resource\n' > stick/Tavelo.app/Contents/data.txt
}

mkdir keys
signify-openbsd -G -n -p sk.pub -s sk.sec -c "signify admin"
minisign -G -W -p mk.pub -s mk.key >/dev/null
expect "keygen" 0 "^admin.pub: public key [0-9A-F]{16} " "$tool" keygen admin
expect "keygen never replaces a key" 1 "admin.sec: File exists" "$tool" keygen admin
[ "$(stat -c %a admin.sec)" = 600 ] || { echo "FAIL admin.sec mode $(stat -c %a admin.sec)"; failures=$((failures + 1)); }
cp sk.pub mk.pub admin.pub keys/

# 1. What featureset signs, the stock tool verifies: the signature and every checksum.
fresh
expect "sign" 0 "3 files, signed with key" "$tool" sign stick/Tavelo.app --key admin.sec
expect "signify -V accepts featureset's signature" 0 "Signature Verified" \
  signify-openbsd -V -p admin.pub -m stick/Tavelo.app.manifest
expect "signify -C accepts featureset's list" 0 "Tavelo.app/Contents/MacOS/Tavelo: OK" \
  sh -c 'cd stick && signify-openbsd -C -p ../admin.pub -x Tavelo.app.manifest.sig'
expect "verify featureset's own" 0 "verified, 3 files, signed with key" "$tool" verify stick/Tavelo.app --keys keys
expect "the list is sha256sum's" 0 "" sh -c 'cd stick && sha256sum --strict -c Tavelo.app.manifest'

# 2. What the stock tools sign, featureset verifies.
fresh
(cd stick && find Tavelo.app -type f | LC_ALL=C sort | xargs sha256sum --tag > Tavelo.app.manifest)
signify-openbsd -S -s sk.sec -m stick/Tavelo.app.manifest
expect "signify's signature" 0 "verified, 3 files" "$tool" verify stick/Tavelo.app --keys keys
rm stick/Tavelo.app.manifest.sig
signify-openbsd -S -e -s sk.sec -m stick/Tavelo.app.manifest -x stick/Tavelo.app.manifest.sig
expect "signify's embedded signature" 0 "verified, 3 files" "$tool" verify stick/Tavelo.app --keys keys
rm stick/Tavelo.app.manifest.sig
minisign -S -s mk.key -m stick/Tavelo.app.manifest -t "release 1" >/dev/null
expect "minisign's prehashed signature" 0 "in Tavelo.app.manifest.minisig" "$tool" verify stick/Tavelo.app --keys keys
minisign -S -l -s mk.key -m stick/Tavelo.app.manifest >/dev/null
expect "minisign's legacy signature" 0 "in Tavelo.app.manifest.minisig" "$tool" verify stick/Tavelo.app --keys keys
sed -i 's/^trusted comment: .*/trusted comment: edited/' stick/Tavelo.app.manifest.minisig
expect "minisign's trusted comment is signed" 1 "the signature does not match Tavelo.app.manifest" \
  "$tool" verify stick/Tavelo.app --keys keys

# 3. Secret keys featureset cannot use.
python3 - <<'PY'
import os, pty, time
pid, fd = pty.fork()
if pid == 0:
    os.execvp("signify-openbsd", ["signify-openbsd", "-G", "-p", "pp.pub", "-s", "pp.sec"])
for _ in range(2):
    time.sleep(0.5)
    os.write(fd, b"passphrase\n")
deadline = time.time() + 30
while time.time() < deadline:
    try:
        if not os.read(fd, 1024):
            break
    except OSError:
        break
os.waitpid(pid, 0)
PY
expect "a passphrase key is refused naming signify" 1 "pp.sec: .*passphrase.*signify-openbsd -G -n" \
  "$tool" sign stick/Tavelo.app --key pp.sec
expect "a minisign secret key is refused" 1 "not a signify secret key" "$tool" sign stick/Tavelo.app --key mk.key
expect "a public key is no secret key" 1 "not a signify secret key" "$tool" sign stick/Tavelo.app --key sk.pub

# 4. What verify refuses, one line per problem.
sign_fresh() { fresh; "$tool" sign stick/Tavelo.app --key admin.sec >/dev/null; }
sign_fresh; rm stick/Tavelo.app.manifest stick/Tavelo.app.manifest.sig
expect "unsigned" 1 "Tavelo.app: not signed$" "$tool" verify stick/Tavelo.app --keys keys
sign_fresh; rm stick/Tavelo.app.manifest.sig
expect "list without signature" 1 ": not signed$" "$tool" verify stick/Tavelo.app --keys keys
sign_fresh; mkdir other && cp sk.pub other/
expect "unknown key" 1 ": signed by an unknown key$" "$tool" verify stick/Tavelo.app --keys other
sign_fresh; printf '\x01' | dd of=stick/Tavelo.app/Contents/MacOS/Tavelo bs=1 seek=3 conv=notrunc status=none
expect "one byte changed" 1 "Tavelo.app/Contents/MacOS/Tavelo does not match$" "$tool" verify stick/Tavelo.app --keys keys
sign_fresh; echo extra > stick/Tavelo.app/Contents/extra
expect "extra file" 1 "Tavelo.app/Contents/extra is not listed$" "$tool" verify stick/Tavelo.app --keys keys
sign_fresh; rm stick/Tavelo.app/Contents/data.txt
expect "missing file" 1 "Tavelo.app/Contents/data.txt is missing$" "$tool" verify stick/Tavelo.app --keys keys
sign_fresh; ln -s /bin/sh stick/Tavelo.app/Contents/MacOS/helper
expect "symlink added" 1 "helper is not listed \(a symbolic link\)$" "$tool" verify stick/Tavelo.app --keys keys
sign_fresh; rm stick/Tavelo.app/Contents/data.txt; ln -s ../../../x stick/Tavelo.app/Contents/data.txt
expect "listed file replaced by a link" 1 "data.txt is a symbolic link, not a regular file$" "$tool" verify stick/Tavelo.app --keys keys
sign_fresh
printf 'SHA256 (Tavelo.app/../x) = %064d\n' 0 >> stick/Tavelo.app.manifest
rm stick/Tavelo.app.manifest.sig; signify-openbsd -S -s sk.sec -m stick/Tavelo.app.manifest
expect "manifest naming ../x" 1 "Tavelo.app.manifest is malformed: line 4: Tavelo.app/../x leaves the bundle" \
  "$tool" verify stick/Tavelo.app --keys keys
sign_fresh; mv stick/Tavelo.app.manifest.sig keep.sig; cp -r stick/Tavelo.app stick/Other.app
"$tool" sign stick/Other.app --key admin.sec >/dev/null; cp stick/Other.app.manifest.sig stick/Tavelo.app.manifest.sig
expect "signature for another bundle" 1 "embeds another list than Tavelo.app.manifest" "$tool" verify stick/Tavelo.app --keys keys
head -2 stick/Other.app.manifest.sig > stick/Tavelo.app.manifest.sig
expect "detached signature for another bundle" 1 "the signature does not match Tavelo.app.manifest" \
  "$tool" verify stick/Tavelo.app --keys keys
cp stick/Other.app.manifest stick/Tavelo.app.manifest; cp stick/Other.app.manifest.sig stick/Tavelo.app.manifest.sig
expect "another bundle's signed list" 1 "Other.app/Contents/Info.plist is not inside Tavelo.app" \
  "$tool" verify stick/Tavelo.app --keys keys
sign_fresh; ln -sf /etc/passwd stick/Tavelo.app.manifest
expect "manifest is a link" 1 "Tavelo.app.manifest: a symbolic link" "$tool" verify stick/Tavelo.app --keys keys

# 4b. Names from a stick reach the terminal escaped, on every path of sign and verify:
# nothing in the output is a control (C0 but the newline, DEL, C1 as UTF-8 or a stray byte).
expect_printable() {
  local name=$1 status=$2 pattern=$3 rc=0
  shift 3
  "$@" >output 2>&1 || rc=$?
  if ! python3 -c '
import sys
text = open("output", "rb").read().decode("utf-8", "surrogateescape")
sys.exit(any((ord(c) < 32 and c != "\n") or 0x7f <= ord(c) <= 0x9f or 0xdc80 <= ord(c) <= 0xdc9f for c in text))'; then
    echo "FAIL $name: control characters in the output:"; od -c output | head -20
    failures=$((failures + 1))
  elif [ "$rc" != "$status" ] || ! grep -qE -- "$pattern" output; then
    echo "FAIL $name: status $rc (want $status), output:"; cat output
    failures=$((failures + 1))
  else
    echo "ok   $name"
  fi
  if [[ " $* " == *" verify "* ]] && [ "$status" != 2 ]; then verify_json "$name" "$status" "$@"; fi
}
hostile=$'\e]0;owned\a\e[2J\xc2\x85\x9b31m'
escaped='\\x1b\]0;owned\\x07\\x1b\[2J\\xc2\\x85\\x9b31m'
sign_fresh; echo extra > "stick/Tavelo.app/Contents/$hostile"
expect_printable "verify: a file name with controls" 1 "Contents/${escaped} is not listed$" \
  "$tool" verify stick/Tavelo.app --keys keys
expect_printable "sign: a link named with controls" 1 "cannot be signed: .*${escaped}" \
  sh -c 'ln -sf x "$1" && "$2" sign stick/Tavelo.app --key admin.sec' sh "stick/Tavelo.app/Contents/MacOS/$hostile" "$tool"
# A bundle name cannot hold controls (a list cannot name it), the folder of the stick can.
rm -rf "S$hostile"; mkdir "S$hostile"; cp -r stick/Tavelo.app "S$hostile/"
rm "S$hostile/Tavelo.app/Contents/$hostile" "S$hostile/Tavelo.app/Contents/MacOS/$hostile"
expect_printable "sign: a stick's path with controls" 0 "^S${escaped}/Tavelo.app.manifest: 3 files" \
  "$tool" sign "S$hostile/Tavelo.app" --key admin.sec
expect_printable "verify: a stick's path with controls" 0 "^S${escaped}/Tavelo.app: verified, 3 files" \
  "$tool" verify "S$hostile/Tavelo.app" --keys keys
sign_fresh
printf 'SHA256 (Tavelo.app/a\0%s) = %064d\n' "$hostile" 0 >> stick/Tavelo.app.manifest
rm stick/Tavelo.app.manifest.sig; signify-openbsd -S -s sk.sec -m stick/Tavelo.app.manifest
expect_printable "verify: a list line holding NUL and controls" 1 "line 4: Tavelo.app/a\\\\x00${escaped} is not" \
  "$tool" verify stick/Tavelo.app --keys keys
# In the document too: quotes, a backslash and bidi controls come out as text, a byte
# outside UTF-8 as \xNN (the text line leaves a byte above 0x9f as it is).
sign_fresh; odd=$'q"b\\\u202eR\xffz'; echo extra > "stick/Tavelo.app/Contents/$odd"
expect "verify: quotes, bidi controls and bytes outside UTF-8" 1 'Contents/q"b\\\\xe2\\x80\\xaeR' \
  "$tool" verify stick/Tavelo.app --keys keys
"$tool" verify stick/Tavelo.app --keys keys --json >odd.json || true
if python3 -c '
import json, sys
p = json.load(open("odd.json"))["problems"][0]
raw = open("odd.json", "rb").read()
sys.exit(not (p["entry"] == "Contents/q\"b\\\\xe2\\x80\\xaeR\\xffz" and raw.isascii()))'; then
  echo "ok   verify --json: an odd name, escaped and ASCII"
else
  echo "FAIL verify --json: an odd name:"; cat odd.json; failures=$((failures + 1))
fi
expect_printable "usage: an option with controls" 2 "unknown option --${escaped}" "$tool" verify "--$hostile"

# 4c. sign replaces links planted at the destination, never writing through them: the new
# files get the mode the umask gives, the links' targets stay as they were.
sign_fresh; rm stick/Tavelo.app.manifest stick/Tavelo.app.manifest.sig
echo planted > target.list; chmod 4755 target.list
echo planted > target.sig; chmod 666 target.sig
ln -s ../target.list stick/Tavelo.app.manifest; ln -s ../target.sig stick/Tavelo.app.manifest.sig
expect "sign over planted links" 0 "3 files, signed with key" sh -c 'umask 027 && "$1" sign stick/Tavelo.app --key admin.sec' sh "$tool"
modes=$(stat -c '%F %a' stick/Tavelo.app.manifest stick/Tavelo.app.manifest.sig target.list target.sig | tr '\n' ' ')
contents=$(cat target.list target.sig | tr '\n' ' ')
if [ "$modes" != "regular file 640 regular file 640 regular file 4755 regular file 666 " ] || [ "$contents" != "planted planted " ]; then
  echo "FAIL sign over planted links: $modes / $contents"; failures=$((failures + 1))
else
  echo "ok   sign over planted links: replaced, mode from the umask, targets untouched"
fi
expect "verify after signing over links" 0 "verified, 3 files" "$tool" verify stick/Tavelo.app --keys keys

# 5. Without --keys: the administrator's folder, under its ownership rule.
sign_fresh
settings=$work/settings
mkdir -p "$settings/trusted-keys.d" "$settings/revoked-keys.d"
chmod 755 "$work" "$settings" "$settings"/*.d
cp admin.pub "$settings/trusted-keys.d/"
expect "pinned key" 0 "verified, 3 files, signed with key .* \($settings/trusted-keys.d/admin.pub\)" \
  env DONGLE_MONITOR_SETTINGS_DIR="$settings" "$tool" verify stick/Tavelo.app
cp admin.pub "$settings/revoked-keys.d/"
expect "withdrawn key" 1 ": key withdrawn$" env DONGLE_MONITOR_SETTINGS_DIR="$settings" "$tool" verify stick/Tavelo.app
rm "$settings/trusted-keys.d/admin.pub"
expect "the last key withdrawn" 1 ": key withdrawn$" env DONGLE_MONITOR_SETTINGS_DIR="$settings" "$tool" verify stick/Tavelo.app
mv "$settings/revoked-keys.d/admin.pub" "$settings/trusted-keys.d/"
cp admin.pub "$settings/trusted-keys.d/zz.pub"; chown 1000 "$settings/trusted-keys.d/zz.pub"
expect "an unsafe key file after a good one" 1 "zz.pub: owned by uid 1000.*: unsafe settings" \
  env DONGLE_MONITOR_SETTINGS_DIR="$settings" "$tool" verify stick/Tavelo.app
rm "$settings/trusted-keys.d/zz.pub"; chmod 775 "$settings/trusted-keys.d"
expect "unsafe settings" 1 "$settings/trusted-keys.d: writable by group or others: unsafe settings" \
  env DONGLE_MONITOR_SETTINGS_DIR="$settings" "$tool" verify stick/Tavelo.app
mkdir -p empty-keys
expect "a key folder without keys" 1 "empty-keys: no key files" "$tool" verify stick/Tavelo.app --keys empty-keys
# A list covering every file, signed, of a bundle whose Info.plist names a program it lacks.
sign_fresh; sed -i 's|<string>Tavelo</string>|<string>Gone</string>|' stick/Tavelo.app/Contents/Info.plist
(cd stick && find Tavelo.app -type f | sort | xargs sha256sum --tag >Tavelo.app.manifest)
rm stick/Tavelo.app.manifest.sig; signify-openbsd -S -s sk.sec -m stick/Tavelo.app.manifest
expect "program not listed" 1 "does not cover the program its Info.plist names" "$tool" verify stick/Tavelo.app --keys keys
expect "no keys pinned" 1 "no pinned keys" env DONGLE_MONITOR_SETTINGS_DIR="$work/none" "$tool" verify stick/Tavelo.app
expect "usage" 2 "a BUNDLE is needed" "$tool" verify --keys keys

if [ "$failures" -ne 0 ]; then echo "$failures failed"; exit 1; fi
echo "all signing checks passed"
