#!/usr/bin/env bash
# featureset profiles: the list the monitor would build, checked line by line.
set -euo pipefail
tool=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0

check() {  # name expected-status expected-stdout command...
  local name=$1 status=$2 expected=$3
  shift 3
  local out rc=0
  out=$("$@" 2>"$work/stderr") || rc=$?
  if [ "$rc" != "$status" ] || [ "$out" != "$expected" ]; then
    echo "FAIL $name: status $rc (want $status)"
    diff <(printf '%s\n' "$expected") <(printf '%s\n' "$out") || true
    cat "$work/stderr"
    failures=$((failures + 1))
  else
    echo "ok   $name"
  fi
}

encode() {  # name document [--force]
  local name=$1 document=$2
  shift 2
  printf '%s' "$document" > "$work/$name.xml"
  "$tool" encode "$@" "$work/$name.xml" -o "$work/$name.dat"
}

header=$'#\tsection\tLabelName\tCheckUsbLabel\tCopyFile\tUsbVid\tUsbPid\tWifiVid\tWifiPid\tHidVid\tHidPid'

# Hexadecimal identifiers as the monitor scans them: prefix in either case, leading white
# space, no prefix, saturation past 32 bits, digits followed by other text, no digits.
# Flags written as child elements read NO; the list stops at the first disabled section.
encode mixed '<?xml version="1.0"?>
<QXFunConfig>
  <PairingWizard1 Enabled="true" CopyFile="true" CheckUsbLabel="true" LabelName="TAVELO"
                  UsbVid=" 0X1a2B" UsbPid="abcd" WifiVid="123456789" WifiPid="12zz" HidVid="zz"/>
  <PairingWizard2 Enabled="true" CheckUsbLabel="false" LabelName="say &quot;hi&quot;&#9;\">
    <CopyFile>true</CopyFile><UsbVid/>
  </PairingWizard2>
  <PairingWizard3 Enabled="false" LabelName="OFF"/>
  <PairingWizard4 Enabled="true" LabelName="AFTER-GAP"/>
</QXFunConfig>'
check "identifiers, flags and the unbroken run" 0 "$header
1	PairingWizard1	\"TAVELO\"	YES	YES	0x1A2B	0xABCD	0xFFFFFFFF	0x0012	0x0000	0x0000
2	PairingWizard2	\"say \\\"hi\\\"\\x09\\\\\"	NO	NO	0x0000	0x0000	0x0000	0x0000	0x0000	0x0000" \
  "$tool" profiles "$work/mixed.dat"

# A label is shown as the log shows outside text: C1 controls and bidirectional overrides
# escaped byte by byte, so a crafted label can neither drive the terminal nor reorder the line.
encode hostile '<QXFunConfig><PairingWizard1 Enabled="1" LabelName="A&#x9B;2J&#x202E;OLEVAT&#x2066;"/></QXFunConfig>'
check "control characters in a label" 0 "$header
1	PairingWizard1	\"A\\xc2\\x9b2J\\xe2\\x80\\xaeOLEVAT\\xe2\\x81\\xa6\"	NO	NO	0x0000	0x0000	0x0000	0x0000	0x0000	0x0000" \
  "$tool" profiles "$work/hostile.dat"

encode nolabel '<QXFunConfig><PairingWizard1 Enabled="1" UsbPid="0x8"/></QXFunConfig>'
check "absent label" 0 "$header
1	PairingWizard1	-	NO	NO	0x0000	0x0008	0x0000	0x0000	0x0000	0x0000" \
  "$tool" profiles "$work/nolabel.dat"

encode first-off '<QXFunConfig><PairingWizard1 Enabled="false"/><PairingWizard2 Enabled="true"/></QXFunConfig>'
check "first section disabled: no profiles" 0 "$header" "$tool" profiles "$work/first-off.dat"
grep -q "no profiles" "$work/stderr" || { echo "FAIL no-profiles message missing"; failures=$((failures + 1)); }

encode broken '<QXFunConfig><PairingWizard1 Enabled="true">' --force
check "document that does not parse" 1 "" "$tool" profiles "$work/broken.dat"
grep -q "XML error at line 1" "$work/stderr" || { echo "FAIL parse error not named"; failures=$((failures + 1)); }

"$tool" encode --key 0123456789abcdef "$work/nolabel.xml" -o "$work/otherkey.dat"
check "wrong key" 1 "" "$tool" profiles "$work/otherkey.dat"
check "same key given" 0 "$header
1	PairingWizard1	-	NO	NO	0x0000	0x0008	0x0000	0x0000	0x0000	0x0000" \
  "$tool" profiles --key 0123456789abcdef "$work/otherkey.dat"
check "missing file" 1 "" "$tool" profiles "$work/none.dat"
check "no file given" 2 "" "$tool" profiles
check "-o is for encode" 2 "" "$tool" profiles -o x "$work/nolabel.dat"

# The demo document, as the monitor reads it at start-up.
demo=$(dirname "$0")/../../demo/FeatureSet.xml
"$tool" encode "$demo" -o "$work/demo.dat"
check "demo feature set" 0 "$header
1	PairingWizard1	\"TAVELO\"	YES	YES	0x1D6B	0x0104	0x0BDA	0x8179	0x1D6B	0x0105
2	PairingWizard2	\"TAVELO-LITE\"	YES	NO	0x0000	0x0000	0x0000	0x0000	0x0000	0x0000
3	PairingWizard3	\"BÜHNE\"	YES	YES	0x0000	0x0000	0x0000	0x0000	0x0000	0x0000" \
  "$tool" profiles "$work/demo.dat"

# Nesting: at the limit of 1,024 elements (the root included) the document is read; one level
# more, or the ~0.9 MB document of 130,000 levels, is a parse error at the start tag of the
# first element past the limit (never a crash).
repeat() { printf "%$2s" "" | sed "s| |$1|g"; }
deep_prefix="<QXFunConfig><PairingWizard1 Enabled='true' LabelName='DEEP'>"
deep_document() {  # total depth
  printf '%s' "$deep_prefix"
  repeat '<a>' $(($1 - 2)); repeat '</a>' $(($1 - 2))
  printf '</PairingWizard1></QXFunConfig>'
}
deep_document 1024 >"$work/limit.xml"
"$tool" encode "$work/limit.xml" -o "$work/limit.dat"
check "nesting at the limit: check" 0 "$work/limit.dat: ok" "$tool" check "$work/limit.dat"
check "nesting at the limit: profiles" 0 "$header
1	PairingWizard1	\"DEEP\"	NO	NO	0x0000	0x0000	0x0000	0x0000	0x0000	0x0000" \
  "$tool" profiles "$work/limit.dat"
too_deep_column=$((${#deep_prefix} + 3 * 1022 + 1))
for depth in 1025 130000; do
  deep_document $depth >"$work/deep.xml"
  check "nesting of $depth refused by encode" 1 "" "$tool" encode "$work/deep.xml" -o "$work/deep.dat"
  grep -q "XML error at line 1, column $too_deep_column " "$work/stderr" ||
    { echo "FAIL encode does not name the element past the limit"; cat "$work/stderr"; failures=$((failures + 1)); }
  "$tool" encode --force "$work/deep.xml" -o "$work/deep.dat"
  for command in check profiles; do
    check "nesting of $depth: $command" 1 "" "$tool" $command "$work/deep.dat"
    grep -q "XML error at line 1, column $too_deep_column\b" "$work/stderr" ||
      { echo "FAIL $command does not name the element past the limit"; cat "$work/stderr"; failures=$((failures + 1)); }
  done
done

"$tool" --help | grep -q "featureset profiles \[--key KEY\] FILE" ||
  { echo "FAIL --help does not describe profiles"; failures=$((failures + 1)); }

echo "$failures failed"
[ "$failures" -eq 0 ]
