# Sourced by ./run and ./test: installs the Debian packages the project needs when any is
# missing. Needs root (or sudo) only when something is missing.
DM_PACKAGES=(
  build-essential cmake ninja-build pkg-config git
  libexpat1-dev libssl-dev openssl libplist-dev libmount-dev libblkid-dev libudev-dev
  libunistring-dev
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  clang libclang-rt-14-dev
  e2fsprogs btrfs-progs util-linux mount python3 procps psmisc
  fuse3 exfat-fuse exfatprogs ntfs-3g dosfstools mtools fusefat
  xvfb zenity xdotool x11-utils
)

dm_ensure_packages() {
  local missing=()
  local p
  for p in "${DM_PACKAGES[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  echo "Installing Debian packages: ${missing[*]}"
  local sudo=""
  [ "$(id -u)" -ne 0 ] && sudo="sudo"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
}
