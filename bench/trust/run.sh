#!/usr/bin/env bash
# Checked-copy benchmark (as root): a signed 200 MB bundle of 2,000 files, copied from the
# page cache into a workspace folder on this machine's disk by the monitor's plain copy and
# by its checked copy (signature, then each file hashed from the bytes written), in turns.
#   sudo bench/trust/run.sh [ROUNDS]      (default 7 rounds of each)
# Environment: BUILD (build folder, default build-bench), FILES (2000), FILE_KB (100).
set -euo pipefail
HERE=$(cd "$(dirname "$0")" && pwd)
ROOT=$(cd "$HERE/../.." && pwd)
ROUNDS=${1:-7}
FILES=${FILES:-2000}
FILE_KB=${FILE_KB:-100}
BUILD=${BUILD:-$ROOT/build-bench}
. "$ROOT/bench/launch/common.sh"
require_root
build_targets "$BUILD" signed_copy_bench featureset
T=$(mktemp -d /var/tmp/dm-bench-signed.XXXXXX)
trap 'rm -rf "$T"' EXIT

B="$T/src/Tavelo.app"
mkdir -p "$T/keys" "$T/work"
make_bulk_bundle "$B" "$FILES" "$FILE_KB"
"$BUILD/tools/featureset/featureset" keygen "$T/keys/bench" >/dev/null
"$BUILD/tools/featureset/featureset" sign "$B" --key "$T/keys/bench.sec" >/dev/null
rm "$T/keys/bench.sec"
# Read once: the copies come from the page cache.
cat $(find "$B" -type f) >/dev/null
machine_facts
echo "bundle: $(du -sh "$B" | cut -f1) in $(find "$B" -type f | wc -l) files; $ROUNDS rounds"
"$BUILD/bench/trust/signed_copy_bench" "$B" "$T/keys" "$T/work" "$ROUNDS" | tee "$T/times"
median() { sort -n | awk '{a[NR]=$1} END {print (NR % 2) ? a[(NR+1)/2] : (a[NR/2] + a[NR/2+1]) / 2}'; }
plain=$(awk '$1 == "plain" {print $2}' "$T/times" | median)
bytes=$(awk '$1 == "bytes" {print $2}' "$T/times" | median)
checked=$(awk '$1 == "checked" {print $2}' "$T/times" | median)
echo "median: plain ${plain} s, data through the process ${bytes} s, checked ${checked} s"
echo "checked / plain $(awk -v a="$checked" -v b="$plain" 'BEGIN {printf "%.2f", a / b}'), checked / data through the process $(awk -v a="$checked" -v b="$bytes" 'BEGIN {printf "%.2f", a / b}')"
