# Sourced by ./run and ./test: installs the Debian packages the project needs when any is
# missing, and brings the libraries that the monitor feeds with outside data up to the
# newest security release of the machine's own distribution. Needs root (or sudo) only then.
# Works on Debian 12 and 13 and on Ubuntu 24.04: every name below exists on each.
DM_PACKAGES=(
  build-essential cmake ninja-build pkg-config git
  libexpat1-dev libssl-dev openssl libplist-dev libmount-dev libblkid-dev libudev-dev
  libunistring-dev libsystemd-dev nlohmann-json3-dev
  # What the static libcrypto of a source build may need (its pkg-config file says which).
  zlib1g-dev libzstd-dev
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  clang libclang-rt-dev
  e2fsprogs btrfs-progs util-linux mount python3 python3-jsonschema procps psmisc
  fuse3 exfat-fuse exfatprogs ntfs-3g dosfstools mtools fusefat
  xvfb zenity xdotool x11-utils
  signify-openbsd minisign systemd systemd-journal-remote dbus-daemon dbus-bin dunst
  debhelper fakeroot lintian groff-base mandoc
  # ./test builds and tests the checkout on Debian 13 too, in a root file system made here.
  mmdebstrap
)

# The libraries that parse outside data (XML, property lists) or decrypt it (AES), by their
# pkg-config names, with the oldest upstream release the source builds and is tested with.
# Their packages are found through the files they install, since the names differ between
# releases (libssl3 or libssl3t64, libplist3 or libplist-2.0-4).
DM_SECURITY_LIBS=(
  "expat 2.5.0"
  "libplist-2.0 2.2.0"
  "libcrypto 3.0.0"
)
# Installed from the same source as libcrypto, and used by the tests to cross-check AES.
DM_SECURITY_EXTRA_PACKAGES=(openssl)

dm_sudo() { if [ "$(id -u)" -ne 0 ]; then sudo "$@"; else "$@"; fi; }

# The Debian package that holds FILE (a name without the :arch suffix), or an error.
dm_package_of() {
  local owner
  owner=$(dpkg-query -S "$1" 2>/dev/null | head -n 1 | cut -d: -f1) || true
  # Before the /usr merge was complete (Debian 12), dpkg records libraries under /lib.
  [ -n "$owner" ] || [ "${1#/usr/}" = "$1" ] ||
    owner=$(dpkg-query -S "/${1#/usr/}" 2>/dev/null | head -n 1 | cut -d: -f1) || true
  if [ -z "$owner" ]; then
    echo "deps: no installed package holds $1" >&2
    return 1
  fi
  echo "$owner"
}

# Checks each security library against its upstream floor and prints its development and
# runtime packages. Fails, naming the library and the reason, when one is missing or older.
dm_security_packages() {
  local entry lib floor version pcdir libdir real
  for entry in "${DM_SECURITY_LIBS[@]}"; do
    read -r lib floor <<<"$entry"
    if ! version=$(pkg-config --modversion "$lib" 2>/dev/null); then
      echo "deps: pkg-config does not know $lib (is its -dev package installed?)" >&2
      return 1
    fi
    if ! dpkg --compare-versions "$version" ge "$floor"; then
      echo "deps: $lib $version is older than $floor, the oldest release this source supports" >&2
      return 1
    fi
    pcdir=$(pkg-config --variable=pcfiledir "$lib")
    libdir=$(pkg-config --variable=libdir "$lib")
    real=$(readlink -f "$libdir/lib${lib#lib}.so" 2>/dev/null) || real=""
    # libplist-2.0's library is libplist-2.0.so; expat's libexpat.so; libcrypto's libcrypto.so.
    [ -e "$real" ] || { echo "deps: $lib: no shared library at $libdir/lib${lib#lib}.so" >&2; return 1; }
    dm_package_of "$pcdir/$lib.pc" || return 1
    dm_package_of "$real" || return 1
  done
  printf '%s\n' "${DM_SECURITY_EXTRA_PACKAGES[@]}"
}

# The given packages for which apt offers a newer version than the one installed.
dm_upgradable() {
  local p installed candidate
  for p in "$@"; do
    installed=$(dpkg-query -W -f='${Version}' "$p" 2>/dev/null) || installed=""
    if [ -z "$installed" ]; then
      echo "deps: $p is not installed" >&2
      return 1
    fi
    candidate=$(apt-cache policy "$p" 2>/dev/null | awk '/Candidate:/ {print $2; exit}')
    [ -n "$candidate" ] && [ "$candidate" != "(none)" ] &&
      dpkg --compare-versions "$candidate" gt "$installed" && echo "$p"
  done
  return 0
}

# apt's package lists, fetched anew when they are missing or older than a day: the security
# check below is only as current as they are.
dm_fresh_lists() {
  local newest
  newest=$(find /var/lib/apt/lists -maxdepth 1 -name '*_Packages*' -mmin -1440 2>/dev/null | head -n 1)
  [ -n "$newest" ] && [ "${1:-}" != force ] && return 0
  dm_sudo apt-get update -qq
}

dm_ensure_packages() {
  local missing=() p
  for p in "${DM_PACKAGES[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
  done
  if [ ${#missing[@]} -gt 0 ]; then
    dm_fresh_lists force
    echo "Installing Debian packages: ${missing[*]}"
    DEBIAN_FRONTEND=noninteractive dm_sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
  else
    dm_fresh_lists
  fi
  # The parsers the monitor feeds with outside data: never built or run with a flaw that the
  # distribution's security archive has already fixed.
  local security outdated
  security=$(dm_security_packages) || return 1
  mapfile -t security < <(sort -u <<<"$security")
  outdated=$(dm_upgradable "${security[@]}") || return 1
  [ -z "$outdated" ] && return 0
  echo "Upgrading to the distribution's current security releases:" $outdated
  # shellcheck disable=SC2086
  DEBIAN_FRONTEND=noninteractive dm_sudo apt-get install -y -qq --only-upgrade $outdated
  outdated=$(dm_upgradable "${security[@]}") || return 1
  if [ -n "$outdated" ]; then
    echo "deps: apt did not upgrade" $outdated >&2
    return 1
  fi
}
