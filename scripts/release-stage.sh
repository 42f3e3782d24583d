#!/usr/bin/env bash
# Builds and tests the committed checkout on another Debian release, as a new user of that
# release would: a fresh minimal root file system made from Debian's archive (the mirror the
# machine's apt already uses), the checkout cloned into it, the project's own scripts/deps.sh
# installing what it needs there, then the normal build with warnings as errors, its whole
# ctest suite (unit and end-to-end), a clang build (compile only) and the Debian package.
# Nothing is kept between runs.
#   scripts/release-stage.sh [SUITE]        (as root; SUITE defaults to trixie, Debian 13)
# Tests HEAD: uncommitted changes are not part of the clone.
set -euo pipefail
cd "$(dirname "$0")/.."
suite=${1:-trixie}
fail() { echo "release-stage ($suite): $*" >&2; exit 1; }
[ "$(id -u)" -eq 0 ] || fail "must run as root (it makes a root file system and mounts in it)"
command -v mmdebstrap >/dev/null || fail "mmdebstrap is not installed (scripts/deps.sh installs it)"
command -v unshare >/dev/null || fail "unshare is not installed"

# The Debian mirrors of the machine's own apt sources (one-line or deb822 form): the main
# archive and the security archive. Nothing is fetched from anywhere else.
apt_uris() {
  local f
  for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list /etc/apt/sources.list.d/*.sources; do
    [ -f "$f" ] || continue
    case "$f" in
      *.sources) awk 'tolower($1) == "uris:" { for (i = 2; i <= NF; i++) print $i }' "$f" ;;
      *) awk '$1 == "deb" { for (i = 2; i <= NF; i++) if ($i ~ /^[a-z]+:\/\//) { print $i; break } }' "$f" ;;
    esac
  done
}
mirror=$(apt_uris | grep -v -- '-security' | grep -m1 '/debian/\?$' || true)
security=$(apt_uris | grep -m1 -- '/debian-security/\?$' || true)
[ -n "$mirror" ] || fail "no Debian archive among the machine's apt sources"
[ -n "$security" ] || fail "no Debian security archive among the machine's apt sources"

# Everything below runs in a mount namespace of its own: the mounts made for the root file
# system end with it, whatever happens.
if [ -z "${DM_RELEASE_STAGE_NS:-}" ]; then
  DM_RELEASE_STAGE_NS=1 exec unshare --mount --propagation private bash "$0" "$@"
fi

root=$(mktemp -d /var/tmp/dm-"$suite".XXXXXX)
chmod 755 "$root"  # the root folder of the new system: every uid passes through it
cleanup() {
  umount -R "$root" 2>/dev/null || umount -R -l "$root" 2>/dev/null || true
  rm -rf --one-file-system "$root"
}
trap cleanup EXIT
stamp() { echo "--- $suite: $* ($(date +%T))"; }

stamp "root file system from $mirror"
mmdebstrap --quiet --variant=minbase --include=git,ca-certificates "$suite" "$root" \
  "deb $mirror $suite main" "deb $mirror $suite-updates main" \
  "deb $security $suite-security main" || fail "mmdebstrap failed"
# The tests give themselves private mount namespaces, which needs / to be a mount point;
# they mount loop devices and FUSE file systems, so the devices come from the machine.
mount --bind "$root" "$root"
mount -t proc proc "$root/proc"
mount --rbind /sys "$root/sys"
mount --rbind /dev "$root/dev"
cp /etc/resolv.conf "$root/etc/resolv.conf" 2>/dev/null || true
# /src is reachable by the ordinary uids the end-to-end tests run the monitor as.
git clone --quiet "$PWD" "$root/src"
chmod 755 "$root/src"

in_root() { chroot "$root" /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root LANG=C.UTF-8 "$@"; }
stamp "packages (scripts/deps.sh)"
in_root bash -c 'cd /src && . scripts/deps.sh && dm_ensure_packages' >"$root/deps.log" 2>&1 ||
  { tail -n 30 "$root/deps.log"; fail "scripts/deps.sh failed"; }
in_root bash -c '. /etc/os-release; echo "$PRETTY_NAME: $(gcc --version | head -n1), $(clang --version | head -n1)";
  for p in expat libplist-2.0 libcrypto benchmark gtest libsystemd; do printf "%s %s  " $p "$(pkg-config --modversion $p)"; done; echo'

status=0
stamp "build (RelWithDebInfo, warnings as errors)"
in_root bash -c 'cd /src && cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DDM_WERROR=ON >/dev/null &&
  cmake --build build -j "$(nproc)"' || fail "the build failed"
stamp "tests"
in_root bash -c 'cd /src && ctest --test-dir build --output-on-failure -j "$(nproc)"' || status=1
# clang builds the libraries and programs too (compile only): its warnings differ from gcc's.
stamp "build with clang (Release, libraries and programs)"
in_root bash -c 'cd /src && cmake -S . -B build-clang -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_C_COMPILER=clang \
  -DCMAKE_CXX_COMPILER=clang++ -DDM_WERROR=ON -DDM_TESTS=OFF -DDM_BENCH=OFF >/dev/null &&
  cmake --build build-clang -j "$(nproc)" >build-clang.log 2>&1 || { tail -n 40 build-clang.log; exit 1; }' || status=1
stamp "Debian package"
in_root bash -c 'cd /src && scripts/package.sh build-deb' || status=1
stamp "done"
exit $status
