# Sourced by ./run and ./test: installs the Debian packages the project needs when any is
# missing, and upgrades the parsers the monitor feeds with outside data when an older build
# than the one the project is tested with is installed. Needs root (or sudo) only then.
DM_PACKAGES=(
  build-essential cmake ninja-build pkg-config git
  libexpat1-dev libssl-dev openssl libplist-dev libmount-dev libblkid-dev libudev-dev
  libunistring-dev libsystemd-dev
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  clang libclang-rt-14-dev
  e2fsprogs btrfs-progs util-linux mount python3 procps psmisc
  fuse3 exfat-fuse exfatprogs ntfs-3g dosfstools mtools fusefat
  xvfb zenity xdotool x11-utils
  signify-openbsd minisign systemd dbus-daemon dbus-bin dunst
  debhelper fakeroot lintian groff-base mandoc
)

# The security-sensitive libraries (XML, property lists, AES/TLS) and the Debian 12 security
# release each was last tested with. An older one (a fresh install keeps the release it came
# with) is brought up to date, so nothing is built or run with known parser CVEs open.
DM_MIN_VERSIONS=(
  "libexpat1 2.5.0-1+deb12u5"
  "libexpat1-dev 2.5.0-1+deb12u5"
  "libplist3 2.2.0-6+b2"
  "libplist-dev 2.2.0-6+b2"
  "libssl3 3.0.22-1~deb12u2"
  "libssl-dev 3.0.22-1~deb12u2"
  "openssl 3.0.22-1~deb12u2"
)

# The packages of DM_MIN_VERSIONS that are installed in an older version.
dm_outdated_packages() {
  local entry p min v
  for entry in "${DM_MIN_VERSIONS[@]}"; do
    read -r p min <<<"$entry"
    v=$(dpkg-query -W -f='${Version}' "$p" 2>/dev/null) || continue
    [ -n "$v" ] || continue
    dpkg --compare-versions "$v" lt "$min" && echo "$p"
  done
  return 0
}

dm_ensure_packages() {
  local missing=()
  local p
  for p in "${DM_PACKAGES[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
  done
  local outdated
  mapfile -t outdated < <(dm_outdated_packages)
  [ ${#missing[@]} -eq 0 ] && [ ${#outdated[@]} -eq 0 ] && return 0
  local sudo=""
  [ "$(id -u)" -ne 0 ] && sudo="sudo"
  $sudo apt-get update -qq
  if [ ${#missing[@]} -gt 0 ]; then
    echo "Installing Debian packages: ${missing[*]}"
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
  fi
  # Installing may have brought the current releases already; check again.
  mapfile -t outdated < <(dm_outdated_packages)
  [ ${#outdated[@]} -eq 0 ] && return 0
  echo "Upgrading to the tested security releases: ${outdated[*]}"
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --only-upgrade "${outdated[@]}"
  mapfile -t outdated < <(dm_outdated_packages)
  if [ ${#outdated[@]} -gt 0 ]; then
    echo "These packages are older than the tested security releases and apt offers nothing newer" \
      "(is the Debian security archive in the sources?): ${outdated[*]}" >&2
    return 1
  fi
}
