#!/usr/bin/env bash
# Builds the Debian package in a scratch folder (dpkg-buildpackage writes next to the source
# tree, so the tree is copied there first), checks what it holds and puts the .deb files in
# OUTDIR (default build-deb/). Run by ./test; usable alone:  scripts/package.sh [OUTDIR]
set -euo pipefail
cd "$(dirname "$0")/.."
out=$(realpath -m "${1:-build-deb}")
work=$(mktemp -d /tmp/dm-package-XXXXXX)
trap 'rm -rf "$work"' EXIT
fail() { echo "package: $*" >&2; exit 1; }

# The source tree without build folders or git metadata.
mkdir "$work/src"
tar -C . --exclude='./build*' --exclude='./obj-*' --exclude=./.git -cf - . | tar -C "$work/src" -xf -
if ! (cd "$work/src" && dpkg-buildpackage -us -uc -b) >"$work/build.log" 2>&1; then
  tail -n 40 "$work/build.log"
  fail "dpkg-buildpackage failed"
fi
debs=("$work"/dongle-monitor_*_amd64.deb)
deb=${debs[0]}
[ -f "$deb" ] || fail "no dongle-monitor_<version>_amd64.deb was built"
echo "built $(basename "$deb")"

# What it holds.
contents=$(dpkg-deb -c "$deb" | awk '{print $6}')
for f in ./usr/bin/dongle-monitor ./usr/bin/featureset ./usr/libexec/dongle-monitor/dongle-launcher \
         ./usr/lib/systemd/user/dongle-monitor.service \
         ./usr/lib/systemd/catalog/dongle-monitor.catalog \
         ./usr/share/man/man1/dongle-monitor.1.gz ./usr/share/man/man1/featureset.1.gz \
         ./usr/share/dongle-monitor/Info.plist \
         ./usr/share/dongle-monitor/Resources/UI/Default/FeatureSet.dat \
         ./usr/share/doc/dongle-monitor/dongle-monitor-check-1.schema.json \
         ./usr/share/doc/dongle-monitor/featureset-verify-1.schema.json \
         ./usr/share/doc/dongle-monitor/copyright; do
  grep -qxF "$f" <<<"$contents" || fail "$f is missing from $(basename "$deb")"
done
dpkg-deb -f "$deb" Depends | grep -q 'libc6' || fail "Depends was not computed"
dpkg-deb -f "$deb" Recommends | grep -qw zenity || fail "zenity is not recommended"

# The packaged programs run from an unpacked copy.
dpkg-deb -x "$deb" "$work/root"
version=$("$work/root/usr/bin/dongle-monitor" --version) || fail "the packaged dongle-monitor --version failed"
echo "packaged: $version"
"$work/root/usr/bin/featureset" --version >/dev/null || fail "the packaged featureset --version failed"
# The monitor finds its launcher where the package puts it.
grep -qaF /usr/libexec/dongle-monitor/dongle-launcher "$work/root/usr/bin/dongle-monitor" ||
  fail "the packaged dongle-monitor does not look for /usr/libexec/dongle-monitor/dongle-launcher"

# The unit: the package's prefix, the graphical session, never enabled or started at install.
unit=$work/root/usr/lib/systemd/user/dongle-monitor.service
for line in ExecStart=/usr/bin/dongle-monitor WantedBy=graphical-session.target PartOf=graphical-session.target; do
  grep -qxF "$line" "$unit" || fail "the unit lacks $line"
done
dpkg-deb -e "$deb" "$work/control"
if grep -qs -e 'deb-systemd-invoke' -e 'systemctl.*start' "$work/control/postinst"; then
  fail "the package starts the unit at install time"
fi
if grep -qs -E "deb-systemd-helper .*--user enable" "$work/control/postinst" &&
   ! grep -qs "was-enabled" "$work/control/postinst"; then
  fail "the package enables the unit for every user"
fi
if command -v systemd-analyze >/dev/null; then
  # Verified with ExecStart pointing into the unpacked copy (the program is not installed).
  mkdir "$work/unit"
  sed "s#^ExecStart=/usr/bin/#ExecStart=$work/root/usr/bin/#" "$unit" >"$work/unit/dongle-monitor.service"
  report=$(systemd-analyze verify --man=no "$work/unit/dongle-monitor.service" 2>&1) ||
    { echo "$report"; fail "systemd-analyze verify rejects the unit"; }
  [ -z "$report" ] || { echo "$report"; fail "systemd-analyze verify warns about the unit"; }
  echo "unit verified"
fi

# lintian: no errors (the warnings that stay are explained in debian/).
if command -v lintian >/dev/null; then
  report=$(cd "$work" && lintian --allow-root "$(basename "$deb")" 2>&1) || true
  [ -z "$report" ] || echo "$report"
  if grep -q '^E:' <<<"$report"; then fail "lintian reports errors"; fi
fi

mkdir -p "$out"
cp "$work"/dongle-monitor*_amd64.deb "$out"/
echo "package: $out/$(basename "$deb")"
